// The client against vsftpd with PROT P, forced data TLS and require_ssl_reuse: data connections
// must resume the control connection's TLS session, in explicit and implicit mode.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "VsftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

// Parameterised over vsftpd's TLS mode; each value runs the test against a fresh server.
class VsftpdTls : public ::testing::TestWithParam<VsftpdOptions::Tls> {};

TEST_P(VsftpdTls, ProtectedTransfersResumeTheSession) {
  VsftpdOptions o;
  o.tls = GetParam();
  o.forceTlsData = true;
  o.requireSessionReuse = true;
  VsftpdPeer peer(o);
  // Without vsftpd available the test skips instead of failing.
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->SSLMode = GetParam() == VsftpdOptions::Tls::Implicit ? smImplicit : smExplicit;
  c->EncryptDataChannel = true;
  c->UseSSLSessionResumption = true;
  std::string log;
  c->OnControlSendAsString = [&](TCvSimpleFTPSClient&, const std::string& t) {
    // The password line is masked so failure output never carries it; rfind with position 0 is a
    // prefix test.
    log += "> " + (t.rfind("PASS ", 0) == 0 ? std::string("PASS (not shown)") : t) + "\n";
  };
  c->OnControlReceiveAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { log += "< " + t; };
  try {
    c->Open();
    c->Login();
    EXPECT_EQ(c->SSLState(), fsEncrypted);
    // The sizes cover an empty file, one byte, 256 KiB and 3 MiB (3 << 20 = 3145728, hence the
    // name v3145728).
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262144}, std::size_t{3} << 20}) {
      std::string name = "v" + std::to_string(size);
      // A per-size seed gives each file different bytes.
      std::string content = PeerContent(size, static_cast<unsigned>(size) + 1);
      std::istringstream in(content);
      c->Send(in, name);
      // Checked after both the upload and the download, since each opens its own data connection.
      EXPECT_TRUE(c->LastDataSessionReused()) << name;
      EXPECT_TRUE(ReadWholeFile(peer.rootDir() + "/" + name) == content) << name;
      std::ostringstream out;
      c->Receive(name, out);
      EXPECT_TRUE(c->LastDataSessionReused()) << name;
      EXPECT_EQ(out.str().size(), size) << name;
      EXPECT_TRUE(out.str() == content) << name;
    }
    std::vector<std::string> names;
    c->RetrieveLines("NLST", false, &names);
    // The four names match the four uploaded sizes, compared in the order the server lists them.
    EXPECT_EQ(names, (std::vector<std::string>{"v0", "v1", "v262144", "v3145728"}));
    c->Close(false);
  } catch (const ECorvaneError& e) {
    ADD_FAILURE() << e.what() << " (" << e.ErrorCode << ")\n" << log << "\n" << peer.logTail();
  }
  // The transcript is printed for any failure, including EXPECT failures that threw nothing.
  if (HasFailure()) std::cerr << "control transcript:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTls,
                         ::testing::Values(VsftpdOptions::Tls::Explicit, VsftpdOptions::Tls::Implicit),
                         [](const auto& p) {
                           // These names become the test-name suffixes
                           // Modes/VsftpdTls.ProtectedTransfersResumeTheSession/Explicit and
                           // /Implicit.
                           return p.param == VsftpdOptions::Tls::Explicit ? "Explicit" : "Implicit";
                         });

}  // namespace
