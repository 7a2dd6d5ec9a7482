/*
 * Talks to an SSH authentication agent over a Unix-domain socket. Identities and Sign each build a
 * request body with the static builders, send it through Transact, and pass the reply body to the
 * matching static parser, so parsing can be exercised without a socket. Transact opens a fresh
 * connection for every request and writes the framed request. It then reads a 4-byte big-endian
 * length and that many bytes, under one deadline of TimeoutMs shared by sending and receiving.
 * Every failure is raised through ThrowSSH with SSH_ERR_INVALID_PACKET, whether it comes from the
 * socket, a time-out, or a refused or malformed reply.
 */
#include "transport/ssh/CvSSHAgent.h"

#include "transport/ssh/CvSSHError.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Every agent failure gets the same error code; only the text, prefixed with "SSH agent: ", tells
// the failures apart.
[[noreturn]] void AgentFail(const std::string& what) { ThrowSSH(SSH_ERR_INVALID_PACKET, "SSH agent: " + what); }

// Closes the descriptor on every way out.
struct TFd {
  // -1 means no descriptor is owned, so the destructor closes nothing when socket() failed.
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Waits for events on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // The remaining time is recomputed on each pass, so a poll interrupted by a signal and retried
  // never waits past the original deadline.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left.count()));
    // A positive count also covers error or hang-up conditions; the following send or recv then
    // reports the actual failure.
    if (n > 0) return true;
    if (n == 0) return false;
    // Any poll error other than EINTR is reported as false, which callers treat like a time-out.
    if (errno != EINTR) return false;
  }
}

}  // namespace

// If both the argument and SSH_AUTH_SOCK are empty, FPath stays empty: Configured() returns false
// and Transact throws.
TCvSSHAgentClient::TCvSSHAgentClient(std::string socketPath) : FPath(std::move(socketPath)) {
  if (FPath.empty())
    if (const char* env = std::getenv("SSH_AUTH_SOCK")) FPath = env;
}

// The identities request body is only its type byte; Transact adds the length framing.
TKvBytes TCvSSHAgentClient::IdentitiesRequest() { return TKvBytes{SSH_AGENTC_REQUEST_IDENTITIES}; }

std::vector<TCvSSHKey> TCvSSHAgentClient::ParseIdentitiesAnswer(const uint8_t* body, std::size_t size) {
  TCvSSHReader r(body, size);
  const uint8_t type = r.GetByte();
  if (type == SSH_AGENT_FAILURE) AgentFail("request refused");
  if (type != SSH_AGENT_IDENTITIES_ANSWER) AgentFail("unexpected reply " + std::to_string(type));
  const uint32_t n = r.GetUInt32();
  // The count is checked before the loop, so a claimed huge count fails at once instead of looping
  // over a short buffer.
  if (n > kMaxKeys) AgentFail("too many keys");
  std::vector<TCvSSHKey> keys;
  for (uint32_t i = 0; i < n; ++i) {
    TKvByteView blob = r.GetString();
    TKvByteView comment = r.GetString();
    try {
      TCvSSHKey k = TCvSSHKey::FromBlob(blob.Data, blob.Size);
      k.SetComment(std::string(comment.Str()));
      keys.push_back(std::move(k));
    } catch (const ECvSSHError&) {
      // A key type this build cannot use (certificates, security keys) is left out.
    }
  }
  // Trailing bytes after the last key make the whole answer fail, even if every key parsed.
  r.ExpectEnd();
  return keys;
}

TKvBytes TCvSSHAgentClient::SignRequest(const TCvSSHKey& key, const std::string& sigAlg, const uint8_t* data,
                                        std::size_t size) {
  uint32_t flags = 0;
  // Only the two RSA SHA-2 names set a flag; every other algorithm is requested with flags 0.
  if (sigAlg == "rsa-sha2-256") flags = SSH_AGENT_RSA_SHA2_256;
  else if (sigAlg == "rsa-sha2-512") flags = SSH_AGENT_RSA_SHA2_512;
  TCvSSHWriter w;
  w.PutByte(SSH_AGENTC_SIGN_REQUEST);
  w.PutBlob(key.Blob());
  w.PutString(data, size);
  w.PutUInt32(flags);
  return TKvBytes(w.Data().begin(), w.Data().end());
}

