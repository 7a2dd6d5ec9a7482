// Desktop entries and ShellOpenAndWait against stand-in xdg-mime, xdg-open and editor scripts in a
// temporary folder, so that no real desktop program is started.

#include "common/UDesktopEntry.h"
#include "common/UFuncs.h"
#include "common/UWaveSound.h"
#include "common/support/QtPrinters.h"
#include "common/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <optional>

namespace {

// argc and argv live at namespace scope because QCoreApplication requires them to stay valid for
// the whole life of the application object.
int gArgc = 1;
char gArg0[] = "common_desktop_test";
char* gArgv[] = {gArg0, nullptr};

// ShellOpenAndWait and the sound player need an application object for their event processing.
class QtAppEnvironment : public ::testing::Environment {
public:
  // The application object is made once before the first test and deleted after the last.
  void SetUp() override { FApp = new QCoreApplication(gArgc, gArgv); }
  void TearDown() override { delete FApp; }

private:
  QCoreApplication* FApp = nullptr;
};
// The variable exists only to run the registration during static initialisation; gtest takes
// ownership of the environment.
[[maybe_unused]] auto* const gQtApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// Fails if opening fails or fewer bytes are written; with executable it adds the owner execute
// bit, which the scripts need to be run from PATH or from a desktop entry.
bool WriteFile(const QString& path, const QByteArray& data, bool executable = false) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
  file.close();
  return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// A missing file and an empty file both give an empty array.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for a file that a detached stand-in writes; the deadline only bounds a broken run.
bool WaitForFile(const QString& path) {
  // Twenty seconds, in milliseconds.
  const QDeadlineTimer deadline(20000);
  while (!QFileInfo::exists(path)) {
    if (deadline.hasExpired()) return false;
    // Polls every 20 ms.
    QThread::msleep(20);
  }
  return true;
}

// A fake desktop: bin/ with xdg-mime and xdg-open first on PATH, data/applications for entries,
// and an editor script that records its arguments after a pause.
class FakeDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FRoot = FTemp.path();
    ASSERT_TRUE(QDir().mkpath(FRoot + "/bin"));
    ASSERT_TRUE(QDir().mkpath(FRoot + "/data/applications"));
    ASSERT_TRUE(QDir().mkpath(FRoot + "/docs"));
    // The fixture's bin folder comes first on PATH, so its xdg-open and xdg-mime are found before
    // any installed ones.
    FPath.emplace("PATH", QFile::encodeName(FRoot + "/bin:") + qgetenv("PATH"));
    FDataHome.emplace("XDG_DATA_HOME", QFile::encodeName(FRoot + "/data"));
    // XDG_DATA_DIRS names a folder that is never created, so only entries under the fixture's
    // XDG_DATA_HOME can be found.
    FDataDirs.emplace("XDG_DATA_DIRS", QFile::encodeName(FRoot + "/no-system-dirs"));
    // QV_TEST_OUT is the base name the scripts write to: the editor writes that file itself and
    // xdg-open writes it with a .open suffix.
    FOut.emplace("QV_TEST_OUT", QFile::encodeName(FRoot + "/out"));
    // Each argument goes on its own line into a .tmp file that is then renamed, so a reader that
    // sees the final name sees the whole content.
    ASSERT_TRUE(WriteFile(FRoot + "/bin/xdg-open",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QV_TEST_OUT.open.tmp\"\n"
                          "mv \"$QV_TEST_OUT.open.tmp\" \"$QV_TEST_OUT.open\"\n",
                          true));
    // The 0.3 s sleep makes the output appear only after the caller has had time to return; the
    // output is there at once only if the call waited for the editor to exit.
    ASSERT_TRUE(WriteFile(FRoot + "/editor.sh",
                          "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$@\" > \"$QV_TEST_OUT.tmp\"\n"
                          "mv \"$QV_TEST_OUT.tmp\" \"$QV_TEST_OUT\"\n",
                          true));
  }

  // The script answers only "query default ..." and prints the given desktop id; any other
  // subcommand exits with status 2. An empty id prints an empty line.
  void SetDefault(const QByteArray& desktopId) {
    ASSERT_TRUE(WriteFile(FRoot + "/bin/xdg-mime",
                          "#!/bin/sh\n[ \"$1 $2\" = \"query default\" ] || exit 2\necho '" + desktopId + "'\n", true));
  }

  // relative may name subfolders, which are created first.
  void WriteEntry(const QString& relative, const QByteArray& body) {
    const QString path = FRoot + "/data/applications/" + relative;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(WriteFile(path, body));
  }

  QString Editor() const { return FRoot + "/editor.sh"; }

  QTemporaryDir FTemp;
  QString FRoot;
  // Optional so that SetUp can set the variables once the folder path is known; declared after
  // FTemp, they are restored before the temporary folder is removed.
  std::optional<ScopedEnv> FPath, FDataHome, FDataDirs, FOut;
};

}  // namespace

