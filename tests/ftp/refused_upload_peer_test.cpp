// An upload the server refuses, against ProFTPD and vsftpd: refused before the data (a folder
// without write permission) and after the data connection opened (ProFTPD's MaxStoreFileSize).
// The error carries the server's reply, and the same connection answers the next commands in
// step: PWD gets its own reply, and an upload and a download right after are byte-identical.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "ProftpdPeer.h"
#include "VsftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

struct TRefusal {
  const char* name;
  const char* server;  // "proftpd" or "vsftpd"
  bool tls;            // explicit TLS with PROT P
  bool passive;
  bool sizeLimit;          // refused after the data connection opened (ProFTPD MaxStoreFileSize), else a
                           // folder without write permission
  std::vector<int> codes;  // acceptable reply codes of the refusal
  const char* replyText;   // part of the server's reply the message must carry
};

class RefusedUpload : public ::testing::TestWithParam<TRefusal> {
protected:
  void SetUp() override {
    const TRefusal& p = GetParam();
    if (std::string(p.server) == "proftpd") {
      ProftpdFtpOptions o;
      o.tls = p.tls ? ProftpdFtpOptions::Tls::Explicit : ProftpdFtpOptions::Tls::None;
      if (p.sizeLimit) o.extraConfig.push_back("MaxStoreFileSize 100 KB");
      auto peer = std::make_unique<ProftpdFtpPeer>(o);
      if (!peer->available()) GTEST_SKIP() << peer->reason();
      ASSERT_TRUE(peer->start()) << peer->reason();
      login_ = {"127.0.0.1", peer->port(), peer->user(), peer->password()};
      root_ = peer->rootDir();
      peer_ = std::move(peer);
    } else {
      VsftpdOptions o;
      o.tls = p.tls ? VsftpdOptions::Tls::Explicit : VsftpdOptions::Tls::None;
      auto peer = std::make_unique<VsftpdPeer>(o);
      if (!peer->available()) GTEST_SKIP() << peer->reason();
      ASSERT_TRUE(peer->start()) << peer->reason();
      login_ = {"127.0.0.1", peer->port(), peer->user(), peer->password()};
      root_ = peer->rootDir();
      peer_ = std::move(peer);
    }
    struct stat st {};
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    const std::string ro = root_ + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    ASSERT_EQ(chown(ro.c_str(), st.st_uid, st.st_gid), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "control transcript:\n" << log_;
    if (HasFailure() && peer_) std::cerr << "server log:\n" << peer_->logTail();
  }

  std::unique_ptr<TCvSimpleFTPSClient> Connect() {
    const TRefusal& p = GetParam();
    auto c = PeerClient(login_);
    c->UseSSL = p.tls;
    c->SSLMode = smExplicit;
    c->EncryptDataChannel = p.tls;
    c->UseSSLSessionResumption = true;
    c->PassiveMode = p.passive;
    c->SetFTPBufferSize(16384);
    c->OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& t) {
      log_ += "> " + (t.rfind("PASS ", 0) == 0 ? std::string("PASS (not shown)") : t) + "\n";
    };
    c->OnControlReceiveAsString = [this](TCvSimpleFTPSClient&, const std::string& t) { log_ += "< " + t; };
    c->Open();
    c->Login();
    return c;
  }

  std::unique_ptr<TestServer> peer_;
  TPeerLogin login_;
  std::string root_;
  std::string log_;
};

TEST_P(RefusedUpload, ErrorCarriesTheReplyAndTheConnectionStaysInStep) {
  const TRefusal& p = GetParam();
  auto c = Connect();
  const std::string content = PeerContent(p.sizeLimit ? 3u << 20 : 200000, 7);
  const std::string target = p.sizeLimit ? "big.bin" : "ro/f.bin";
  std::istringstream in(content);
  std::string message;
  int code = 0;
  try {
    c->Send(in, target);
    ADD_FAILURE() << "the upload was not refused";
  } catch (const ECorvaneError& e) {
    message = e.what();
    code = e.ErrorCode;
  }
  EXPECT_NE(std::find(p.codes.begin(), p.codes.end(), code), p.codes.end()) << code << ": " << message;
  EXPECT_NE(message.find(p.replyText), std::string::npos) << message;
  EXPECT_EQ(message.find("Data channel transfer error"), std::string::npos) << message;
  ASSERT_TRUE(c->Active());

  // In step: each command reads its own reply.
  EXPECT_EQ(c->GetCurrentDir(), "/") << c->LastReceivedReply();
  c->NOOP();
  const std::string next = PeerContent(70000, 9);
  std::istringstream again(next);
  c->Send(again, "next.bin");
  EXPECT_TRUE(ReadWholeFile(root_ + "/next.bin") == next);
  std::ostringstream out;
  c->Receive("next.bin", out);
  EXPECT_TRUE(out.str() == next);
  EXPECT_EQ(c->GetCurrentDir(), "/");
  c->Close(false);
}

std::string Name(const ::testing::TestParamInfo<TRefusal>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Servers, RefusedUpload,
    ::testing::Values(TRefusal{"ProftpdFolderPassive", "proftpd", false, true, false, {550}, "Permission denied"},
                      TRefusal{"ProftpdFolderActive", "proftpd", false, false, false, {550}, "Permission denied"},
                      TRefusal{"ProftpdFolderTls", "proftpd", true, true, false, {550}, "Permission denied"},
                      TRefusal{"ProftpdSizeLimitPassive", "proftpd", false, true, true, {552}, "552"},
                      TRefusal{"ProftpdSizeLimitTls", "proftpd", true, true, true, {552}, "552"},
                      TRefusal{"VsftpdFolderPassive", "vsftpd", false, true, false, {553, 550}, "Could not create"},
                      TRefusal{"VsftpdFolderActive", "vsftpd", false, false, false, {553, 550}, "Could not create"},
                      TRefusal{"VsftpdFolderTls", "vsftpd", true, true, false, {553, 550}, "Could not create"}),
    Name);

}  // namespace
