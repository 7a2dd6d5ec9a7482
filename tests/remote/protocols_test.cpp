// The protocol table: one row per protocol, which URL schemes, default ports and descriptions
// are read from, and which makes each protocol's session.
#include <gtest/gtest.h>

#include "remote/RemoteFtpSession.h"
#include "remote/RemoteProtocols.h"
#include "remote/RemoteSftpSession.h"
#include "remote/RemoteUrl.h"

using namespace qvremote;

namespace {

// Checks each row of the protocol table against one expected record. The size assertion means a
// protocol added to the table without a row here fails at once.
TEST(RemoteProtocols, OneRowPerProtocolCode) {
  struct Row {
    int code;
    const char* scheme;
    int port;
    const char* name;
    // These are the expected capability flags. PrivateKey is checked against ssh and
    // ClientCertificate against tls, so those pairs must agree in every row of the table.
    bool tls, implicit, ssh, data, anonymous;
  };
  const Row rows[] = {
      {rpFTP, "ftp", 21, "FTP", false, false, false, true, true},
      {rpFTPSExplicit, "ftps", 21, "FTPS (explicit TLS)", true, false, false, true, true},
      {rpFTPSImplicit, "ftps", 990, "FTPS (implicit TLS)", true, true, false, true, true},
      {rpSFTP, "sftp", 22, "SFTP", false, false, true, false, false},
  };
  // ASSERT ends the test on a count mismatch, before any per-row lookup runs.
  ASSERT_EQ(RemoteProtocols().size(), std::size(rows));
  for (const Row& r : rows) {
    const TRemoteProtocolInfo* p = FindProtocol(r.code);
    // ASSERT_NE stops the test at a missing row, so the field reads below never go through a null
    // pointer.
    ASSERT_NE(p, nullptr) << r.code;
    EXPECT_STREQ(p->Scheme, r.scheme);
    EXPECT_EQ(p->DefaultPort, r.port) << r.code;
    EXPECT_STREQ(p->Name, r.name);
    EXPECT_EQ(p->Can.Tls, r.tls) << r.code;
    EXPECT_EQ(p->Can.ImplicitTls, r.implicit) << r.code;
    EXPECT_EQ(p->Can.Ssh, r.ssh) << r.code;
    EXPECT_EQ(p->Can.PrivateKey, r.ssh) << r.code;
    EXPECT_EQ(p->Can.ClientCertificate, r.tls) << r.code;
    EXPECT_EQ(p->Can.DataConnections, r.data) << r.code;
    EXPECT_EQ(p->Can.AnonymousLogin, r.anonymous) << r.code;
  }
  // Codes outside the table find no row: FindProtocol returns nullptr for them rather than
  // throwing.
  EXPECT_EQ(FindProtocol(4), nullptr);
  EXPECT_EQ(FindProtocol(-1), nullptr);
}

// Scheme lookup ignores letter case, so "FTP" finds the ftp row. For "ftps", which two rows share,
// the second argument picks implicit over explicit TLS.
TEST(RemoteProtocols, SchemesFindTheirRows) {
  EXPECT_EQ(FindScheme("FTP")->Code, rpFTP);
  EXPECT_EQ(FindScheme("ftps")->Code, rpFTPSExplicit);
  EXPECT_EQ(FindScheme("ftps", true)->Code, rpFTPSImplicit);
  EXPECT_EQ(FindScheme("sftp", true)->Code, rpSFTP);  // one protocol: implicit does not apply
  // A scheme with no row gives nullptr.
  EXPECT_EQ(FindScheme("http"), nullptr);
}

// The factory must build a session for every table row, and each new session starts unconnected.
TEST(RemoteProtocols, TheFactoryMakesEachProtocolsSession) {
  for (const TRemoteProtocolInfo& p : RemoteProtocols()) {
    TRemoteSettings s;
    s.Protocol = p.Code;
    s.Host = "h";
    std::unique_ptr<TRemoteSession> session = NewRemoteSession(s, {});
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->Connected());
    // The casts tell the concrete class apart: rows with Can.Ssh must get the SFTP session and all
    // other rows the FTP session, so each row yields exactly one of the two.
    const bool sftp = dynamic_cast<TRemoteSftpSession*>(session.get()) != nullptr;
    const bool ftp = dynamic_cast<TRemoteFtpSession*>(session.get()) != nullptr;
    EXPECT_EQ(sftp, p.Can.Ssh) << p.Name;
    EXPECT_EQ(ftp, !p.Can.Ssh) << p.Name;
  }
  TRemoteSettings s;
  // Code 9 has no row, so the factory throws a Usage error whose message names the code.
  s.Protocol = 9;
  try {
    NewRemoteSession(s, {});
    // This is reached only if no exception was thrown.
    ADD_FAILURE() << "a protocol that is not built in made a session";
  } catch (const ERemoteError& e) {
    EXPECT_EQ(e.Kind, TRemoteFailure::Usage);
    EXPECT_STREQ(e.what(), "unknown protocol 9");
  }
}

// Each URL is parsed, turned into settings and described. The description from the settings must
// equal the one from the target.
TEST(RemoteProtocols, UrlSettingsAndDescriptions) {
  struct Case {
    const char* url;
    bool implicit;
    int protocol;
    int port;
    bool ipv6, compression;
    const char* described;
  };
  const Case cases[] = {
      {"ftp://u@h/p", false, rpFTP, 21, false, false, "ftp://u@h:21/p"},
      {"ftps://h", false, rpFTPSExplicit, 21, false, false, "ftps://h:21/ (explicit TLS)"},
      {"ftps://h:990", false, rpFTPSImplicit, 990, false, false, "ftps://h:990/ (implicit TLS)"},
      {"ftps://h:4990", true, rpFTPSImplicit, 4990, false, false, "ftps://h:4990/ (implicit TLS)"},
      {"sftp://[::1]/d", false, rpSFTP, 22, true, true, "sftp://[::1]:22/d"},
  };
  for (const Case& c : cases) {
    TRemoteTarget t;
    std::string error;
    ASSERT_TRUE(ParseTargetUrl(c.url, c.implicit, t, error)) << c.url << ": " << error;
    const TRemoteSettings s = SettingsFromTarget(t);
    EXPECT_EQ(s.Protocol, c.protocol) << c.url;
    EXPECT_EQ(s.Port, c.port) << c.url;
    // A bracketed IPv6 literal sets UseIPv6. Among these cases only the SFTP URL turns compression
    // on.
    EXPECT_EQ(s.UseIPv6, c.ipv6) << c.url;
    EXPECT_EQ(s.Compression, c.compression) << c.url;
    // Settings taken from a URL are passive in every case.
    EXPECT_TRUE(s.Passive) << c.url;
    // Descriptions always spell out the port, even the default one, and show an empty path as "/".
    // FTPS names its TLS mode in parentheses.
    EXPECT_EQ(DescribeTarget(s), c.described);
    EXPECT_EQ(DescribeTarget(t), c.described);
  }
}

}  // namespace
