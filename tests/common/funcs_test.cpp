/*
 * Checks the shared helpers against fixed expected values: size, speed and thousands text in a
 * given locale, GUID, tab and queue identifiers, address text, path mapping and joining, the data
 * and checkout folders, and tree deletion. Tests that touch the disk work inside a QTemporaryDir
 * and point XDG_DATA_HOME, HOME or TMPDIR there through ScopedEnv for the scope of the test. Each
 * test stands alone and needs no call order.
 */
#include "common/UFuncs.h"

#include "QvVersion.h"
#include "profiles/UProfiles.h"
#include "common/support/QtPrinters.h"
#include "common/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <bit>
#include <climits>
#include <optional>

namespace {

// Sets an environment variable for the life of the object, then restores it.
bool WriteFile(const QString& path, const QByteArray& data) {
  // True only if the file opens and every byte is written; the QFile closes when it goes out of
  // scope.
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// One value with its expected size text and speed text.
struct SizeCase {
  qint64 Value;
  const char* Size;
  const char* Speed;
};

}  // namespace

TEST(FormatSize, ThresholdsAndRoundingInTheCLocale) {
  // A value stays in the lower unit up to and including 1024 of it: 1024 is "1024 bytes" and 1025
  // is "1 KB". At most two decimals, trailing zeros dropped: 1035/1024 = 1.0107 gives "1.01" and
  // 1126/1024 = 1.0996 gives "1.1". 1048575/1024 rounds up to 1024 but stays in KB. GB is the top
  // unit, and negative values stay in bytes.
  const SizeCase cases[] = {
      {0, "0 bytes", "0 B/s"},
      {1, "1 bytes", "1 B/s"},
      {-5, "-5 bytes", "-5 B/s"},
      {1024, "1024 bytes", "1024 B/s"},
      {1025, "1 KB", "1 KB/s"},
      {1035, "1.01 KB", "1.01 KB/s"},
      {1126, "1.1 KB", "1.1 KB/s"},
      {1536, "1.5 KB", "1.5 KB/s"},
      {1048575, "1024 KB", "1024 KB/s"},
      {1048576, "1024 KB", "1024 KB/s"},
      {1048577, "1 MB", "1 MB/s"},
      {2621440, "2.5 MB", "2.5 MB/s"},
      {1073741824, "1024 MB", "1024 MB/s"},
      {1073741825, "1 GB", "1 GB/s"},
      {5905580032, "5.5 GB", "5.5 GB/s"},
      {LLONG_MAX, "8589934592 GB", "8589934592 GB/s"},
      {LLONG_MIN, "-9223372036854775808 bytes", "-9223372036854775808 B/s"},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(FormatSize(c.Value, QLocale::c()), QString::fromLatin1(c.Size)) << c.Value;
    EXPECT_EQ(FormatSpeed(c.Value, QLocale::c()), QString::fromLatin1(c.Speed)) << c.Value;
  }
}

TEST(FormatSize, UsesTheLocaleDecimalSeparatorAndNoGrouping) {
  const QLocale german(QLocale::German, QLocale::Germany);
  // Comma as decimal separator, and 1024 shown without a group separator.
  EXPECT_EQ(FormatSize(1536, german), "1,5 KB");
  EXPECT_EQ(FormatSize(1024, german), "1024 bytes");
  EXPECT_EQ(FormatSize(1048576, german), "1024 KB");
  EXPECT_EQ(FormatSpeed(2621440, german), "2,5 MB/s");
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(FormatSize(1024, english), "1024 bytes");
  EXPECT_EQ(FormatSize(1073741824, english), "1024 MB");
}

TEST(FormatThousands, GroupsByThreeWithTheLocaleSeparator) {
  const struct {
    qint64 Value;
    const char* Text;
  } cases[] = {
      {0, "0"},
      {12, "12"},
      {999, "999"},
      {-999, "-999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {-1234567, "-1,234,567"},
      {LLONG_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatThousands(c.Value, QLocale::c()), QString::fromLatin1(c.Text)) << c.Value;
  }
  // The locale's group separator is used: dots for German.
  EXPECT_EQ(FormatThousands(1234567, QLocale(QLocale::German, QLocale::Germany)), "1.234.567");
}

TEST(Identifiers, GuidIsBracedUpperCaseAndUnique) {
  // 38 characters: 32 hex digits, 4 dashes and 2 braces.
  static const QRegularExpression kForm("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  const QByteArray first = NewGuidString();
  const QByteArray second = NewGuidString();
  EXPECT_EQ(first.size(), 38);
  EXPECT_TRUE(kForm.match(QString::fromLatin1(first)).hasMatch()) << first.constData();
  EXPECT_NE(first, second);
}

TEST(Identifiers, TabNameAndQueueIdCarryTimeStampAndTwoRandomBytes) {
  // 2 prefix characters, a 17-digit local time stamp in yyyyMMddhhmmsszzz form and two bytes as
  // hex: 23 characters.
  static const QRegularExpression kTab("^lb(\\d{17})([0-9A-F]{2})([0-9A-F]{2})$");
  static const QRegularExpression kQueue("^Q-(\\d{17})([0-9A-F]{2})([0-9A-F]{2})$");
  const QString stampFormat = QStringLiteral("yyyyMMddhhmmsszzz");
  QSet<QString> tails;
  // Over 2000 rounds neither random byte may ever be FF, and each stamp must lie between the times
  // read just before and after.
  for (int i = 0; i < 2000; ++i) {
    const QDateTime before = QDateTime::currentDateTime();
    const QString tab = NewTabName();
    const QString queue = QString::fromLatin1(NewQueueId());
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(tab.size(), 23);
    ASSERT_EQ(queue.size(), 23);
    for (const auto& [id, form] : {std::pair{tab, &kTab}, std::pair{queue, &kQueue}}) {
      const QRegularExpressionMatch match = form->match(id);
      ASSERT_TRUE(match.hasMatch()) << id.toStdString();
      ASSERT_NE(match.captured(2), "FF") << id.toStdString();
      ASSERT_NE(match.captured(3), "FF") << id.toStdString();
      const QDateTime stamp = QDateTime::fromString(match.captured(1), stampFormat);
      ASSERT_TRUE(stamp.isValid()) << id.toStdString();
      ASSERT_LE(before, stamp) << id.toStdString();
      ASSERT_GE(after, stamp) << id.toStdString();
      tails.insert(match.captured(2) + match.captured(3));
    }
  }
  // Random tails, not a constant.
  EXPECT_GT(tails.size(), 100);
}

TEST(AddressText, SchemeHostPortAndMode) {
  // From the expected text: 0 is plain FTP, 1 explicit and 2 implicit TLS FTP, 3 SFTP; 4 and -1
  // get no scheme. The mode text appears only for the FTP kinds.
  const struct {
    int Protocol;
    bool WithMode;
    const char* Text;
  } cases[] = {
      {0, false, "ftp://10.0.0.5:21"},
      {0, true, "ftp://10.0.0.5:21 (plain)"},
      {1, false, "ftps://10.0.0.5:21"},
      {1, true, "ftps://10.0.0.5:21 (explicit SSL/TLS)"},
      {2, true, "ftps://10.0.0.5:21 (implicit SSL/TLS)"},
      {3, false, "sftp://10.0.0.5:21"},
      {3, true, "sftp://10.0.0.5:21"},
      {4, true, "10.0.0.5:21"},
      {-1, true, "10.0.0.5:21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuickUrl(c.Protocol, "10.0.0.5", 21, c.WithMode), QString::fromLatin1(c.Text))
        << c.Protocol << " " << c.WithMode;
  }
}

TEST(AddressText, ProfileUrlFollowsTheProfile) {
  TServerProfile profile;
  profile.SetProtocol(3);
  profile.SetServerAddr("files.example.org");
  profile.SetServerPort(2222);
  EXPECT_EQ(ProfileUrl(profile, true), "sftp://files.example.org:2222");
  // SFTP has no mode text, so both calls give the same string.
  EXPECT_EQ(ProfileUrl(profile, false), "sftp://files.example.org:2222");
  profile.SetProtocol(2);
  profile.SetServerPort(990);
  EXPECT_EQ(ProfileUrl(profile, true), "ftps://files.example.org:990 (implicit SSL/TLS)");
}

TEST(Paths, IncludeTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"/", "/"}, {"/pub", "/pub/"}, {"/pub/", "/pub/"}, {"a", "a/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(IncludeTrailingSlash(in), out) << in;
}

TEST(Paths, RemoteToLocalPath) {
  // The remote base is stripped and the rest added to the local base; "." and ".." are resolved
  // without climbing above the local base ("/pub/../../etc" gives "/dl/etc"), repeated slashes
  // collapse, a backslash stays an ordinary character, and the base itself maps to the local base
  // with a slash.
  const struct {
    const char* RemoteDir;
    const char* LocalBase;
    const char* RemoteBase;
    const char* Local;
  } cases[] = {
      {"/pub/x/y", "/home/u/dl", "/pub", "/home/u/dl/x/y"},
      {"/pub/x/y", "/home/u/dl/", "/pub", "/home/u/dl/x/y"},
      {"/pub/x/y", "/home/u/dl", "/pub/", "/home/u/dl/x/y"},
      {"/pub/x", "/", "/pub", "/x"},
      {"/pub", "/dl", "/pub", "/dl/"},
      {"/x", "/dl", "/", "/dl/x"},
      {"/pub/../../etc", "/dl", "/pub", "/dl/etc"},
      {"/pub/a/./b/..", "/dl", "/pub", "/dl/a/b"},
      {"/pub//x///y", "/dl/", "/pub", "/dl/x/y"},
      {"/pub/a\\b", "/dl", "/pub", "/dl/a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteToLocalPath(c.RemoteDir, c.LocalBase, c.RemoteBase), c.Local) << c.RemoteDir;
  }
  // Deep trees keep their whole tail.
  const QString deep = QString("/seg-of-twenty-chars").repeated(30);
  EXPECT_EQ(RemoteToLocalPath("/pub" + deep, "/dl", "/pub"), "/dl" + deep);
}

TEST(Paths, JoinLocalPath) {
  // The result always ends with a slash, ".." never climbs above "/" ("/a" + "../../../b" gives
  // "/b/"), and a relative part starting with a slash still joins under the base.
  const struct {
    const char* Base;
    const char* Relative;
    const char* Joined;
  } cases[] = {
      {"/data", "..", "/"},
      {"/data", "x", "/data/x/"},
      {"/data/", "x", "/data/x/"},
      {"/data", "x/../y", "/data/y/"},
      {"/data", "./a//b/", "/data/a/b/"},
      {"/", "..", "/"},
      {"/", "../../x/..", "/"},
      {"/a", "../../../b", "/b/"},
      {"/data", "", "/data/"},
      {"/data", "/x", "/data/x/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinLocalPath(c.Base, c.Relative), c.Joined) << c.Base << " + " << c.Relative;
  }
  // A relative base is resolved against the current folder.
  EXPECT_EQ(JoinLocalPath("rel", "x"), QDir::currentPath() + "/rel/x/");
}

TEST(Paths, DisplayFolderName) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ASSERT_TRUE(QDir(temp.path()).mkpath("Reports 2024/inner"));
  const QString folder = temp.path() + "/Reports 2024";
  ASSERT_TRUE(WriteFile(folder + "/f.txt", "x"));
  // A folder shows its last name, a file shows its folder's name, and "/", text that is not a
  // path, a missing path and an empty string come back unchanged.
  EXPECT_EQ(DisplayFolderName("/"), "/");
  EXPECT_EQ(DisplayFolderName(folder), "Reports 2024");
  EXPECT_EQ(DisplayFolderName(folder + "/"), "Reports 2024");
  EXPECT_EQ(DisplayFolderName(folder + "/inner/.."), "Reports 2024");
  EXPECT_EQ(DisplayFolderName(folder + "/f.txt"), "Reports 2024");
  EXPECT_EQ(DisplayFolderName("[no path]"), "[no path]");
  EXPECT_EQ(DisplayFolderName(folder + "/missing"), folder + "/missing");
  EXPECT_EQ(DisplayFolderName(""), "");
}

TEST(Paths, WindowsDriveRootStartFolderBecomesHome) {
  // Windows drive roots in any of these forms start at the home folder; a drive path with a
  // folder, an empty string and a two-letter drive are kept as given.
  for (const char* root : {"C:\\", "c:\\", "D:", "E:/"}) {
    EXPECT_EQ(LocalStartFolder(root), QDir::homePath()) << root;
  }
  for (const char* other : {"/srv/data", "C:\\data", "", "CC:\\"}) {
    EXPECT_EQ(LocalStartFolder(other), other) << other;
  }
}

TEST(Folders, AppDataFolderFollowsXdgDataHomeAndRecreatesSubfolders) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // The space checks that the path is used exactly as the variable gives it.
  const QString dataHome = temp.path() + "/data home";
  ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(dataHome));
  const QString folder = AppDataFolder();
  EXPECT_EQ(folder, dataHome + "/quillvane/Transfer");
  for (const char* sub : {"Profiles", "FTPSSrvCerts", "SFTPSrvCerts"}) {
    const QFileInfo info(folder + "/" + sub);
    EXPECT_TRUE(info.isDir()) << sub;
    // The subfolders must not be readable by group or others.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions()) << sub;
  }
  // The top folder must be neither readable nor searchable by others.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther), QFile::Permissions());

  ASSERT_TRUE(QDir(folder + "/Profiles").removeRecursively());
  // A second call recreates the removed subfolder and returns the same path.
  EXPECT_EQ(AppDataFolder(), folder);
  EXPECT_TRUE(QFileInfo(folder + "/Profiles").isDir());
}

TEST(Folders, AppDataFolderDefaultsToLocalShareUnderHome) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ScopedEnv home("HOME", QFile::encodeName(temp.path()));
  // Unset, empty and relative XDG_DATA_HOME all fall back to HOME/.local/share.
  for (const std::optional<QByteArray>& value :
       {std::optional<QByteArray>(), std::optional<QByteArray>(""), std::optional<QByteArray>("relative/dir")}) {
    ScopedEnv env("XDG_DATA_HOME", value);
    EXPECT_EQ(AppDataFolder(), temp.path() + "/.local/share/quillvane/Transfer");
  }
  EXPECT_TRUE(QFileInfo(temp.path() + "/.local/share/quillvane/Transfer/SFTPSrvCerts").isDir());
}

TEST(Folders, MachineFilesAndVersion) {
  const QString machine = MachineDataFolder();
  // Either the installed share folder or the one in the build tree.
  EXPECT_TRUE(machine == QV_SHARE_DIR_INSTALL || machine == QV_SHARE_DIR_BUILD) << machine.toStdString();
  EXPECT_EQ(DragMarkerPath(), machine + "/df.qvxfershi");
  EXPECT_TRUE(QFileInfo(DragMarkerPath()).isFile());
  for (const char* sound : {"openapp.wav", "opensite.wav", "closesite.wav", "error.wav", "ftfinish.wav"}) {
    QFile file(machine + "/sounds/" + sound);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << sound;
    const QByteArray header = file.read(12);
    // The first 12 bytes are "RIFF", the 4-byte size and "WAVE".
    EXPECT_TRUE(header.startsWith("RIFF") && header.endsWith("WAVE")) << sound;
  }
  EXPECT_EQ(ProgramVersion(), QV_VERSION_TEXT);
  // Four dot-separated numbers.
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(ProgramVersion()).hasMatch());
}

TEST(Folders, NewCheckoutFolderIsAPrivateFolderNamedByTheTime) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // TMPDIR ends in a slash, yet the folder must sit directly in the temporary folder.
  ScopedEnv env("TMPDIR", QFile::encodeName(temp.path() + "/"));
  const QDate before = QDate::currentDate();
  const QString folder = NewCheckoutFolder();
  const QDate after = QDate::currentDate();
  ASSERT_FALSE(folder.isEmpty());
  const QFileInfo info(folder);
  EXPECT_TRUE(info.isDir());
  EXPECT_EQ(info.path(), temp.path());
  // Ignoring the user bits, exactly the owner's read, write and execute bits remain: nothing for
  // group or others.
  EXPECT_EQ(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // 16 upper-case hex digits: the 64 bits of a double.
  ASSERT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(info.fileName()).hasMatch()) << info.fileName().toStdString();
  // The name is the bit pattern of a day count since 30 December 1899.
  const double days = std::bit_cast<double>(info.fileName().toULongLong(nullptr, 16));
  // The cast drops the fraction, so only the day is compared with the dates read before and after.
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  EXPECT_TRUE(date >= before && date <= after) << days;
}

