#pragma once
// Key-exchange methods (RFC 4253 8, RFC 4419 group exchange, RFC 5656 ECDH, RFC 8731
// curve25519, RFC 8268 more MODP groups) and the key derivation of RFC 4253 7.2. Each method is a
// small exchange: Start gives our first message, Handle takes the server's messages until the
// reply with the host key and signature; then the exchange hash H and the shared secret K are
// known. No I/O here; the client sends what Start and Handle return.

#include "transport/ssh/CvSSHBuffer.h"

#include <memory>
#include <string>

// What the exchange hash covers besides the method's own values.
struct TKvSSHKexContext {
  std::string ClientIdent;  // V_C without line ending
  std::string ServerIdent;  // V_S without line ending
  TKvBytes ClientKexInit;   // I_C, payload of our KEXINIT
  TKvBytes ServerKexInit;   // I_S, payload of the server's KEXINIT
};

class TCvSSHKexMethod {
public:
  virtual ~TCvSSHKexMethod() = default;
  // Our first key-exchange message (payload).
  virtual TKvSecureBytes Start() = 0;
  // Handles a server message of type 30..49. Returns true when the exchange is complete; reply
  // receives a payload to send when it is not empty. Throws ECvSSHError on bad values.
  virtual bool Handle(uint8_t type, TCvSSHReader& r, TKvSecureBytes& reply) = 0;
  // Whether the type is the one this method expects now.
  virtual bool Expects(uint8_t type) const = 0;

  // Results, valid once Handle returned true.
  const TKvBytes& HostKeyBlob() const { return FHostKey; }
  const TKvBytes& Signature() const { return FSignature; }
  const TKvSecureBytes& SharedSecret() const { return FK; }  // K as an mpint encoding
  const TKvBytes& ExchangeHash() const { return FH; }
  const std::string& HashName() const { return FHash; }

protected:
  TCvSSHKexMethod(const TKvSSHKexContext& ctx, std::string hash) : FCtx(ctx), FHash(std::move(hash)) {}
  // Writes V_C, V_S, I_C, I_S, K_S; the caller adds the method's values and K.
  void HashPrefix(TCvSSHWriter& w) const;
  void FinishHash(const TCvSSHWriter& w);

  TKvSSHKexContext FCtx;  // identification lines and KEXINIT payloads
  std::string FHash;      // hash name for H and key derivation
  TKvBytes FHostKey;      // K_S
  TKvBytes FSignature;    // signature of H
  TKvSecureBytes FK;      // shared secret as mpint
  TKvBytes FH;            // exchange hash
};

bool SSHKexAvailable(const std::string& name);
std::unique_ptr<TCvSSHKexMethod> MakeKexMethod(const std::string& name, const TKvSSHKexContext& ctx);

// RFC 4253 7.2: HASH(K || H || letter || session_id), extended with HASH(K || H || K1 ...) to size.
TKvSecureBytes SSHDeriveKey(const std::string& hash, const TKvSecureBytes& kMpint, const TKvBytes& h, char letter,
                            const TKvBytes& sessionId, std::size_t size);
