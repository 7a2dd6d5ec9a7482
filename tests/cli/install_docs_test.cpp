// What is installed beside the programs: the manual page renders with man(1) without warnings and
// documents every option --help names; bash completion offers commands, options, option values
// and saved profile names (names with spaces too); cmake --install puts the desktop file, the
// icon, the AppStream metadata, the page and the completion where the desktop and the shell look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "Peers.h"
#include "cli/lib/CliArgs.h"
#include "profiles/UProfiles.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

fs::path Share() { return fs::path(SourceRoot()) / "share"; }

TEST(InstallDocs, ManualPageRendersAndDocumentsEveryOption) {
  if (FindExecutable({"/usr/bin/man"}).empty()) GTEST_SKIP() << "man is not installed";
  const fs::path page = Share() / "man" / "man1" / "qvt.1";
  const fs::path err = FreshTestFolder("qvt-man") / "stderr";
  CommandResult r =
      RunCommand({"/bin/sh", "-c", "MANWIDTH=100 man --warnings -l '" + page.string() + "' 2>'" + err.string() + "'"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFileBytes(err), "");  // groff warnings would be here
  const std::string text = r.output;
  for (const char* section : {"NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "SERVER TRUST", "ENVIRONMENT", "EXIT STATUS"})
    EXPECT_NE(text.find(std::string("\n") + section), std::string::npos) << section;
  // Every long option of --help is in the page.
  const std::string usage = qvcli::UsageText();
  std::set<std::string> options;
  // "--" and a lower-case letter, then at least one more letter or dash.
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 1)) {
    std::size_t end = at + 2;
    if (end >= usage.size() || !lower(usage[end])) continue;
    while (end < usage.size() && (lower(usage[end]) || usage[end] == '-')) ++end;
    if (end - at < 4) continue;
    options.insert(usage.substr(at, end - at));
    at = end - 1;
  }
  EXPECT_GT(options.size(), 15u);
  for (const std::string& o : options) EXPECT_NE(text.find(o), std::string::npos) << o << " is not in the manual page";
  for (const char* env : {"QVT_PASSWORD", "QVT_KEY_PASSPHRASE", "SSH_AUTH_SOCK"})
    EXPECT_NE(text.find(env), std::string::npos) << env;
}

// COMPREPLY of the completion function for the words of a command line (the last is completed).
std::vector<std::string> Complete(const std::vector<std::string>& words, const std::string& xdg) {
  std::string script = "source '" + (Share() / "bash-completion" / "completions" / "qvt").string() + "'\nCOMP_WORDS=(";
  for (const std::string& w : words) script += "'" + w + "' ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n_qvt\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  CommandResult r = RunCommand({"/bin/bash", "--norc", "--noprofile", "-c", script}, "", std::chrono::seconds(60),
                               {{"XDG_DATA_HOME", xdg}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> out;
  std::size_t p = 0;
  for (std::size_t nl; (nl = r.output.find('\n', p)) != std::string::npos; p = nl + 1)
    if (nl > p) out.push_back(r.output.substr(p, nl - p));
  return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(InstallDocs, BashCompletesCommandsOptionsAndProfileNames) {
  if (FindExecutable({"/bin/bash"}).empty()) GTEST_SKIP() << "bash is not installed";
  ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
  const fs::path xdg = FreshTestFolder("qvt-completion") / "xdg";
  const fs::path profiles = xdg / "quillvane" / "Transfer" / "Profiles";
  fs::create_directories(profiles);
  for (const char* name : {"My Office", "backup-host"}) {
    TServerProfile p;
    p.SetName(name);
    p.SetProtocol(3);
    p.SetServerAddr("127.0.0.1");
    p.SaveToFile(QString::fromStdString((profiles / (std::string(name) + ".qtprof")).string()));
  }
  const std::string qvt = QvtPath();
  std::vector<std::string> r = Complete({qvt, "pro"}, xdg.string());
  EXPECT_EQ(r, std::vector<std::string>{"profiles"});
  r = Complete({qvt, ""}, xdg.string());
  for (const char* c : {"ls", "get", "put", "mkdir", "rm", "mv", "profiles"}) EXPECT_TRUE(Has(r, c)) << c;
  r = Complete({qvt, "--no-"}, xdg.string());
  EXPECT_TRUE(Has(r, "--no-agent") && Has(r, "--no-known-hosts")) << r.size();
  r = Complete({qvt, "--if-exists", "re"}, xdg.string());
  EXPECT_EQ(r, std::vector<std::string>{"resume"});
  r = Complete({qvt, "get", "-p", ""}, xdg.string());
  EXPECT_TRUE(Has(r, "My Office") && Has(r, "backup-host")) << (r.empty() ? "" : r[0]);
  r = Complete({qvt, "-v", "profiles", "show", "M"}, xdg.string());
  EXPECT_EQ(r, std::vector<std::string>{"My Office"});
  r = Complete({qvt, "profiles", ""}, xdg.string());
  for (const char* c : {"list", "show", "add", "edit", "rm"}) EXPECT_TRUE(Has(r, c)) << c;
}

// The icon the window and the desktop show is an SVG Qt can draw: not empty, not one colour.
TEST(InstallDocs, IconRendersAtDesktopSizes) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "install_docs_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const QString path =
      QString::fromStdString((Share() / "icons/hicolor/scalable/apps/io.quillvane.Transfer.svg").string());
  const QIcon icon(path);
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 48, 256}) {
    const QImage img = icon.pixmap(size, size).toImage();
    ASSERT_EQ(img.width(), size) << size;
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += std::max(1, size / 16))
      for (int x = 0; x < img.width(); x += std::max(1, size / 16)) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 4u) << "icon at " << size << " px is (nearly) blank";
  }
}

TEST(InstallDocs, CmakeInstallPutsDesktopFilesInPlace) {
  const char* bin = std::getenv("QV_BINARY_DIR");
  ASSERT_NE(bin, nullptr) << "QV_BINARY_DIR is not set (run through ctest)";
  const std::string cmake = FindExecutable({"/usr/bin/cmake", "/usr/local/bin/cmake"});
  if (cmake.empty()) GTEST_SKIP() << "cmake is not installed";
  const fs::path prefix = FreshTestFolder("qvt-install") / "prefix";
  CommandResult r = RunCommand({cmake, "--install", bin, "--prefix", prefix.string()}, "", std::chrono::seconds(120));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* f :
       {"share/applications/io.quillvane.Transfer.desktop", "share/metainfo/io.quillvane.Transfer.metainfo.xml",
        "share/icons/hicolor/scalable/apps/io.quillvane.Transfer.svg", "share/man/man1/qvt.1",
        "share/bash-completion/completions/qvt",
        "share/quillvane/Transfer/icons/hicolor/scalable/apps/io.quillvane.Transfer.svg"})
    EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  // Only the program's data stays in its own folder.
  for (const char* f : {"applications", "metainfo", "man", "bash-completion"})
    EXPECT_FALSE(fs::exists(prefix / "share/quillvane/Transfer" / f)) << f;
  const std::string desktop = ReadFileBytes(prefix / "share/applications/io.quillvane.Transfer.desktop");
  EXPECT_NE(desktop.find("\nExec=quillvane-transfer\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nIcon=io.quillvane.Transfer\n"), std::string::npos);
  if (const std::string as = FindExecutable({"/usr/bin/appstreamcli"}); !as.empty()) {
    r = RunCommand(
        {as, "validate", "--no-net", (prefix / "share/metainfo/io.quillvane.Transfer.metainfo.xml").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  fs::remove_all(prefix.parent_path());
}

}  // namespace
