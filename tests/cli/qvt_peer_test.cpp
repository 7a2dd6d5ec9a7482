// qvt end to end against real servers on loopback: round trips, conflict modes, server trust,
// login failures and exit codes. Each test has its own per-user data folder (XDG_DATA_HOME).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "Peers.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

class QvtPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    ASSERT_TRUE(fs::exists(QvtPath())) << QvtPath();
    root = fs::temp_directory_path() / ("qvt-e2e-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "work");
  }
  void TearDown() override { fs::remove_all(root); }

  QvtResult Qvt(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("XDG_DATA_HOME", (root / "xdg").string());
    env.emplace("QVT_PASSWORD", "Qv-test-Pass1");
    return RunQvt(args, env);
  }
  fs::path Trust(const char* folder) { return root / "xdg" / "quillvane" / "Transfer" / folder; }
  static std::string Url(const char* scheme, const qvpeers::ProftpdFtpPeer& p) {
    return std::string(scheme) + "://" + p.user() + "@127.0.0.1:" + std::to_string(p.port()) + "/";
  }
  // A tree with a binary file, an empty file and a nested folder.
  fs::path MakeTree(const std::string& name) {
    const fs::path t = root / "work" / name;
    WriteAll(t / "big.bin", RandomBytes(700000, 7));
    WriteAll(t / "empty.txt", "");
    WriteAll(t / "sub" / "deeper" / "note.txt", "hello\r\nworld\n");
    return t;
  }
  static void ExpectSameTree(const fs::path& a, const fs::path& b) {
    for (const auto& e : fs::recursive_directory_iterator(a)) {
      const fs::path rel = fs::relative(e.path(), a);
      ASSERT_TRUE(fs::exists(b / rel)) << rel;
      if (e.is_regular_file()) {
        EXPECT_TRUE(ReadAll(e.path()) == ReadAll(b / rel)) << rel;
      }
    }
  }

  fs::path root;
};

}  // namespace

