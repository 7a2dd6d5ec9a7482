// TCvSSLClient pumped over a TCvSocket against a real OpenSSL server on loopback.

#include <gtest/gtest.h>

#include <string>

#include "support/TlsTestServer.h"
#include "transport/tls/CvSSLSocketPump.h"

namespace {

constexpr int Limit = 10000;  // ms; only a guard against hanging, no test depends on timing

const TTestPki& Pki() { return TTestPki::Get(); }

// A client engine with its socket and pump, connected to the server.
struct TClient {
  TCvSocket Socket;
  TCvSSLClient Engine;
  TCvSSLSocketPump Pump{Engine, Socket};
  int Validations = 0;   // times the handler ran
  std::string SeenSha1;  // SHA-1 of the certificate the handler saw

  explicit TClient(std::uint16_t port, const std::string& host = "127.0.0.1") {
    Socket.Connect(host, port, Limit);
    Engine.ServerName = host;
  }
  void AcceptAll() {
    Engine.OnCertificateValidate = [this](const TCvX509Certificate& cert, bool& validate) {
      ++Validations;
      SeenSha1 = cert.SHA1Hash();
      validate = true;
    };
  }
  std::string ReadSome() {
    char buf[4096];
    const auto n = Pump.Read(buf, sizeof buf, Limit);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

struct TVersionCase {
  const char* Name;
  int ServerVersion;
  TKvSSLVersion Expected;
};

class SslHandshake : public ::testing::TestWithParam<TVersionCase> {};

// Handshake accepted by the handler, greeting and echo, close with notification.
TEST_P(SslHandshake, AcceptedExchangeAndClose) {
  TTlsTestServer server({&Pki().Server, GetParam().ServerVersion, GetParam().ServerVersion});
  TClient c(server.Port(), "localhost");
  c.AcceptAll();
  ASSERT_TRUE(c.Pump.Handshake(Limit));
  EXPECT_TRUE(c.Engine.Active());
  EXPECT_EQ(c.Engine.NegotiatedVersion(), GetParam().Expected);
  EXPECT_EQ(c.Validations, 1);
  EXPECT_EQ(c.SeenSha1, TestDigestHex(Pki().Server.Cert, EVP_sha1()));
  ASSERT_EQ(c.Engine.ServerChain().size(), 1u);

  EXPECT_EQ(c.ReadSome(), "220 ready\r\n");
  c.Pump.Write("USER anonymous\r\n", Limit);
  EXPECT_EQ(c.ReadSome(), "USER anonymous\r\n");
  c.Pump.Close(true, Limit);
  EXPECT_FALSE(c.Engine.Active());
  c.Socket.CloseGracefully();

  const TTlsServerConnection seen = server.Connection(0);
  EXPECT_TRUE(seen.HandshakeOk);
  EXPECT_EQ(seen.Received, "USER anonymous\r\n");
  EXPECT_TRUE(seen.SawCloseNotify);
  EXPECT_EQ(seen.ServerName, "localhost");
}

INSTANTIATE_TEST_SUITE_P(Versions, SslHandshake,
                         ::testing::Values(TVersionCase{"TLS12", TLS1_2_VERSION, svTLS12},
                                           TVersionCase{"TLS13", TLS1_3_VERSION, svTLS13}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// The handler's answer decides; without a handler the handshake fails with the fixed text.
struct TRejectCase {
  const char* Name;
  bool AssignHandler;
  TKvSSLErrorKind Kind;
  const char* Text;  // exact error text, or null to skip
};

class SslRejected : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(SslRejected, HandshakeFailsWithClearError) {
  TTlsTestServer server({&Pki().Server});
  TClient c(server.Port());
  if (GetParam().AssignHandler) {
    c.Engine.OnCertificateValidate = [&](const TCvX509Certificate&, bool& validate) {
      ++c.Validations;
      validate = false;
    };
  }
  try {
    c.Pump.Handshake(Limit);
    FAIL() << "handshake succeeded";
  } catch (const ECvSSLError& e) {
    EXPECT_EQ(e.ErrorCode, GetParam().Kind);
    if (GetParam().Text) {
      EXPECT_STREQ(e.what(), GetParam().Text);
    }
  }
  EXPECT_TRUE(c.Engine.Failed());
  EXPECT_FALSE(c.Engine.Active());
  EXPECT_EQ(c.Validations, GetParam().AssignHandler ? 1 : 0);
  const TTlsServerConnection seen = server.Connection(0);
  EXPECT_FALSE(seen.HandshakeOk);  // the server got our alert
  EXPECT_NE(seen.Error.find("alert"), std::string::npos) << seen.Error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SslRejected,
    ::testing::Values(TRejectCase{"RejectedByHandler", true, seCertificateRejected,
                                  "The server certificate was not accepted"},
                      TRejectCase{"NoHandler", false, seNoValidationHandler,
                                  "Certificate validation handler is not assigned. Please handle the "
                                  "OnCertificateValidate event and implement proper certificate validation code "
                                  "there."}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// An exception of the handler (e.g. saving the accepted certificate failed) reaches the caller.
TEST(SslClient, HandlerExceptionPassesOn) {
  TTlsTestServer server({&Pki().Server});
  TClient c(server.Port());
  c.Engine.OnCertificateValidate = [](const TCvX509Certificate&, bool& validate) {
    validate = true;
    throw ECvCertificateError("Cannot write trusted.pfx", 28);
  };
  try {
    c.Pump.Handshake(Limit);
    FAIL() << "handshake succeeded";
  } catch (const ECvCertificateError& e) {
    EXPECT_EQ(e.ErrorCode, 28);
  }
  EXPECT_TRUE(c.Engine.Failed());
  EXPECT_FALSE(server.Connection(0).HandshakeOk);
}

// The data connection resumes the control connection's session, TLS 1.3 tickets included
// (they arrive after the handshake, with the first data read).
struct TResumeCase {
  const char* Name;
  int ServerVersion;
  bool ServerTickets;
  bool ClientTicketExtension;
};

class SslResumption : public ::testing::TestWithParam<TResumeCase> {};

TEST_P(SslResumption, SecondEngineResumesFirstSession) {
  const TResumeCase& p = GetParam();
  TTlsServerOptions options{&Pki().Server, p.ServerVersion, p.ServerVersion};
  options.Tickets = p.ServerTickets;
  TTlsTestServer server(options);

  TClient control(server.Port());
  control.AcceptAll();
  control.Engine.Extensions.SessionTicket = p.ClientTicketExtension;
  ASSERT_TRUE(control.Pump.Handshake(Limit));
  EXPECT_EQ(control.ReadSome(), "220 ready\r\n");
  ASSERT_TRUE(control.Engine.Session().Resumable());

  TClient data(server.Port());
  data.AcceptAll();
  data.Engine.Extensions.SessionTicket = p.ClientTicketExtension;
  data.Engine.ResumeSession(control.Engine.Session());
  ASSERT_TRUE(data.Pump.Handshake(Limit));
  EXPECT_TRUE(data.Engine.SessionReused());
  EXPECT_EQ(data.Validations, 0);  // no certificate in a resumed handshake
  EXPECT_EQ(data.ReadSome(), "220 ready\r\n");
  data.Pump.Close(true, Limit);
  data.Socket.CloseGracefully();

  // A third engine without the session makes a full handshake.
  TClient fresh(server.Port());
  fresh.AcceptAll();
  ASSERT_TRUE(fresh.Pump.Handshake(Limit));
  EXPECT_FALSE(fresh.Engine.SessionReused());
  fresh.Pump.Close(true, Limit);
  fresh.Socket.CloseGracefully();
  control.Pump.Close(true, Limit);
  control.Socket.CloseGracefully();

  const TTlsServerConnection seenControl = server.Connection(0);
  const TTlsServerConnection seenData = server.Connection(1);
  EXPECT_FALSE(seenControl.Reused);
  EXPECT_TRUE(seenData.Reused);
  EXPECT_EQ(seenData.Version, p.ServerVersion);
}

INSTANTIATE_TEST_SUITE_P(Cases, SslResumption,
                         ::testing::Values(TResumeCase{"TLS12Ticket", TLS1_2_VERSION, true, true},
                                           TResumeCase{"TLS12SessionId", TLS1_2_VERSION, false, false},
                                           TResumeCase{"TLS13Ticket", TLS1_3_VERSION, true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// A server that requires a client certificate gets the storage's certificate with its key.
class SslClientCertificate : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(SslClientCertificate, OfferedWhenRequired) {
  TTlsServerOptions options{&Pki().Server, GetParam().ServerVersion, GetParam().ServerVersion};
  options.RequireClientCertFrom = &Pki().Ca;
  TTlsTestServer server(options);

  TCvCertificateStorage clientCerts;
  clientCerts.Add(Pki().Client.Certificate(true));
  TClient with(server.Port());
  with.AcceptAll();
  with.Engine.ClientCertStorage = &clientCerts;
  ASSERT_TRUE(with.Pump.Handshake(Limit));
  EXPECT_EQ(with.ReadSome(), "220 ready\r\n");
  with.Pump.Close(true, Limit);
  with.Socket.CloseGracefully();
  EXPECT_EQ(server.Connection(0).ClientCertCN, "test client");

  // Without one the server refuses; with TLS 1.3 the refusal arrives after our handshake ended.
  TClient without(server.Port());
  without.AcceptAll();
  try {
    if (without.Pump.Handshake(Limit)) without.ReadSome();
    FAIL() << "server accepted a client without certificate";
  } catch (const ECvSSLError& e) {
    EXPECT_TRUE(e.ErrorCode == seHandshake || e.ErrorCode == seProtocol) << e.what();
  }
  EXPECT_FALSE(server.Connection(1).HandshakeOk);
}

INSTANTIATE_TEST_SUITE_P(Versions, SslClientCertificate,
                         ::testing::Values(TVersionCase{"TLS12", TLS1_2_VERSION, svTLS12},
                                           TVersionCase{"TLS13", TLS1_3_VERSION, svTLS13}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// Asking for obsolete versions never enables them: a TLS 1.1 server is refused.
TEST(SslClient, ObsoleteVersionsAndCompressionRefused) {
  TTlsTestServer server({&Pki().Server, TLS1_1_VERSION, TLS1_1_VERSION});
  TClient c(server.Port());
  c.AcceptAll();
  c.Engine.Versions = {svSSL3, svTLS1, svTLS11, svTLS12};
  c.Engine.CompressionAlgorithms = {0, 1};
  EXPECT_EQ(c.Engine.RefusedVersions(), (std::vector<TKvSSLVersion>{svSSL3, svTLS1, svTLS11}));
  EXPECT_TRUE(c.Engine.CompressionRefused());
  try {
    c.Pump.Handshake(Limit);
    FAIL() << "handshake with a TLS 1.1 server succeeded";
  } catch (const ECvSSLError& e) {
    EXPECT_EQ(e.ErrorCode, seHandshake);
    EXPECT_NE(std::string(e.what()).find("version"), std::string::npos) << e.what();
  }
  EXPECT_EQ(c.Validations, 0);
  EXPECT_FALSE(server.Connection(0).HandshakeOk);
}

TEST(SslClient, NoUsableVersion) {
  TCvSSLClient engine;
  engine.Versions = {};
  engine.Open();
  EXPECT_EQ(engine.ErrorKind(), seNoVersion);
  EXPECT_FALSE(engine.HasOutput());
}

// SNI carries a host name, never an IP literal.
TEST(SslClient, ServerNameOnlyForHostNames) {
  TTlsTestServer server({&Pki().Server});
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TClient c(server.Port(), host);
    c.AcceptAll();
    ASSERT_TRUE(c.Pump.Handshake(Limit));
    c.Pump.Close(true, Limit);
    c.Socket.CloseGracefully();
  }
  EXPECT_EQ(server.Connection(0).ServerName, "");
  EXPECT_EQ(server.Connection(1).ServerName, "localhost");
}

// Write before the handshake is a usage error; the peer's TCP close ends reads with 0.
TEST(SslClient, MisuseAndPeerClose) {
  TCvSSLClient idle;
  EXPECT_THROW(idle.Write("x", 1), ECvSSLError);

  TTlsTestServer server({&Pki().Server});
  TClient c(server.Port());
  c.AcceptAll();
  ASSERT_TRUE(c.Pump.Handshake(Limit));
  EXPECT_EQ(c.ReadSome(), "220 ready\r\n");
  c.Pump.Close(true, Limit);  // server answers with its own close notification
  char buf[16];
  EXPECT_EQ(c.Pump.Read(buf, sizeof buf, Limit), 0);
  EXPECT_TRUE(c.Engine.Closed());
  EXPECT_THROW(c.Engine.Write("x", 1), ECvSSLError);
}

}  // namespace
