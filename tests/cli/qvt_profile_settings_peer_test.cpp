// qvt -p takes every connection setting of the profile as the program's tabs do: its passive
// mode, AUTH command, IPv6 switch, keep-alive, speed limit and buffer size (an absent one leaves
// the client's own), each seen where it shows: the commands in qvt's session log, the address it
// reaches, a round trip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Peers.h"
#include "profiles/UProfiles.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

bool Ipv6LoopbackUsable() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Whether the log has a line starting with one of the prefixes.
bool Logged(const std::string& log, std::initializer_list<const char*> prefixes) {
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (const char* p : prefixes)
      if (line.rfind(p, 0) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

class QvtProfileSettings : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    root = FreshTestFolder("qvt-profile-settings");
  }
  void TearDown() override { fs::remove_all(root); }

  // A profile for the server; change adjusts it before it is saved.
  void Profile(const std::string& name, int protocol, const std::string& host, int port, const std::string& user,
               const std::string& password, const std::function<void(TServerProfile&)>& change) {
    TServerProfile p;
    p.SetName(QString::fromStdString(name));
    p.SetProtocol(protocol);
    p.SetServerAddr(QString::fromStdString(host));
    p.SetServerPort(port);
    p.SetUsername(QString::fromStdString(user));
    p.WritePassword(QString::fromStdString(password));
    p.SetRoot("");
    p.SetPassiveMode(true);
    change(p);
    const fs::path folder = root / "xdg" / "quillvane" / "Transfer" / "Profiles";
    fs::create_directories(folder);
    p.SaveToFile(QString::fromStdString((folder / (name + ".qtprof")).string()));
  }
  QvtResult Qvt(const std::vector<std::string>& args) {
    return RunQvt(args, {{"XDG_DATA_HOME", (root / "xdg").string()}, {"QVT_PASSWORD", ""}, {"SSH_AUTH_SOCK", ""}});
  }
  fs::path root;
};