TEST(DesktopExec, FieldCodesAndQuoting) {
  const QString file = "/tmp/a b/c.txt";
  const struct {
    const char* Exec;
    QStringList Args;
  } cases[] = {
      {"gedit %U", {"gedit", file}},
      {"gedit --new-window %f", {"gedit", "--new-window", file}},
      {"kate -b %u %i %c %k", {"kate", "-b", file}},
      {"vim", {"vim", file}},
      {"app --file=%f --x", {"app", "--file=" + file, "--x"}},
      {"app %F %U", {"app", file}},
      {"app 100%% %f", {"app", "100%", file}},
      {"\"/opt/my app/bin\" \"quoted arg\" %f", {"/opt/my app/bin", "quoted arg", file}},
      {"sh -c \"echo \\\\$HOME \\\"x\\\"\" %f", {"sh", "-c", "echo $HOME \"x\"", file}},
      {"app\\sname %f", {"app", "name", file}},
      {"\"app\\sname\" %f", {"app name", file}},
      {"  app   %f  ", {"app", file}},
      {"app %d %D %n %N %v %m", {"app", file}},
  };
  // From the cases: %f, %F, %u and %U insert the file once per line; %i, %c, %k, %d, %D, %n, %N,
  // %v and %m vanish; %% becomes %; a line without a file code gets the file appended; double
  // quotes and backslash escapes are removed, and an unquoted \s splits where a quoted one gives a
  // space.
  for (const auto& c : cases) EXPECT_EQ(ExpandDesktopExec(c.Exec, file), c.Args) << c.Exec;
  // An empty or blank line, a line of only a field code, an unterminated quote, or a line starting
  // with %i yields an empty list: no program to run.
  for (const char* unusable : {"", "   ", "%f", "\"unterminated %f", "%i %f"}) {
    EXPECT_EQ(ExpandDesktopExec(unusable, file), QStringList()) << unusable;
  }
}

TEST_F(FakeDesktop, EntryLookupInSubfoldersAndEntryRules) {
  WriteEntry("vendor/tool.desktop", "[Desktop Entry]\nExec=tool %f\n");
  WriteEntry("plain.desktop", "[Desktop Entry]\nName=Plain\nExec=plain --a %U\n[Desktop Action new]\nExec=other\n");
  WriteEntry("term.desktop", "[Desktop Entry]\nExec=vi %f\nTerminal=true\n");
  WriteEntry("try.desktop", "[Desktop Entry]\nTryExec=qv-no-such-program\nExec=x %f\n");
  WriteEntry("noexec.desktop", "[Desktop Entry]\nName=No\n");
  const QString apps = FRoot + "/data/applications/";
  // The dash in the id maps to the vendor subfolder.
  EXPECT_EQ(FindDesktopEntry("vendor-tool.desktop"), apps + "vendor/tool.desktop");
  EXPECT_EQ(FindDesktopEntry("plain.desktop"), apps + "plain.desktop");
  EXPECT_EQ(FindDesktopEntry("missing.desktop"), QString());
  // An id that climbs out of applications/, and an empty id, find nothing.
  EXPECT_EQ(FindDesktopEntry("../plain.desktop"), QString());
  EXPECT_EQ(FindDesktopEntry(""), QString());

  // Only the Exec of [Desktop Entry] is used; the one under [Desktop Action new] is ignored.
  EXPECT_EQ(DesktopEntryCommand(apps + "plain.desktop", "/f"), QStringList({"plain", "--a", "/f"}));
  // An entry that runs in a terminal, names a TryExec program not on PATH, lacks Exec, or does not
  // exist gives no command.
  EXPECT_EQ(DesktopEntryCommand(apps + "term.desktop", "/f"), QStringList());
  EXPECT_EQ(DesktopEntryCommand(apps + "try.desktop", "/f"), QStringList());
  EXPECT_EQ(DesktopEntryCommand(apps + "noexec.desktop", "/f"), QStringList());
  EXPECT_EQ(DesktopEntryCommand(apps + "missing.desktop", "/f"), QStringList());
}