TKvBytes TCvSSHAgentClient::ParseSignResponse(const uint8_t* body, std::size_t size, const std::string& sigAlg) {
  TCvSSHReader r(body, size);
  const uint8_t type = r.GetByte();
  if (type == SSH_AGENT_FAILURE) AgentFail("signing refused");
  if (type != SSH_AGENT_SIGN_RESPONSE) AgentFail("unexpected reply " + std::to_string(type));
  TKvByteView sig = r.GetString();
  r.ExpectEnd();
  // The signature blob is parsed a second time as "string alg, string sig" only to read and check
  // its algorithm name.
  TCvSSHReader s(sig.Data, sig.Size);
  const std::string alg(s.GetString().Str());
  s.GetString();
  s.ExpectEnd();
  // An agent that ignores the flags answers "ssh-rsa", which a server may refuse or, worse, we
  // would send under a name that does not match it.
  if (alg != sigAlg) AgentFail("signature is " + alg + ", asked for " + sigAlg);
  // The whole blob is returned, including its algorithm name and not just the raw signature.
  return sig.Bytes();
}

TKvBytes TCvSSHAgentClient::Transact(const TKvBytes& body) {
  if (FPath.empty()) AgentFail("SSH_AUTH_SOCK is not set");
  TFd s;
  s.Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.Fd < 0) AgentFail(std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be strictly shorter than sun_path, so the zeroed structure keeps a terminating
  // NUL after the copied bytes.
  if (FPath.size() >= sizeof addr.sun_path) AgentFail("socket path too long");
  std::memcpy(addr.sun_path, FPath.data(), FPath.size());
  if (::connect(s.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    AgentFail("cannot connect to " + FPath + ": " + std::strerror(errno));
  // One deadline covers the whole exchange; a slow send leaves less time for the reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  TCvSSHWriter w;
  w.PutBlob(body);
  std::size_t sent = 0;
  while (sent < w.Size()) {
    if (!WaitFor(s.Fd, POLLOUT, deadline)) AgentFail("time-out while sending");
    // MSG_NOSIGNAL makes a write to a closed agent socket fail with an error instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(s.Fd, w.Data().data() + sent, w.Size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) AgentFail(std::string("send: ") + std::strerror(errno));
    sent += std::size_t(n);
  }
  auto readExact = [&](uint8_t* out, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
      if (!WaitFor(s.Fd, POLLIN, deadline)) AgentFail("time-out waiting for the reply");
      const ssize_t n = ::recv(s.Fd, out + got, want - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) AgentFail("the agent closed the connection");
      if (n < 0) AgentFail(std::string("receive: ") + std::strerror(errno));
      got += std::size_t(n);
    }
  };
  uint8_t len[4];
  readExact(len, 4);
  // Big-endian length: bytes 00 00 01 05 give 261.
  const uint32_t n = (uint32_t(len[0]) << 24) | (uint32_t(len[1]) << 16) | (uint32_t(len[2]) << 8) | len[3];
  // Zero or anything above kMaxReply (256 KiB) is refused before the buffer is allocated.
  if (n == 0 || n > kMaxReply) AgentFail("reply length " + std::to_string(n));
  TKvBytes reply(n);
  readExact(reply.data(), n);
  return reply;
}

std::vector<TCvSSHKey> TCvSSHAgentClient::Identities() {
  const TKvBytes reply = Transact(IdentitiesRequest());
  return ParseIdentitiesAnswer(reply.data(), reply.size());
}

TKvBytes TCvSSHAgentClient::Sign(const TCvSSHKey& key, const std::string& sigAlg, const uint8_t* data,
                                 std::size_t size) {
  const TKvBytes reply = Transact(SignRequest(key, sigAlg, data, size));
  return ParseSignResponse(reply.data(), reply.size(), sigAlg);
}