TEST(Folders, NewCheckoutFoldersOfOneMillisecondAreEachNew) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ScopedEnv env("TMPDIR", QFile::encodeName(temp.path() + "/"));
  // Many check-outs back to back share their millisecond; each gets a folder of its own that did
  // not exist before (a folder made by someone else is never taken over).
  ASSERT_TRUE(QDir(temp.path()).mkdir("taken"));
  QSet<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString folder = NewCheckoutFolder();
    ASSERT_FALSE(folder.isEmpty()) << i;
    // Each round writes a file into its folder, so a folder handed out twice would fail this
    // emptiness check.
    EXPECT_TRUE(QDir(folder).isEmpty()) << folder.toStdString();
    ASSERT_TRUE(WriteFile(folder + "/mine", "x"));
    EXPECT_FALSE(seen.contains(folder)) << folder.toStdString();
    seen.insert(folder);
  }
}

TEST(Folders, NewCheckoutFolderIsEmptyWhenTheTemporaryFolderIsUnusable) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ASSERT_TRUE(WriteFile(temp.path() + "/plain-file", "x"));
  // TMPDIR naming a plain file, or a path under one, gives an empty result instead of a folder.
  for (const QString& bad : {temp.path() + "/plain-file", temp.path() + "/plain-file/sub"}) {
    ScopedEnv env("TMPDIR", QFile::encodeName(bad));
    EXPECT_EQ(NewCheckoutFolder(), QString()) << bad.toStdString();
  }
}