TEST_F(FakeDesktop, OpensWithTheAssociatedProgramWithoutAShellAndWaits) {
  SetDefault("qv-editor.desktop");
  // The editor path is quoted, and the %% in the entry must reach the program as a single %.
  WriteEntry("qv/editor.desktop", "[Desktop Entry]\nExec=\"" + Editor().toUtf8() + "\" --opt=100%% %f\n");
  // A name a shell would run commands from.
  const QString file = FRoot + "/docs/a b; touch pwned $(touch pwned2) `touch pwned3` '\".txt";
  ASSERT_TRUE(WriteFile(file, "text"));
  const QString old = QDir::currentPath();
  // The working folder is FRoot, so any touch run by a shell would create its file where the
  // checks below look.
  ASSERT_TRUE(QDir::setCurrent(FRoot));

  ShellOpenAndWait(nullptr, file, "");

  QDir::setCurrent(old);
  // The editor writes only after its pause, so the file is there only if we waited for it.
  EXPECT_EQ(ReadFile(FRoot + "/out"), "--opt=100%\n" + file.toUtf8() + "\n");
  for (const char* trap : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(QFileInfo::exists(FRoot + "/" + trap)) << trap;
  }
  // xdg-open must not run when the associated program can be started directly.
  EXPECT_FALSE(QFileInfo::exists(FRoot + "/out.open"));
}

TEST_F(FakeDesktop, RelativeNamesAndParametersReachTheProgram) {
  SetDefault("qv-editor.desktop");
  // No field code in Exec, so the file is appended.
  WriteEntry("qv-editor.desktop", "[Desktop Entry]\nExec=" + Editor().toUtf8() + "\n");
  // A name that a program could take for an option.
  ASSERT_TRUE(WriteFile(FRoot + "/docs/-n.txt", "text"));
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(FRoot + "/docs"));

  // The relative name reaches the program as an absolute path in the current folder, followed by
  // the parameters split like an Exec line, so the quoted "5 6" stays one argument.
  ShellOpenAndWait(nullptr, "-n.txt", "--line \"5 6\"");

  QDir::setCurrent(old);
  EXPECT_EQ(ReadFile(FRoot + "/out"), (FRoot + "/docs/-n.txt\n--line\n5 6\n").toUtf8());
}

