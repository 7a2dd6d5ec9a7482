// User authentication (RFC 4252, RFC 4256 keyboard-interactive) of TCvSSHClient.
#include "transport/ssh/CvSSHClient.h"
#include "transport/ssh/CvSSHMessages.h"

#include <algorithm>

namespace {
// Methods the client cannot carry out (no GSS mechanism, no agent, no host-based keys); they
// count as dropped from the start.
constexpr uint32_t kUnsupportedAuth = SSH_AUTH_TYPE_GSSAPI_KEYEX | SSH_AUTH_TYPE_GSSAPI_WITH_MIC |
                                      SSH_AUTH_TYPE_PUBLICKEY_AGENT | SSH_AUTH_TYPE_HOSTBASED;
constexpr uint32_t kMaxPrompts = 64;
}  // namespace

// Resets all per-login progress and sends the "none" request, whose USERAUTH_FAILURE answer lists
// the methods the server accepts. Re-running it starts every method over, including the KeyStorage
// and agent key positions.
void TCvSSHClient::StartAuthentication() {
  FAuthStarted = false;
  FAuthCurrent = 0;
  // Without an Agent all four unsupported bits start dropped; with one, the agent method stays
  // eligible while GSSAPI and host-based stay dropped.
  FAuthDropped = Agent ? kUnsupportedAuth & ~SSH_AUTH_TYPE_PUBLICKEY_AGENT : kUnsupportedAuth;
  FAuthFailures = 0;
  FKeyIndex = 0;
  FAgentKeys.clear();
  FAgentAsked = false;
  FAgentIndex = 0;
  SetState(TKvSSHState::ssAuthentication);
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_USERAUTH_REQUEST);
  w.PutString(Username);
  w.PutString("ssh-connection");
  w.PutString("none");
  SendPayload(w.Data());
}

// The first FAILURE answers "none" and only announces the methods; each later one counts against
// FAuthCurrent. In both cases the next method is chosen from the list in this message, so a server
// may narrow it as the login goes on.
void TCvSSHClient::HandleUserAuthFailure(uint8_t, TCvSSHReader& r) {
  std::vector<std::string> methods = r.GetNameList();
  const bool partial = r.GetBool();
  const uint32_t listed = SSHAuthBitsOf(methods);
  if (!FAuthStarted) {
    FAuthStarted = true;
    if (OnAuthenticationStart) OnAuthenticationStart(listed);
  } else if (FAuthCurrent != 0) {
    const uint32_t cur = FAuthCurrent;
    if (!partial && OnAuthenticationFailed) OnAuthenticationFailed(cur);
    // A partial success counts too: a server that answers it for ever cannot keep the login going.
    if ((cur == SSH_AUTH_TYPE_PASSWORD || cur == SSH_AUTH_TYPE_KEYBOARD) && ++FAuthFailures >= AuthAttempts) {
      FAuthDropped |= cur;
      FAuthFailures = 0;
    }
  }
  TryNextAuthMethod(listed);
}

// Loops until one request is sent. A method that has nothing to send is added to FAuthDropped
// before the next pick, and a pick of 0 ends the connection.
void TCvSSHClient::TryNextAuthMethod(uint32_t listed) {
  for (;;) {
    const uint32_t m = SSHNextAuthMethod(SSHAuthOrder, AuthenticationTypes, FAuthDropped, listed, AuthTypePriorities);
    if (m == 0) Fatal(SSH_ERR_NO_AUTH_METHODS);
    // Switching between password and keyboard starts the new method's failure count at zero.
    if (m != FAuthCurrent && (m == SSH_AUTH_TYPE_PASSWORD || m == SSH_AUTH_TYPE_KEYBOARD)) FAuthFailures = 0;
    switch (m) {
      case SSH_AUTH_TYPE_PUBLICKEY:
        if (SendPublicKeyAttempt()) return;
        FAuthDropped |= SSH_AUTH_TYPE_PUBLICKEY;
        continue;
      case SSH_AUTH_TYPE_PUBLICKEY_AGENT:
        if (SendAgentAttempt()) return;
        FAuthDropped |= SSH_AUTH_TYPE_PUBLICKEY_AGENT;
        continue;
      case SSH_AUTH_TYPE_PASSWORD: SendPasswordAttempt(); return;
      case SSH_AUTH_TYPE_KEYBOARD: SendKeyboardAttempt(); return;
      default: FAuthDropped |= m; continue;
    }
  }
}

