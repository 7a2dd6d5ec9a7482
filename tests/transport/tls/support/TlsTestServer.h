#pragma once
// An OpenSSL TLS server on a loopback port, in threads of the test process. Each connection gets
// a thread of its own (a data connection opens while the control connection is still open); all
// share one SSL_CTX so sessions can be resumed. Per connection: handshake, send the greeting, echo
// every read back until the client closes, and record what it saw, indexed in accept order.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "TlsTestPki.h"
#include "transport/CvSocket.h"

struct TTlsServerOptions {
  const TTestCert* Identity = nullptr;  // certificate and key the server presents (required)
  int MinVersion = TLS1_2_VERSION;
  int MaxVersion = TLS1_3_VERSION;
  bool Tickets = true;                               // stateless tickets; false = session-id cache (1.2)
  const TTestCert* RequireClientCertFrom = nullptr;  // CA that must have issued a client certificate
  std::string Greeting = "220 ready\r\n";
};

struct TTlsServerConnection {
  bool HandshakeOk = false;
  bool Reused = false;
  int Version = 0;
  std::string ServerName;       // SNI the client sent, "" when none
  std::string ClientCertCN;     // CN of the client's certificate, "" when none
  std::string Error;            // OpenSSL's text when the handshake or a read failed
  std::string Received;         // application bytes received
  bool SawCloseNotify = false;  // the client closed with a close notification
};

class TTlsTestServer {
public:
  explicit TTlsTestServer(const TTlsServerOptions& options);
  ~TTlsTestServer();

  std::uint16_t Port() const { return FPort; }
  // Waits until connection `index` (0-based) is finished and returns what the server saw.
  TTlsServerConnection Connection(std::size_t index);

private:
  void Run();
  TTlsServerConnection Serve(int fd);

  TTlsServerOptions FOptions;
  SSL_CTX* FCtx = nullptr;
  TCvSocket FListener;
  std::uint16_t FPort = 0;
  bool FStop = false;  // guarded by FMutex
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TTlsServerConnection> FDone;  // by accept order; guarded by FMutex
  std::vector<bool> FFinished;              // FDone[i] is final; guarded by FMutex
  std::vector<std::thread> FWorkers;        // one per connection, joined by the destructor
  std::thread FThread;
};