TEST(DeletePathSilently, RemovesTreeButNeverFollowsLinksOut) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString tree = temp.path() + "/tree";
  const QString outside = temp.path() + "/outside";
  ASSERT_TRUE(QDir().mkpath(tree + "/a/b/c"));
  ASSERT_TRUE(QDir().mkpath(outside + "/keep"));
  ASSERT_TRUE(WriteFile(outside + "/keep/precious.txt", "precious"));
  ASSERT_TRUE(WriteFile(outside + "/single.txt", "single"));
  ASSERT_TRUE(WriteFile(tree + "/top.txt", "t"));
  ASSERT_TRUE(WriteFile(tree + "/a/b/c/deep.txt", "d"));
  ASSERT_TRUE(WriteFile(tree + "/a/.hidden", "h"));
  // Links inside the tree to a folder outside, a file outside and a missing target.
  ASSERT_TRUE(QFile::link(outside, tree + "/a/link-to-dir"));
  ASSERT_TRUE(QFile::link(outside + "/single.txt", tree + "/a/b/link-to-file"));
  ASSERT_TRUE(QFile::link(temp.path() + "/nowhere", tree + "/dangling"));

  // The whole tree goes, hidden file and links included, while the files the links point to
  // remain.
  EXPECT_TRUE(DeletePathSilently(tree));
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_TRUE(QFileInfo(outside + "/keep/precious.txt").isFile());
  EXPECT_TRUE(QFileInfo(outside + "/single.txt").isFile());
}