// put -r then get -r, byte-identical, plain FTP and explicit FTPS, one and three connections.
TEST_F(QvtPeer, RoundTripsAreByteIdentical) {
  struct Case {
    qvpeers::ProftpdFtpOptions::Tls tls;
    const char* scheme;
    const char* jobs;
  };
  const Case cases[] = {{qvpeers::ProftpdFtpOptions::Tls::None, "ftp", "1"},
                        {qvpeers::ProftpdFtpOptions::Tls::Explicit, "ftps", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    qvpeers::ProftpdFtpOptions o;
    o.tls = c.tls;
    qvpeers::ProftpdFtpPeer peer(o);
    if (!peer.available()) GTEST_SKIP() << peer.reason();
    ASSERT_TRUE(peer.start()) << peer.reason();
    const fs::path tree = MakeTree(std::string("up-") + c.scheme);
    const std::string url = Url(c.scheme, peer);
    QvtResult r = Qvt({"put", "-r", "-v", "-j", c.jobs, "--accept-new", url, tree.string(), "/"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 files"), std::string::npos) << r.out;
    // The session log masks the password; no progress line when stderr is not a terminal.
    EXPECT_NE(r.err.find("PASS (not shown)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Qv-test-Pass1"), std::string::npos);
    EXPECT_EQ(r.err.find("ETA"), std::string::npos);

    r = Qvt({"ls", "--json", "--accept-new", url, tree.filename().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("{\"name\": \"big.bin\", \"type\": \"file\", \"size\": 700000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"sub\", \"type\": \"dir\""), std::string::npos) << r.out;
    r = Qvt({"ls", "-l", "--accept-new", url, tree.filename().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("d "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("700000"), std::string::npos) << r.out;

    const fs::path down = root / "work" / (std::string("down-") + c.scheme);
    fs::create_directories(down);
    r = Qvt({"get", "-r", "-j", c.jobs, "--accept-new", url, tree.filename().string(), down.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectSameTree(tree, down / tree.filename());
    ExpectSameTree(down / tree.filename(), tree);

    // mkdir, mv, rm -r leave the expected names.
    EXPECT_EQ(Qvt({"mkdir", "--accept-new", url, "made"}).exitCode, 0);
    EXPECT_EQ(Qvt({"mv", "--accept-new", url, "made", "moved"}).exitCode, 0);
    r = Qvt({"rm", "--accept-new", url, tree.filename().string()});
    EXPECT_EQ(r.exitCode, 2) << "a folder without -r";
    EXPECT_EQ(Qvt({"rm", "-r", "--accept-new", url, tree.filename().string(), "moved"}).exitCode, 0);
    r = Qvt({"ls", "--accept-new", url});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Each conflict mode, both directions, against an existing target.
TEST_F(QvtPeer, ConflictModes) {
  qvpeers::ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string url = Url("ftp", peer);
  const std::string source = RandomBytes(200000, 11);
  const std::string sameSize = RandomBytes(200000, 12);
  struct Case {
    const char* mode;
    std::string existing;  // target content before the run
    std::string expected;  // target content after it
    bool skipped;
  };
  const Case cases[] = {
      {"overwrite", sameSize, source, false},
      {"skip", "short", "short", true},
      {"different-size", sameSize, sameSize, true},
      {"different-size", "short", source, false},
      {"resume", source.substr(0, 70000), source, false},
  };
  const fs::path src = root / "work" / "src.bin";
  WriteAll(src, source);
  ASSERT_EQ(Qvt({"put", url, src.string(), "src.bin"}).exitCode, 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(n));
    // get onto an existing local file
    const fs::path local = root / "work" / ("get" + std::to_string(n) + ".bin");
    WriteAll(local, c.existing);
    QvtResult r = Qvt({"get", "--if-exists", c.mode, url, "src.bin", local.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(ReadAll(local) == c.expected);
    EXPECT_NE(r.out.find(c.skipped ? "1 skipped" : "0 skipped"), std::string::npos) << r.out;
    // put onto an existing remote file
    const std::string remote = "put" + std::to_string(n) + ".bin";
    const fs::path seed = root / "work" / ("seed" + std::to_string(n));
    WriteAll(seed, c.existing);
    ASSERT_EQ(Qvt({"put", url, seed.string(), remote}).exitCode, 0);
    r = Qvt({"put", "--if-exists", c.mode, url, src.string(), remote});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.skipped ? "1 skipped" : "0 skipped"), std::string::npos) << r.out;
    const fs::path back = root / "work" / ("back" + std::to_string(n));
    ASSERT_EQ(Qvt({"get", url, remote, back.string()}).exitCode, 0);
    EXPECT_TRUE(ReadAll(back) == c.expected);
    ++n;
  }
}

// Unknown certificate: refused with its fingerprints (exit 5), accepted for one run, saved with
// --save-trust in the GUI's layout, then trusted without options; a changed one always stops.
TEST_F(QvtPeer, FtpsTrust) {
  qvpeers::ProftpdFtpOptions o;
  o.tls = qvpeers::ProftpdFtpOptions::Tls::Explicit;
  qvpeers::ProftpdFtpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string url = Url("ftps", peer);
  QvtResult r = Qvt({"ls", url});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(Lower(r.err).find(Lower(peer.cert().sha256Fingerprint)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--accept-new"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(Trust("FTPSSrvCerts")));

  r = Qvt({"ls", "--accept-new", url});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(Trust("FTPSSrvCerts")));
  EXPECT_EQ(Qvt({"ls", url}).exitCode, 5);

  r = Qvt({"ls", "--accept-new", "--save-trust", url});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(Trust("FTPSSrvCerts"))) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  const std::string name = saved[0].filename().string();
  EXPECT_TRUE(name.starts_with("127.0.0.1.") && name.ends_with(".pfx") && name.size() == 10 + 32 + 4) << name;
  r = Qvt({"ls", url});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // Another certificate saved for this server: the presented one has changed.
  const qvpeers::TlsCert other = qvpeers::MakeTlsCert((root / "work").string(), "other", "127.0.0.1", "ec", false);
  fs::remove(saved[0]);
  ASSERT_EQ(
      std::system(("openssl pkcs12 -export -nokeys -passout pass: -in " + other.certPath + " -out " +
                   (Trust("FTPSSrvCerts") / "127.0.0.1.0123456789abcdef0123456789abcdef.pfx").string() + " 2>/dev/null")
                      .c_str()),
      0);
  r = Qvt({"ls", "--accept-new", "--save-trust", url});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("CHANGED"), std::string::npos) << r.err;
}

// Exit codes of failures before any work.
TEST_F(QvtPeer, LoginAndConnectionFailures) {
  qvpeers::ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string url = Url("ftp", peer);
  QvtResult r = Qvt({"ls", url}, {{"QVT_PASSWORD", "wrong-password"}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("login refused"), std::string::npos) << r.err;
  // No password anywhere and no terminal to ask on.
  r = Qvt({"ls", url}, {{"QVT_PASSWORD", ""}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  // A password in the URL only with --password-insecure.
  const std::string withPass = "ftp://qvtest:Qv-test-Pass1@127.0.0.1:" + std::to_string(peer.port()) + "/";
  r = Qvt({"ls", withPass}, {{"QVT_PASSWORD", ""}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Qvt({"ls", "--password-insecure", withPass}, {{"QVT_PASSWORD", ""}}).exitCode, 0);
  // Nothing listens on the port of a stopped server.
  const int port = peer.port();
  peer.stop();
  r = Qvt({"ls", "ftp://qvtest@127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(Qvt({"frobnicate"}).exitCode, 1);
}

// SFTP over OpenSSH: host key refused (exit 5) with its fingerprint, then accepted and saved in
// the GUI's layout; a round trip under the saved trust is byte-identical.
TEST_F(QvtPeer, SftpTrustAndRoundTrip) {
  qvpeers::SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  const std::string home = peer.rootDir();
  const std::string url = "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + home;
  QvtResult r = Qvt({"ls", url});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  bool fingerprintShown = false;
  for (const auto& k : peer.hostKeys()) fingerprintShown |= r.err.find(k.fingerprint) != std::string::npos;
  EXPECT_TRUE(fingerprintShown) << r.err;
  r = Qvt({"ls", "--accept-new", "--save-trust", url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> saved;
  for (const auto& e : fs::directory_iterator(Trust("SFTPSrvCerts"))) saved.push_back(e.path().filename().string());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].starts_with("127.0.0.1_" + std::to_string(peer.port()) + ".") && saved[0].ends_with(".srvpk"))
      << saved[0];
  const fs::path tree = MakeTree("sftp-up");
  r = Qvt({"put", "-r", url, tree.string(), "."});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path down = root / "work" / "sftp-down";
  fs::create_directories(down);
  r = Qvt({"get", "-r", "-j", "2", url, "sftp-up", down.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectSameTree(tree, down / "sftp-up");
  EXPECT_EQ(Qvt({"ls", url}, {{"QVT_PASSWORD", "wrong-password"}}).exitCode, 4);
}
