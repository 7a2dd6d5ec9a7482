/*
 * Exercises the Python FTP peer through LineClient and curl: a script hook that replaces one
 * command's reply, refusal of a wrong password, explicit TLS that must come before USER, implicit
 * TLS listed by curl, and a listener on ::1. Each test skips when the peer, curl or the IPv6
 * loopback is unavailable, and prints the peer's log tail when a check fails.
 */
#include "FtpPeerChecks.h"
#include "PeerLineClient.h"
#include "PyftpdPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

using namespace qvpeers;

namespace {

const char* kCurl = "/usr/bin/curl";

// Probes for ::1 by binding a socket to it on port 0; the bind succeeds only when the address is
// configured. The socket is closed either way, and false also covers hosts where IPv6 sockets
// cannot be created.
bool Ipv6LoopbackUsable() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

}  // namespace

TEST(PyftpdPeer, LoginAndScriptedReply) {
  PyftpdOptions o;
  // Declared before the peer, the temporary folder is destroyed after it, so the script file
  // exists for the peer's whole life.
  TempDir scripts("qv-pyftpd-script");
  // The hook replaces one command's reply, as protocol tests will do to inject faults.
  o.scriptPath = scripts.file("refuse_epsv.py");
  // The script's customize receives the handler class and returns a subclass whose ftp_EPSV
  // answers 502 instead of opening a passive port; every other command keeps the default handling.
  WriteTextFile(o.scriptPath,
                "def customize(base, args):\n"
                "    class Handler(base):\n"
                "        def ftp_EPSV(self, line):\n"
                "            self.respond('502 EPSV disabled by test script')\n"
                "    return Handler\n");
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient c;
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  FtpReply banner = c.readReply();
  EXPECT_EQ(banner.code, 220);
  // The banner text proves that the peer's own greeting is in use, not a default one.
  EXPECT_NE(banner.text.find("Quillvane test peer ready"), std::string::npos) << banner.text;
  EXPECT_EQ(c.command("USER " + peer.user()).code, 331);
  FtpReply login = c.command("PASS " + peer.password());
  ASSERT_EQ(login.code, 230) << login.text << "\n" << peer.logTail();
  FtpReply epsv = c.command("EPSV");
  EXPECT_EQ(epsv.code, 502) << epsv.text;
  EXPECT_NE(epsv.text.find("disabled by test script"), std::string::npos);
  // PASV still answering 227 shows that the hook replaced only EPSV.
  EXPECT_EQ(c.command("PASV").code, 227);
  EXPECT_EQ(c.command("QUIT").code, 221);
}

TEST(PyftpdPeer, WrongPasswordRefused) {
  PyftpdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  LineClient c;
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  EXPECT_EQ(c.command("USER " + peer.user()).code, 331);
  // 530 is the not-logged-in reply, given here for a wrong password after USER was accepted with
  // 331.
  EXPECT_EQ(c.command("PASS not-the-password").code, 530);
}

TEST(PyftpdPeer, ExplicitTlsDownload) {
  PyftpdOptions o;
  o.tls = PyftpdOptions::Tls::Explicit;
  o.tlsControlRequired = true;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  LineClient c;
  ASSERT_TRUE(c.connect(peer.host(), peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  // With tlsControlRequired set, this peer refuses USER before AUTH TLS with 550.
  EXPECT_EQ(c.command("USER " + peer.user()).code, 550);
  EXPECT_EQ(c.command("AUTH TLS").code, 234);
  c.close();

  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS transfer check";
  { std::ofstream(peer.rootDir() + "/data.bin") << "payload over tls"; }
  CommandResult r = RunCurl({"--ssl-reqd", "--cacert", peer.certPath()}, peer.user(), peer.password(),
                            "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/data.bin");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  EXPECT_EQ(r.output, "payload over tls");
}

TEST(PyftpdPeer, ImplicitTlsListing) {
  PyftpdOptions o;
  o.tls = PyftpdOptions::Tls::Implicit;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  // curl is checked before start(), so no server is started for a test that would only skip.
  if (access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed for the TLS check";
  ASSERT_TRUE(peer.start()) << peer.reason();
  { std::ofstream(peer.rootDir() + "/listed.txt") << "x"; }
  CommandResult r = RunCurl({"--list-only", "--cacert", peer.certPath()}, peer.user(), peer.password(),
                            "ftps://127.0.0.1:" + std::to_string(peer.port()) + "/");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logTail();
  EXPECT_NE(r.output.find("listed.txt"), std::string::npos) << r.output;
}

TEST(PyftpdPeer, ListensOnIpv6Loopback) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "::1 is not configured on this host";
  PyftpdOptions o;
  o.ipv6 = true;
  PyftpdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  // With ipv6 set, the peer reports ::1 as its host.
  EXPECT_EQ(peer.host(), "::1");
  LineClient c;
  ASSERT_TRUE(c.connect("::1", peer.port()));
  EXPECT_EQ(c.readReply().code, 220);
  EXPECT_EQ(c.command("USER " + peer.user()).code, 331);
  EXPECT_EQ(c.command("PASS " + peer.password()).code, 230);
  FtpReply epsv = c.command("EPSV");
  // EPSV must answer 229, because PASV's 227 reply carries an IPv4 address and cannot describe a
  // port on ::1.
  EXPECT_EQ(epsv.code, 229) << epsv.text;
}