// Prefers rsa-sha2-512, then rsa-sha2-256. With no "server-sig-algs" received, FServerSigAlgs is
// empty and "ssh-rsa" is used.
std::string TCvSSHClient::RsaSignatureAlgorithm() const {
  // RFC 8332 3.3: use rsa-sha2-* only when the server's "server-sig-algs" lists it.
  for (const char* alg : {"rsa-sha2-512", "rsa-sha2-256"})
    if (std::find(FServerSigAlgs.begin(), FServerSigAlgs.end(), alg) != FServerSigAlgs.end()) return alg;
  return "ssh-rsa";
}

// FKeyIndex advances before the attempt, so each stored key is offered at most once per login.
// Keys without a private part are skipped, and false means the storage is used up.
bool TCvSSHClient::SendPublicKeyAttempt() {
  while (KeyStorage && FKeyIndex < KeyStorage->Count()) {
    const TCvSSHKey& key = KeyStorage->Key(FKeyIndex++);
    if (!key.HasPrivate()) continue;
    // The lambda holds key by reference; that is sound because SendKeyRequest calls it before
    // returning.
    SendKeyRequest(SSH_AUTH_TYPE_PUBLICKEY, key, [&key](const std::string& alg, const uint8_t* data, std::size_t size) {
      return key.Sign(alg, data, size);
    });
    return true;
  }
  return false;
}

// Identities are fetched once per login; an agent that fails to list them leaves an empty list,
// and the method is dropped.
bool TCvSSHClient::SendAgentAttempt() {
  if (!Agent) return false;
  if (!FAgentAsked) {
    FAgentAsked = true;
    try {
      FAgentKeys = Agent->Identities();
    } catch (const ECorvaneError& e) {
      // An agent that cannot be reached is a method that has nothing to offer.
      Debug(std::string("agent: ") + e.what());
      FAgentKeys.clear();
    }
  }
  while (FAgentIndex < FAgentKeys.size()) {
    const TCvSSHKey& key = FAgentKeys[FAgentIndex++];
    if (KeyStorage && KeyStorage->Contains(key.Blob())) continue;  // offered already
    // A throwing signer leaves before SendPayload and before FAuthCurrent changes, so nothing is
    // sent and the next agent key is tried.
    try {
      SendKeyRequest(SSH_AUTH_TYPE_PUBLICKEY_AGENT, key,
                     [this, &key](const std::string& alg, const uint8_t* data, std::size_t size) {
                       return Agent->Sign(key, alg, data, size);
                     });
      return true;
    } catch (const ECorvaneError& e) {
      // The agent refused or failed this key (locked, confirmation declined): try the next one.
      Debug(std::string("agent: ") + e.what());
    }
  }
  return false;
}

void TCvSSHClient::SendKeyRequest(
    uint32_t method, const TCvSSHKey& key,
    const std::function<TKvBytes(const std::string&, const uint8_t*, std::size_t)>& sign) {
  // An "ssh-rsa" key may sign as rsa-sha2-*; the same name goes into the request and the
  // signature.
  const std::string alg = key.KeyType() == "ssh-rsa" ? RsaSignatureAlgorithm() : key.KeyType();
  // RFC 4252 7: the signature covers the session identifier and the request.
  TCvSSHWriter req;
  req.PutByte(SSH_MSG_USERAUTH_REQUEST);
  req.PutString(Username);
  req.PutString("ssh-connection");
  req.PutString("publickey");
  req.PutBool(true);
  req.PutString(alg);
  req.PutBlob(key.Blob());
  // Signed data: the session id as a string, then the request bytes written so far, without the
  // signature.
  TCvSSHWriter signedData;
  signedData.PutBlob(FSessionId);
  signedData.PutRaw(req.Data().data(), req.Size());
  TKvBytes sig = sign(alg, signedData.Data().data(), signedData.Size());
  req.PutBlob(sig);
  FAuthCurrent = method;
  // The dispatch table is re-armed once FAuthCurrent names the method in flight.
  ArmFor(FState);
  if (OnAuthenticationAttempt) OnAuthenticationAttempt(method, key.FingerprintSHA256());
  SendPayload(req.Data());
}

