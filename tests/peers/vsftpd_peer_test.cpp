/*
 * Runs the vsftpd peer against LineClient and curl: the shared plain login-and-listing check,
 * explicit TLS forced for both login and data with session reuse required, and implicit TLS listed
 * by curl. Each test skips when the peer or curl is unavailable and attaches the peer's log tail
 * to failures.
 */
#include "FtpPeerChecks.h"
#include "PeerLineClient.h"
#include "VsftpdPeer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace qvpeers;

namespace {

const char* kCurl = "/usr/bin/curl";

}  // namespace

TEST(VsftpdPeer, PlainLoginAndListing) {
  VsftpdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  CheckPlainLoginAndListing(
      {peer.rootDir(), peer.host(), peer.port(), peer.user(), peer.password(), [&peer] { return peer.logTail(); }});
}

TEST(VsftpdPeer, ExplicitTlsForcedWithSessionReuse) {
  VsftpdOptions o;
  o.tls = VsftpdOptions::Tls::Explicit;
  o.forceTlsLogin = true;
  o.forceTlsData = true;
  o.requireSessionReuse = true;
  VsftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  // All three forcing options are set together, so a plain USER must be refused and a download
  // must use TLS on both connections.
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient c;
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  FtpReply user = c.command("USER " + peer.user());
  EXPECT_EQ(user.code, 530) << user.text;  // "Non-anonymous sessions must use encryption."
  // vsftpd hangs up after that refusal; AUTH TLS goes on a new connection.
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  // Only acceptance of AUTH TLS is checked; the handshake and the forced data protection are left
  // to curl.
  EXPECT_EQ(c.command("AUTH TLS").code, 234);
  c.close();

  // curl is checked only after the raw checks, so those checks still run on hosts without it.
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS transfer check";
  { std::ofstream(peer.rootDir() + "/reuse.txt") << "resumed session"; }
  // curl resumes the control session on the data connection, which vsftpd insists on here.
  CommandResult r = RunCurl({"--ssl-reqd", "--cacert", peer.certPath()}, peer.user(), peer.password(),
                            "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/reuse.txt");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  EXPECT_EQ(r.output, "resumed session");
}

TEST(VsftpdPeer, ImplicitTls) {
  VsftpdOptions o;
  o.tls = VsftpdOptions::Tls::Implicit;
  VsftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS check";
  // curl is checked before start(), so no server is started for a test that would only skip.
  ASSERT_TRUE(peer.start()) << peer.reason();
  { std::ofstream(peer.rootDir() + "/implicit.txt") << "x"; }
  CommandResult r = RunCurl({"--list-only", "--cacert", peer.certPath()}, peer.user(), peer.password(),
                            "ftps://127.0.0.1:" + std::to_string(peer.port()) + "/");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  EXPECT_NE(r.output.find("implicit.txt"), std::string::npos) << r.output;
}