TEST_F(FakeDesktop, StopsWaitingWhenTheApplicationQuitsAndLeavesTheProgramRunning) {
  SetDefault("qv-slow.desktop");
  // The script starts a 60 s sleep in the background, records its own pid and the sleeper's, then
  // waits; "late" is written only if that wait ends.
  ASSERT_TRUE(WriteFile(FRoot + "/slow.sh",
                        "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 60 &\n"
                        "echo $$ $! > \"$QV_TEST_OUT.pid.tmp\"\n"
                        "mv \"$QV_TEST_OUT.pid.tmp\" \"$QV_TEST_OUT.pid\"\nwait\n"
                        "echo late > \"$QV_TEST_OUT\"\n",
                        true));
  WriteEntry("qv-slow.desktop", "[Desktop Entry]\nExec=" + FRoot.toUtf8() + "/slow.sh %f\n");
  const QString file = FRoot + "/docs/doc.txt";
  ASSERT_TRUE(WriteFile(file, "text"));

  // Quit once the program is known to run; the wait only ends by the quit.
  QTimer poll;
  bool returned = false;
  // Starts true, so the test fails if the quit below never runs.
  bool returnedBeforeQuit = true;
  // Once the pid file exists the program is running: record whether ShellOpenAndWait had already
  // returned, then quit.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!QFileInfo::exists(FRoot + "/out.pid")) return;
    returnedBeforeQuit = returned;
    poll.stop();
    QCoreApplication::quit();
  });
  // Runs inside the event loop started below, so the poll timeouts are delivered while
  // ShellOpenAndWait waits.
  QTimer::singleShot(0, [&] {
    poll.start(20);
    ShellOpenAndWait(nullptr, file, "");
    returned = true;
  });
  QCoreApplication::exec();

  EXPECT_FALSE(returnedBeforeQuit) << "did not wait for the program";
  EXPECT_TRUE(returned);
  const QList<QByteArray> pids = ReadFile(FRoot + "/out.pid").trimmed().split(' ');
  ASSERT_EQ(pids.size(), 2);
  const pid_t pid = pids[0].toInt();
  const pid_t sleeper = pids[1].toInt();
  ASSERT_GT(pid, 0);
  ASSERT_GT(sleeper, 0);
  // Signal 0 only checks that the process exists: the program must still run after the quit.
  EXPECT_EQ(kill(pid, 0), 0) << "the program was stopped";
  // No out file: the script's wait has not ended.
  EXPECT_FALSE(QFileInfo::exists(FRoot + "/out"));
  // Both processes are killed here because ShellOpenAndWait left them running.
  kill(pid, SIGKILL);
  kill(sleeper, SIGKILL);
}

TEST_F(FakeDesktop, HandsTheFileToXdgOpenWhenNoProgramCanBeWaitedFor) {
  const QString file = FRoot + "/docs/report.txt";
  ASSERT_TRUE(WriteFile(file, "text"));
  // A terminal entry gives no command to wait for.
  WriteEntry("term.desktop", "[Desktop Entry]\nExec=" + Editor().toUtf8() + " %f\nTerminal=true\n");
  // Three defaults without a usable program: a terminal entry, an id with no entry file, and no id
  // at all.
  for (const QByteArray& id : {QByteArray("term.desktop"), QByteArray("absent.desktop"), QByteArray("")}) {
    SetDefault(id);
    // Cleared each round so the wait below sees only this round's call.
    QFile::remove(FRoot + "/out.open");
    ShellOpenAndWait(nullptr, file, "");
    // xdg-open is started detached, so the test polls for its output instead of expecting it on
    // return.
    ASSERT_TRUE(WaitForFile(FRoot + "/out.open")) << id.constData();
    EXPECT_EQ(ReadFile(FRoot + "/out.open"), file.toUtf8() + "\n") << id.constData();
  }
  // The editor named in the terminal entry never ran.
  EXPECT_FALSE(QFileInfo::exists(FRoot + "/out"));
}

namespace {

// Little-endian byte order, low byte first.
QByteArray Le16(quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); }
QByteArray Le32(quint32 v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// A RIFF chunk: four-byte id, little-endian size, body, and a pad byte after an odd-sized body;
// declared overrides the size field without changing the body.
QByteArray Chunk(const QByteArray& id, const QByteArray& body, qint64 declared = -1) {
  QByteArray out = id + Le32(declared < 0 ? body.size() : quint32(declared)) + body;
  if (body.size() % 2) out += '\0';
  return out;
}
// Builds the 16-byte fmt body. Example: 2 channels of 16 bits give a block align of 4 and, at 8000
// Hz, a byte rate of 32000.
QByteArray Fmt(quint16 tag, quint16 channels, quint32 rate, quint16 bits) {
  const quint16 align = channels * bits / 8;
  return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}
// The RIFF size counts the four bytes of "WAVE" plus all chunks.
QByteArray Riff(const QByteArray& chunks) { return "RIFF" + Le32(4 + chunks.size()) + "WAVE" + chunks; }

}  // namespace