void TCvSSHClient::SendPasswordAttempt() {
  FAuthCurrent = SSH_AUTH_TYPE_PASSWORD;
  ArmFor(FState);
  if (OnAuthenticationAttempt) OnAuthenticationAttempt(SSH_AUTH_TYPE_PASSWORD, "");
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_USERAUTH_REQUEST);
  w.PutString(Username);
  w.PutString("ssh-connection");
  w.PutString("password");
  // FALSE: this is a login, not a password change.
  w.PutBool(false);
  w.PutString(Password.data(), Password.size());
  SendPayload(w.Data());
}

void TCvSSHClient::SendKeyboardAttempt() {
  FAuthCurrent = SSH_AUTH_TYPE_KEYBOARD;
  ArmFor(FState);
  if (OnAuthenticationAttempt) OnAuthenticationAttempt(SSH_AUTH_TYPE_KEYBOARD, "");
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_USERAUTH_REQUEST);
  w.PutString(Username);
  w.PutString("ssh-connection");
  w.PutString("keyboard-interactive");
  w.PutString("");  // language tag
  w.PutString("");  // submethods
  SendPayload(w.Data());
}

// The reply always holds exactly n answers, whatever the handler returned. More than kMaxPrompts
// prompts end the connection before any vector grows.
void TCvSSHClient::HandleUserAuthInfoRequest(uint8_t, TCvSSHReader& r) {
  r.GetString();  // name
  r.GetString();  // instruction
  r.GetString();  // language tag
  const uint32_t n = r.GetUInt32();
  if (n > kMaxPrompts) Fatal(SSH_ERR_INVALID_PACKET, "too many prompts");
  std::vector<std::string> prompts;
  std::vector<bool> echo;
  for (uint32_t i = 0; i < n; ++i) {
    prompts.emplace_back(r.GetString().Str());
    echo.push_back(r.GetBool());
  }
  std::vector<std::string> responses;
  if (OnAuthenticationKeyboard) OnAuthenticationKeyboard(prompts, echo, responses);
  TCvSSHWriter w;
  w.PutByte(SSH_MSG_USERAUTH_INFO_RESPONSE);
  w.PutUInt32(n);
  for (uint32_t i = 0; i < n; ++i) {
    // A lone prompt that the handler left unanswered gets Password. For example, with n=1 and no
    // handler the password is sent; with n=2 and one response, the second answer is "".
    if (n == 1 && responses.empty()) w.PutString(Password.data(), Password.size());
    else if (i < responses.size()) w.PutString(responses[i]);
    else w.PutString("");
  }
  // The handler's answers are wiped once copied into the message.
  for (auto& s : responses) OPENSSL_cleanse(s.data(), s.size());
  SendPayload(w.Data());
}

void TCvSSHClient::HandleUserAuthSuccess(uint8_t, TCvSSHReader& r) {
  r.ExpectEnd();
  FAuthCurrent = 0;
  SetState(TKvSSHState::ssActive);
  // "zlib@openssh.com" starts right after authentication, in both directions.
  if (FDelayedCompressionCS && !FEncoder.Compressing())
    FEncoder.SetCompressor(std::make_unique<TCvSSHCompressor>(CompressionLevel));
  if (FDelayedCompressionSC && !FDecoder.Decompressing())
    FDecoder.SetDecompressor(std::make_unique<TCvSSHDecompressor>(kSSHMaxPayload));
  FDelayedCompressionCS = FDelayedCompressionSC = false;
  if (OnAuthenticationSuccess) OnAuthenticationSuccess();
}

void TCvSSHClient::HandleUserAuthBanner(uint8_t, TCvSSHReader& r) {
  std::string text(r.GetString().Str());
  std::string lang(r.GetString().Str());
  if (OnBanner) OnBanner(text, lang);
}