// Passive off: the data connection is the client's (PORT or EPRT); on: the server's (EPSV or
// PASV). A command line's --active wins over a passive profile.
TEST_F(QvtProfileSettings, PassiveModeDecidesWhoOpensTheDataConnection) {
  PyftpdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  WriteFileBytes(fs::path(peer.rootDir()) / "listed.txt", "x");
  struct Case {
    const char* name;
    bool passive;
    bool activeOption;
    bool expectActive;
  };
  for (const Case& c : {Case{"passive", true, false, false}, Case{"active", false, false, true},
                        Case{"passive-but-active-option", true, true, true}}) {
    Profile(c.name, 0, "127.0.0.1", peer.port(), peer.user(), peer.password(),
            [&](TServerProfile& p) { p.SetPassiveMode(c.passive); });
    std::vector<std::string> args = {"-v", "ls", "-p", c.name};
    if (c.activeOption) args.insert(args.begin(), "--active");
    const QvtResult r = Qvt(args);
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find("listed.txt"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(Logged(r.err, {"> PORT ", "> EPRT "}), c.expectActive) << c.name << "\n" << r.err;
    EXPECT_EQ(Logged(r.err, {"> PASV", "> EPSV"}), !c.expectActive) << c.name << "\n" << r.err;
  }
}

// The AUTH command the profile names is the one sent (0 tries TLS first).
TEST_F(QvtProfileSettings, TheProfilesAuthCommandIsSent) {
  PyftpdOptions o;
  o.tls = PyftpdOptions::Tls::Explicit;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  struct Case {
    int authCmd;
    const char* sent;
  };
  for (const Case& c : {Case{0, "> AUTH TLS"}, Case{1, "> AUTH TLS"}, Case{2, "> AUTH SSL"}, Case{3, "> AUTH TLS-P"},
                        Case{4, "> AUTH TLS-C"}}) {
    const std::string name = "auth" + std::to_string(c.authCmd);
    Profile(name, 1, "127.0.0.1", peer.port(), peer.user(), peer.password(),
            [&](TServerProfile& p) { p.SetAuthCmd(c.authCmd); });
    const QvtResult r = Qvt({"-v", "--accept-new", "ls", "-p", name});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.err;
    const std::size_t auth = r.err.find("> AUTH ");
    ASSERT_NE(auth, std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(r.err.substr(auth, r.err.find('\n', auth) - auth), c.sent) << name << "\n" << r.err;
  }
}

// The profile's IPv6 switch: on, the server on ::1 is reached; off, an IPv6 address cannot be.
TEST_F(QvtProfileSettings, TheIpv6SwitchDecidesWhetherIpv6IsUsed) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "::1 is not configured on this host";
  PyftpdOptions o;
  o.ipv6 = true;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  WriteFileBytes(fs::path(peer.rootDir()) / "over-ipv6.txt", "6");
  Profile("v6", 0, "::1", peer.port(), peer.user(), peer.password(), [](TServerProfile& p) { p.SetIPv6(true); });
  QvtResult r = Qvt({"ls", "-p", "v6"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("over-ipv6.txt"), std::string::npos) << r.out;
  Profile("v4", 0, "::1", peer.port(), peer.user(), peer.password(), [](TServerProfile& p) { p.SetIPv6(false); });
  r = Qvt({"ls", "-p", "v4"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
}

// The profile's keep-alive, upload limit and buffer size during an upload they keep going for
// seconds in blocks of 4 KiB: with a keep-alive of one second a NOOP goes out on the control
// connection between blocks while the data flows; with none, never. The file arrives whole.
TEST_F(QvtProfileSettings, KeepAliveDuringASlowUpload) {
  PyftpdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const std::string data = RandomData(64 * 1024, 7);
  const fs::path local = root / "slow.bin";
  WriteFileBytes(local, data);
  for (const int seconds : {1, 0}) {
    const std::string name = "keepalive" + std::to_string(seconds);
    Profile(name, 0, "127.0.0.1", peer.port(), peer.user(), peer.password(), [&](TServerProfile& p) {
      p.SetKeepAlive(seconds);
      p.SetULSpeedLimit(16);  // KiB/s: at least three seconds for the file
      p.SetBufSize(4);        // KiB: the client looks at its keep-alive after each block
    });
    const std::string remote = name + ".bin";
    const QvtResult r = Qvt({"-v", "put", "-p", name, local.string(), remote});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.err;
    EXPECT_TRUE(ReadFileBytes(fs::path(peer.rootDir()) / remote) == data) << name;
    EXPECT_EQ(Logged(r.err, {"> NOOP"}), seconds > 0) << name << "\n" << r.err;
  }
}

// SFTP with the profile's buffer size as the largest SSH packet: an absent size (read as INT_MIN,
// which multiplied in int gave a packet of 0 bytes) keeps the client's own, a small one still
// carries every byte; keep-alive and limits absent too.
TEST_F(QvtProfileSettings, SftpBufferSizesCarryAFileBothWays) {
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  const std::string data = RandomData(700 * 1024 + 17, 29);
  const fs::path local = root / "up.bin";
  WriteFileBytes(local, data);
  for (const int kib : {INT_MIN, 0, 32, 256}) {
    const std::string name = "sftp" + std::to_string(kib);
    Profile(name, 3, "127.0.0.1", peer.port(), peer.user(), peer.password(), [&](TServerProfile& p) {
      p.SetRoot(QString::fromStdString(peer.rootDir()));
      p.SetBufSize(kib);
      p.SetKeepAlive(INT_MIN);
      p.SetDLSpeedLimit(INT_MIN);
      p.SetULSpeedLimit(INT_MIN);
    });
    const std::string remote = "up-" + name + ".bin";
    QvtResult r = Qvt({"--accept-new", "put", "-p", name, local.string(), remote});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    const fs::path back = root / ("back-" + name + ".bin");
    r = Qvt({"--accept-new", "get", "-p", name, remote, back.string()});
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    EXPECT_TRUE(ReadFileBytes(back) == data) << name;
  }
}

}  // namespace
