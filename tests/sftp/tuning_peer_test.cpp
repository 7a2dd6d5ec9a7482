// Transfers with the fast tuning (continuous pipeline, large window) against real servers: OpenSSH
// sshd and ProFTPD mod_sftp at versions 3 and 6, both directions, straight and through the test
// relay with a 20 ms round trip, byte-identical; and a connection dropped by the relay in the
// middle of a download ends with a clear error and resumes to the whole file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

struct Server {
  std::unique_ptr<TestServer> Peer;
  int Port = 0;
  std::string User, Password, Root, Skip;
};

Server Start(const std::string& which) {
  Server s;
  if (which == "openssh") {
    auto p = std::make_unique<SshdPeer>();
    if (!p->available()) return s.Skip = p->reason(), std::move(s);
    if (!p->start()) return s.Skip = "sshd did not start: " + p->reason(), std::move(s);
    if (!p->passwordAvailable()) return s.Skip = p->passwordNote(), std::move(s);
    s.Port = p->port(), s.User = p->user(), s.Password = p->password(), s.Root = p->rootDir();
    s.Peer = std::move(p);
  } else {
    ProftpdSftpOptions o;
    o.protocolVersions = which == "proftpd-v3" ? "3" : "1-6";
    auto p = std::make_unique<ProftpdSftpPeer>(o);
    if (!p->available()) return s.Skip = p->reason(), std::move(s);
    if (!p->start()) return s.Skip = "proftpd did not start: " + p->reason(), std::move(s);
    s.Port = p->port(), s.User = p->user(), s.Password = p->password(), s.Root = p->rootDir();
    s.Peer = std::move(p);
  }
  return s;
}

void Configure(TCvSimpleSFTPClient& c, int port, const Server& s) {
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
  c.SetAddress("127.0.0.1");
  c.SetPort(port);
  c.Username = s.User;
  c.Password = s.Password;
  c.AuthenticationTypes = 4 | 16;
  c.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
  const std::string password = s.Password;
  c.OnAuthenticationKeyboard = [password](const std::vector<std::string>& prompts, const std::vector<bool>&,
                                          std::vector<std::string>& responses) {
    responses.assign(prompts.size(), password);
  };
}

struct TLocalDir {
  fs::path Path;
  TLocalDir() {
    char tmpl[] = "/tmp/qv_sftp_tuning_XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TLocalDir() { fs::remove_all(Path); }
};

class Tuned : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Tuned, RoundTripsAreByteIdenticalStraightAndAt20ms) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes((24u << 20) + 4321, 17);
  { std::ofstream(local.Path / "src.bin", std::ios::binary) << data; }
  for (const int rtt : {0, 20}) {
    SCOPED_TRACE(std::to_string(rtt) + " ms");
    TcpProxyOptions o;
    o.delayToServer = o.delayToClient = std::chrono::milliseconds(rtt / 2);
    TcpProxy proxy(o);
    int port = s.Port;
    if (rtt > 0) {
      port = proxy.addListener(s.Port);
      ASSERT_GT(port, 0) << proxy.error();
      ASSERT_TRUE(proxy.start()) << proxy.error();
    }
    TCvSimpleSFTPClient c;
    Configure(c, port, s);
    c.Open();
    const std::string home = c.RequestAbsolutePath(".");
    const std::string name = "tuned_" + std::to_string(rtt) + ".bin";
    c.UploadFile((local.Path / "src.bin").string(), home + "/" + name, ftmOverwrite);
    EXPECT_TRUE(c.Engine().ContinuousPipeline) << "the fast settings were not in force";
    c.DownloadFile(home + "/" + name, (local.Path / name).string(), ftmOverwrite);
    c.Close();
    EXPECT_TRUE(Slurp(fs::path(s.Root) / name) == data) << "upload differs";
    EXPECT_TRUE(Slurp(local.Path / name) == data) << "download differs";
  }
}

TEST_P(Tuned, ADroppedDownloadFailsClearlyAndResumesToTheWholeFile) {
  Server s = Start(GetParam());
  if (!s.Skip.empty()) GTEST_SKIP() << s.Skip;
  TLocalDir local;
  const std::string data = RandomBytes(16u << 20, 18);
  { std::ofstream(fs::path(s.Root) / "drop.bin", std::ios::binary) << data; }
  if (std::string(GetParam()) == "openssh") {
    // sshd's account must be able to read what root wrote.
    fs::permissions(fs::path(s.Root) / "drop.bin", fs::perms::others_read, fs::perm_options::add);
  }
  TcpProxyOptions o;
  o.dropAfterServerBytes = 6u << 20;
  TcpProxy proxy(o);
  const int port = proxy.addListener(s.Port);
  ASSERT_GT(port, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  const fs::path target = local.Path / "drop.bin";
  {
    TCvSimpleSFTPClient c;
    Configure(c, port, s);
    c.Open();
    const std::string home = c.RequestAbsolutePath(".");
    try {
      c.DownloadFile(home + "/drop.bin", target.string(), ftmOverwrite);
      FAIL() << "the download went through a dropped connection";
    } catch (const ECorvaneError& e) {
      EXPECT_NE(std::string(e.what()).find("Connection lost"), std::string::npos) << e.what();
    }
    c.Close(true);
  }
  EXPECT_EQ(proxy.drops(), 1);
  ASSERT_TRUE(fs::exists(target));
  const auto partial = fs::file_size(target);
  EXPECT_LT(partial, data.size());
  EXPECT_TRUE(data.compare(0, partial, Slurp(target)) == 0) << "what was kept is not a prefix";
  TCvSimpleSFTPClient c;
  Configure(c, port, s);
  c.Open();
  c.DownloadFile(c.RequestAbsolutePath(".") + "/drop.bin", target.string(), ftmResume);
  c.Close();
  EXPECT_TRUE(Slurp(target) == data);
}

INSTANTIATE_TEST_SUITE_P(Servers, Tuned, ::testing::Values("openssh", "proftpd-v3", "proftpd-v6"),
                         [](const auto& testCase) {
                           std::string n = testCase.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });
