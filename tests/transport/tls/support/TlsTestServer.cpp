/*
 * Runs a loopback TLS echo server for tests. The constructor builds one SSL_CTX from the options,
 * starts listening and launches Run. Run accepts connections and starts one worker per connection
 * to execute Serve. Workers store their results by accept index under FMutex and notify FChanged,
 * which is what Connection waits on. The destructor sets FStop; Run then joins every worker before
 * the context is freed.
 */
#include "TlsTestServer.h"

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>

namespace {

// Drains this thread's OpenSSL error queue into one "; "-separated string, so later failures do
// not pick up stale entries.
std::string Errors() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

}  // namespace

TTlsTestServer::TTlsTestServer(const TTlsServerOptions& options) : FOptions(options) {
  FCtx = SSL_CTX_new(TLS_server_method());
  if (!FCtx || !options.Identity) throw std::runtime_error("test server: context");
  if (options.MinVersion < TLS1_2_VERSION) {
    // Obsolete versions only exist at security level 0 in OpenSSL 3.
    SSL_CTX_set_security_level(FCtx, 0);
    SSL_CTX_set_cipher_list(FCtx, "DEFAULT:@SECLEVEL=0");
  }
  SSL_CTX_set_min_proto_version(FCtx, options.MinVersion);
  SSL_CTX_set_max_proto_version(FCtx, options.MaxVersion);
  // With tickets off, resumption falls back to the context's session-id cache.
  if (!options.Tickets) SSL_CTX_set_options(FCtx, SSL_OP_NO_TICKET);
  static const unsigned char sessionContext[] = "qv-tls-test";
  // The length leaves out the terminating NUL, giving 11 bytes. A session id context is needed for
  // resumption when peer verification is on.
  SSL_CTX_set_session_id_context(FCtx, sessionContext, sizeof sessionContext - 1);
  if (SSL_CTX_use_certificate(FCtx, options.Identity->Cert) != 1 ||
      SSL_CTX_use_PrivateKey(FCtx, options.Identity->Key) != 1) {
    throw std::runtime_error("test server: identity " + Errors());
  }
  if (options.RequireClientCertFrom) {
    // Only certificates issued by this CA can verify; a handshake without a client certificate
    // fails.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(FCtx), options.RequireClientCertFrom->Cert);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  FListener.Listen("127.0.0.1");
  FPort = FListener.LocalPort();
  // The thread starts last, so FCtx, the listener and FPort are ready before Run uses them.
  FThread = std::thread([this] { Run(); });
}

TTlsTestServer::~TTlsTestServer() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FThread.join();
  SSL_CTX_free(FCtx);
  ERR_clear_error();
}

void TTlsTestServer::Run() {
  for (;;) {
    {
      std::lock_guard lock(FMutex);
      if (FStop) break;
    }
    std::unique_ptr<TCvSocket> s = FListener.Accept(50);
    // A null result just loops back to re-check FStop.
    if (!s) continue;
    // Take the descriptor over in blocking mode, with a receive limit so a silent client cannot hang us.
    const int fd = dup(s->Handle());
    s->Close();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t index;
    {
      std::lock_guard lock(FMutex);
      // The slot is reserved under the lock before the worker starts, so indices follow accept
      // order even when workers finish out of order.
      index = FDone.size();
      FDone.emplace_back();
      FFinished.push_back(false);
    }
    FWorkers.emplace_back([this, fd, index] {
      TTlsServerConnection done = Serve(fd);
      ::close(fd);
      // Clears whatever errors this worker thread left in its own queue.
      ERR_clear_error();
      std::lock_guard lock(FMutex);
      FDone[index] = std::move(done);
      FFinished[index] = true;
      FChanged.notify_all();
    });
  }
  for (auto& w : FWorkers) w.join();
}

// On a failed handshake, only Error is filled and HandshakeOk stays false. Otherwise the greeting
// is sent and each read is echoed back. A close notify is answered with our own shutdown; an SSL
// error records its text; any other end, such as the receive timeout, stops without a note.
TTlsServerConnection TTlsTestServer::Serve(int fd) {
  TTlsServerConnection c;
  SSL* ssl = SSL_new(FCtx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    c.Error = Errors();
    SSL_free(ssl);
    return c;
  }
  c.HandshakeOk = true;
  c.Reused = SSL_session_reused(ssl) == 1;
  c.Version = SSL_version(ssl);
  if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) c.ServerName = sni;
  if (X509* peer = SSL_get1_peer_certificate(ssl)) {
    char cn[256] = {};
    // Text longer than 255 bytes is truncated to fit cn.
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
    c.ClientCertCN = cn;
    X509_free(peer);
  }
  SSL_write(ssl, FOptions.Greeting.data(), static_cast<int>(FOptions.Greeting.size()));
  char buf[16384];
  for (;;) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      c.Received.append(buf, static_cast<size_t>(n));
      SSL_write(ssl, buf, n);
      continue;
    }
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) {
      c.SawCloseNotify = true;
      SSL_shutdown(ssl);
    } else if (e == SSL_ERROR_SSL) {
      c.Error = Errors();
    }
    break;
  }
  SSL_free(ssl);
  return c;
}

TTlsServerConnection TTlsTestServer::Connection(std::size_t index) {
  std::unique_lock lock(FMutex);
  if (!FChanged.wait_for(lock, std::chrono::seconds(30),
                         [&] { return FFinished.size() > index && FFinished[index]; })) {
    throw std::runtime_error("test server: connection never finished");
  }
  return FDone[index];
}
