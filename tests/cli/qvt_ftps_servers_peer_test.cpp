// qvt round trips over FTPS against servers beside ProFTPD explicit: vsftpd with explicit TLS,
// protected data (PROT P) forced and the control session resumed on every data connection, and
// ProFTPD with implicit TLS (the --implicit switch; port 990 selects it the same way).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "Peers.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

struct Server {
  std::unique_ptr<TestServer> peer;
  std::string url;
  std::vector<std::string> switches;  // qvt options the server needs
  std::string skip;
  std::string error;
};

Server StartVsftpd() {
  Server s;
  VsftpdOptions o;
  o.tls = VsftpdOptions::Tls::Explicit;
  o.forceTlsLogin = true;
  o.forceTlsData = true;
  o.requireSessionReuse = true;
  auto p = std::make_unique<VsftpdPeer>(o);
  if (!p->available()) s.skip = p->reason();
  else if (!p->start()) s.error = p->reason();
  else s.url = "ftps://" + p->user() + "@127.0.0.1:" + std::to_string(p->port()) + "/";
  s.peer = std::move(p);
  return s;
}

Server StartProftpdImplicit() {
  Server s;
  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Implicit;
  o.tlsRequired = true;
  auto p = std::make_unique<ProftpdFtpPeer>(o);
  if (!p->available()) s.skip = p->reason();
  else if (!p->start()) s.error = p->reason();
  else s.url = "ftps://" + p->user() + "@127.0.0.1:" + std::to_string(p->port()) + "/";
  s.switches = {"--implicit"};
  s.peer = std::move(p);
  return s;
}

}  // namespace

// put -r of a tree, get -r back with two connections: byte-identical both ways.
TEST(QvtFtpsServers, RoundTripsAreByteIdentical) {
  struct Case {
    const char* name;
    std::function<Server()> start;
  };
  const Case cases[] = {{"vsftpd explicit, PROT P, session reuse", StartVsftpd},
                        {"proftpd implicit", StartProftpdImplicit}};
  const fs::path root = FreshTestFolder("qvt-ftps");
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root / "xdg").string()},
                                                  {"QVT_PASSWORD", kTestAccountPassword}};
  const fs::path tree = root / "tree";
  WriteFileBytes(tree / "big.bin", RandomData(3u << 20, 31));
  WriteFileBytes(tree / "empty.txt", "");
  WriteFileBytes(tree / "sub" / "note.txt", "line one\r\nline two\n");
  const char* files[] = {"big.bin", "empty.txt", "sub/note.txt"};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s = c.start();
    if (!s.skip.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << s.skip << "\n";
      continue;
    }
    ASSERT_TRUE(s.error.empty()) << s.error;
    auto qvt = [&](std::vector<std::string> args) {
      args.insert(args.begin() + 1, s.switches.begin(), s.switches.end());
      args.insert(args.begin() + 1, "--accept-new");
      return RunQvt(args, env);
    };
    QvtResult r = qvt({"put", "-r", "-v", s.url, tree.string(), "/"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("PROT P"), std::string::npos) << "data connections are protected: " << r.err;

    const fs::path down = root / ("down" + std::to_string(n++));
    fs::create_directories(down);
    r = qvt({"get", "-r", "-j", "2", s.url, "tree", down.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* f : files) {
      EXPECT_TRUE(ReadFileBytes(down / "tree" / f) == ReadFileBytes(tree / f)) << f;
    }
    r = qvt({"ls", "--json", s.url, "tree"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"size\": " + std::to_string(3u << 20)), std::string::npos) << r.out;
    EXPECT_EQ(qvt({"rm", "-r", s.url, "tree"}).exitCode, 0);
  }
  fs::remove_all(root);
}
