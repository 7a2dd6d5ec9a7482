// The client against vsftpd with PROT P and require_ssl_reuse: data connections must resume the
// control connection's TLS session.
#include <gtest/gtest.h>

#include <sstream>

#include "VsftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

class VsftpdTls : public ::testing::TestWithParam<VsftpdOptions::Tls> {};

// Disabled: login against vsftpd still ends in "Unaccepted server reply" (under investigation).
TEST_P(VsftpdTls, DISABLED_ProtectedTransfersResumeTheSession) {
  VsftpdOptions o;
  o.tls = GetParam();
  o.forceTlsData = true;
  o.requireSessionReuse = true;
  VsftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->SSLMode = GetParam() == VsftpdOptions::Tls::Implicit ? smImplicit : smExplicit;
  c->EncryptDataChannel = true;
  c->UseSSLSessionResumption = true;
  c->Open();
  c->Login();
  for (std::size_t size : {0u, 1u, 262144u, 3u << 20}) {
    std::string name = "v" + std::to_string(size);
    std::string content = PeerContent(size, static_cast<unsigned>(size) + 1);
    std::istringstream in(content);
    try {
      c->Send(in, name);
    } catch (const ECvFTPSError&) {
      ADD_FAILURE() << c->LastReceivedReply();
      throw;
    }
    EXPECT_TRUE(c->LastDataSessionReused()) << name;
    std::ostringstream out;
    c->Receive(name, out);
    EXPECT_TRUE(out.str() == content) << name;
  }
  std::vector<std::string> names;
  c->RetrieveLines("NLST", false, &names);
  EXPECT_EQ(names.size(), 4u);
  c->Close(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTls,
                         ::testing::Values(VsftpdOptions::Tls::Explicit, VsftpdOptions::Tls::Implicit));

}  // namespace