TEST(WaveSound, ParsesPcmWaveFiles) {
  const QByteArray pcm("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // "partial frame dropped": 16-bit stereo frames are 4 bytes, so of 6 data bytes 4 are kept.
  // "truncated data" declares 1000 bytes but only 8 follow, and those 8 are returned. The LIST
  // chunk has an odd size, so its pad byte must be skipped.
  const struct {
    const char* What;
    QByteArray File;
    QAudioFormat::SampleFormat Format;
    int Channels;
    QByteArray Samples;
  } cases[] = {
      {"16-bit mono", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", pcm)), QAudioFormat::Int16, 1, pcm},
      {"8-bit stereo", Riff(Fmt(1, 2, 8000, 8) + Chunk("data", pcm)), QAudioFormat::UInt8, 2, pcm},
      {"float", Riff(Fmt(3, 1, 48000, 32) + Chunk("data", pcm)), QAudioFormat::Float, 1, pcm},
      {"odd chunk before", Riff(Chunk("LIST", "abc") + Fmt(1, 1, 8000, 16) + Chunk("data", pcm)), QAudioFormat::Int16,
       1, pcm},
      {"partial frame dropped", Riff(Fmt(1, 2, 8000, 16) + Chunk("data", pcm.left(6))), QAudioFormat::Int16, 2,
       pcm.left(4)},
      {"truncated data", Riff(Fmt(1, 1, 8000, 16)) + "data" + Le32(1000) + pcm, QAudioFormat::Int16, 1, pcm},
  };
  for (const auto& c : cases) {
    QAudioFormat format;
    QByteArray samples;
    ASSERT_TRUE(ParseWave(c.File, format, samples)) << c.What;
    EXPECT_EQ(format.sampleFormat(), c.Format) << c.What;
    EXPECT_EQ(format.channelCount(), c.Channels) << c.What;
    EXPECT_EQ(samples, c.Samples) << c.What;
  }
}

TEST(WaveSound, RefusesWhatItCannotPlay) {
  const QByteArray pcm("\x01\x02\x03\x04", 4);
  // "oversized fmt" declares a fmt size far past the end of the file; "short fmt" has only 4 bytes
  // of fmt body.
  const std::pair<const char*, QByteArray> cases[] = {
      {"empty", QByteArray()},
      {"not riff", "RIFX" + Le32(4) + "WAVE"},
      {"not wave", Riff(QByteArray()).replace("WAVE", "AVI ")},
      {"no data", Riff(Fmt(1, 1, 8000, 16))},
      {"data before fmt", Riff(Chunk("data", pcm) + Fmt(1, 1, 8000, 16))},
      {"adpcm", Riff(Fmt(2, 1, 8000, 4) + Chunk("data", pcm))},
      {"no channels", Riff(Fmt(1, 0, 8000, 16) + Chunk("data", pcm))},
      {"short fmt", Riff(Chunk("fmt ", "abcd") + Chunk("data", pcm))},
      {"oversized fmt", Riff(Chunk("fmt ", QByteArray(16, '\1'), 0x7FFFFFFF))},
      {"empty data", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", ""))},
  };
  for (const auto& [what, file] : cases) {
    QAudioFormat format;
    QByteArray samples;
    EXPECT_FALSE(ParseWave(file, format, samples)) << what;
  }
}

TEST(WaveSound, InstalledSoundsAreShortPcmFilesAndPlayingReturnsAtOnce) {
  const QString sounds = MachineDataFolder() + "/sounds/";
  for (const char* name : {"openapp.wav", "opensite.wav", "closesite.wav", "error.wav", "ftfinish.wav"}) {
    QFile file(sounds + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QAudioFormat format;
    QByteArray samples;
    ASSERT_TRUE(ParseWave(file.readAll(), format, samples)) << name;
    // durationForBytes counts microseconds, so each sound must last under one second.
    EXPECT_LT(format.durationForBytes(samples.size()), 1000000) << name;
  }
  for (TAppSound sound : {asOpenApp, asOpenSite, asCloseSite, asError, asTransferDone}) {
    // Each call must return without waiting for playback to end.
    PlayEventSound(sound);
  }
  // A value outside the listed sounds must be ignored.
  PlayEventSound(static_cast<TAppSound>(7));
  EXPECT_FALSE(PlayWaveFile(sounds + "missing.wav"));
  // An existing file that PlayWaveFile must refuse.
  EXPECT_FALSE(PlayWaveFile(DragMarkerPath()));
  // Players still running are freed with the application object at the end of the run.
}