TEST(DeletePathSilently, LinkArgumentIsRemovedAsALink) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString target = temp.path() + "/target";
  ASSERT_TRUE(QDir().mkpath(target));
  ASSERT_TRUE(WriteFile(target + "/file.txt", "x"));
  ASSERT_TRUE(QFile::link(target, temp.path() + "/link"));
  // Only the link is removed; the folder it points to keeps its file.
  EXPECT_TRUE(DeletePathSilently(temp.path() + "/link"));
  EXPECT_FALSE(QFileInfo(temp.path() + "/link").isSymLink());
  EXPECT_TRUE(QFileInfo(target + "/file.txt").isFile());
}

TEST(DeletePathSilently, FilesRelativePathsAndFailures) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ASSERT_TRUE(WriteFile(temp.path() + "/one.txt", "1"));
  EXPECT_TRUE(DeletePathSilently(temp.path() + "/one.txt"));
  EXPECT_FALSE(QFileInfo::exists(temp.path() + "/one.txt"));

  ASSERT_TRUE(QDir().mkpath(temp.path() + "/rel/sub"));
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(temp.path()));
  // A relative path with a trailing slash is resolved against the current folder.
  EXPECT_TRUE(DeletePathSilently("rel/"));
  QDir::setCurrent(old);
  EXPECT_FALSE(QFileInfo::exists(temp.path() + "/rel"));

  // A missing path, an empty path and the root "/" all return false.
  EXPECT_FALSE(DeletePathSilently(temp.path() + "/missing"));
  EXPECT_FALSE(DeletePathSilently(""));
  EXPECT_FALSE(DeletePathSilently("/"));
}
