#pragma once
// Keys held outside the client: the signer interface the transport asks during "publickey"
// authentication, and its implementation over an SSH authentication agent (the agent protocol of
// OpenSSH's PROTOCOL.agent, draft-miller-ssh-agent) on a Unix-domain socket, normally
// $SSH_AUTH_SOCK.
//
//   client -> agent   uint32 length, byte SSH_AGENTC_REQUEST_IDENTITIES
//   agent  -> client  uint32 length, byte SSH_AGENT_IDENTITIES_ANSWER, uint32 n, n x (string blob, string comment)
//   client -> agent   byte SSH_AGENTC_SIGN_REQUEST, string blob, string data, uint32 flags
//   agent  -> client  byte SSH_AGENT_SIGN_RESPONSE, string signature   | byte SSH_AGENT_FAILURE
//
// RSA keys are signed with the flag for "rsa-sha2-256" or "rsa-sha2-512"; a reply whose
// signature carries another algorithm than the one asked for is refused. Every reply is bounded
// (length, key count) and every wait has a deadline: the agent is outside input.

#include "transport/ssh/CvSSHBuffer.h"
#include "transport/ssh/CvSSHKeys.h"

#include <functional>
#include <string>
#include <vector>

// Agent message numbers and sign flags.
enum : uint8_t {
  SSH_AGENT_FAILURE = 5,
  SSH_AGENTC_REQUEST_IDENTITIES = 11,
  SSH_AGENT_IDENTITIES_ANSWER = 12,
  SSH_AGENTC_SIGN_REQUEST = 13,
  SSH_AGENT_SIGN_RESPONSE = 14,
};
enum : uint32_t { SSH_AGENT_RSA_SHA2_256 = 2, SSH_AGENT_RSA_SHA2_512 = 4 };

// Keys whose private part lives elsewhere. The transport asks Identities() once per
// authentication and Sign() per attempt; both may throw ECvSSHError, which skips the key.
class TCvSSHExternalSigner {
public:
  virtual ~TCvSSHExternalSigner() = default;
  // Public keys on offer, in the holder's order (comments set).
  virtual std::vector<TCvSSHKey> Identities() = 0;
  // Signature blob ("string alg, string sig") over data with sigAlg.
  virtual TKvBytes Sign(const TCvSSHKey& key, const std::string& sigAlg, const uint8_t* data, std::size_t size) = 0;
};

class TCvSSHAgentClient : public TCvSSHExternalSigner {
public:
  // socketPath: the agent's socket; empty = $SSH_AUTH_SOCK.
  explicit TCvSSHAgentClient(std::string socketPath = {});

  // Whether a socket path is known (the variable is set); says nothing about the agent itself.
  bool Configured() const { return !FPath.empty(); }
  const std::string& SocketPath() const { return FPath; }
  int TimeoutMs = 30000;  // per request; an agent that asks its user to confirm takes a while

  std::vector<TCvSSHKey> Identities() override;
  TKvBytes Sign(const TCvSSHKey& key, const std::string& sigAlg, const uint8_t* data, std::size_t size) override;

  // Message bodies and reply parsing, without the socket (for tests and fuzzing).
  static TKvBytes IdentitiesRequest();
  static std::vector<TCvSSHKey> ParseIdentitiesAnswer(const uint8_t* body, std::size_t size);
  static TKvBytes SignRequest(const TCvSSHKey& key, const std::string& sigAlg, const uint8_t* data, std::size_t size);
  // The signature blob of a SIGN_RESPONSE; throws unless it carries sigAlg.
  static TKvBytes ParseSignResponse(const uint8_t* body, std::size_t size, const std::string& sigAlg);

  static constexpr std::size_t kMaxReply = 256 * 1024;  // longest agent reply accepted
  static constexpr uint32_t kMaxKeys = 2048;            // most identities accepted in one answer

private:
  // One request and its reply body (type byte first).
  TKvBytes Transact(const TKvBytes& body);

  std::string FPath;  // Unix socket path
};
