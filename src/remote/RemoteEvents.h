#pragma once
// What a session tells its owner and asks of it while it works, as plain callbacks. They run on
// the thread that runs the session's call; an owner on another thread (a window) hands them over
// itself. Every member may stay empty: a session then logs nothing, refuses every unknown server
// and answers no prompt.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TCvX509Certificate;
class TCvSSHKey;

namespace qvremote {

enum class TRemoteLogKind {
  Command,  // what the client sends (a password is never in it: "PASS (not shown)")
  Reply,    // a server's reply or success message
  Failure,  // a server's failure reply (FTP 4xx, 5xx)
  Data,     // a text line of an FTP data connection (a listing)
  Step,     // what the client does and learns: connecting, a login method tried or refused, a banner
};

// The owner's answer to an unknown or changed server key or certificate.
struct TRemoteTrustAnswer {
  bool Accepted = false;  // go on with this server
  std::string Refusal;    // when refused, why, for the user ("" = a plain refusal)
};

// One keyboard-interactive question: the prompts and whether each answer may be shown.
struct TRemotePrompt {
  std::string Instruction;           // the server's text above the prompts
  std::vector<std::string> Prompts;  // one line per answer wanted
  std::vector<bool> Echo;            // per prompt: the answer may be shown as typed
};

struct TRemoteEvents {
  // A session log line. Server text comes as it arrived: the owner shows it as plain text.
  std::function<void(TRemoteLogKind kind, const std::string& line)> OnLog;
  // What the user must see even without the log: a client certificate that could not be loaded.
  std::function<void(const std::string& text)> OnNotice;
  // The server's TLS certificate (FTPS); empty = refused.
  std::function<TRemoteTrustAnswer(const std::string& host, int port, const TCvX509Certificate& certificate)>
      OnCertificate;
  // The server's SSH host key; empty = refused.
  std::function<TRemoteTrustAnswer(const std::string& host, int port, const TCvSSHKey& key)> OnHostKey;
  // The password of a login that began with keys only (TRemoteSettings::PasswordKnown false),
  // after the server refused the keys. ask false: only a password known already (another
  // connection of the same run asked for it); nullopt = none, the login fails.
  std::function<std::optional<std::string>(const std::string& prompt, bool ask)> OnPassword;
  // Keyboard-interactive answers; false = no answers (the method fails). Empty = the password
  // answers the one hidden prompt, as the transport does by itself.
  std::function<bool(const TRemotePrompt& prompt, std::vector<std::string>& answers)> OnPrompt;
  // Bytes moved by the running transfer since the previous call.
  std::function<void(std::int64_t bytes)> OnBytes;
  // The running transfer's position: total bytes (-1 = unknown) and bytes done so far.
  std::function<void(std::int64_t total, std::int64_t current)> OnProgress;
  // Set from any thread to stop the running transfer; it then fails as cancelled. Shared by every
  // session built with these events; the owner clears it when the operation has ended.
  std::shared_ptr<std::atomic<bool>> Cancel;
};

}  // namespace qvremote
