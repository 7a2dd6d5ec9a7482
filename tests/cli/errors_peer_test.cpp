// Failures read in words against real servers: a server with no key exchange in common names what
// it offered, a refused login names the cause with its code, a refused connection reads as the
// system's text for SFTP and FTP alike, never as a bare number.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "Peers.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

class ErrorsPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    root = FreshTestFolder("qvt-errors");
  }
  void TearDown() override { fs::remove_all(root); }
  QvtResult Qvt(const std::vector<std::string>& args, const std::string& password = "wrong-Pass-9") {
    return RunQvt(args, {{"XDG_DATA_HOME", (root / "xdg").string()},
                         {"HOME", (root / "home").string()},
                         {"SSH_AUTH_SOCK", ""},
                         {"QVT_PASSWORD", password}});
  }
  fs::path root;
};

TEST_F(ErrorsPeer, NoCommonKeyExchangeNamesTheServersOffer) {
  SshdOptions o;
  o.extraConfig = {"KexAlgorithms sntrup761x25519-sha512@openssh.com"};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const QvtResult r =
      Qvt({"ls", "--accept-new", "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + "/"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(
      r.err.find("Unsupported cipher: no common key exchange; server offers: sntrup761x25519-sha512@openssh.com (7)"),
      std::string::npos)
      << r.err;
}

TEST_F(ErrorsPeer, RefusedLoginsSayWhy) {
  SshdPeer sshd;
  if (!sshd.available()) GTEST_SKIP() << sshd.reason();
  ASSERT_TRUE(sshd.start()) << sshd.reason();
  QvtResult r =
      Qvt({"ls", "--accept-new", "sftp://" + sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port()) + "/"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("No more authentication methods available (114)"), std::string::npos) << r.err;

  ProftpdFtpPeer ftp;
  if (!ftp.available()) GTEST_SKIP() << ftp.reason();
  ASSERT_TRUE(ftp.start()) << ftp.reason();
  r = Qvt({"ls", "ftp://" + ftp.user() + "@127.0.0.1:" + std::to_string(ftp.port()) + "/"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("Not logged in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(530)"), std::string::npos) << r.err;
}

TEST_F(ErrorsPeer, RefusedConnectionsReadAsTheSystemsText) {
  const int port = FreePort();  // nothing listens there
  const std::string words = std::string(std::strerror(ECONNREFUSED)) + " (" + std::to_string(ECONNREFUSED) + ")";
  for (const char* scheme : {"sftp", "ftp", "ftps"}) {
    const QvtResult r = Qvt({"ls", std::string(scheme) + "://qvtest@127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(r.exitCode, 3) << scheme << ": " << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << scheme << ": " << r.err;
  }
}

}  // namespace
