#pragma once
// What a run logs in with besides the password: SSH private keys (-i and the profile's key), the
// SSH agent, the OpenSSH known_hosts file, compression, and an FTPS profile's client certificate.
// As OpenSSH does, keys named with -i are tried first, then the agent's; the profile's key is
// used as the desktop program's SFTP tab uses it (its pass phrase from the profile, and a key that
// cannot be loaded leaves public-key login off, with a warning here).

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/lib/CliArgs.h"
#include "cli/lib/CliRemote.h"

class TCvSSHKey;

namespace qvcli {

// Whether a private key file's text is protected by a pass phrase (OpenSSH, PEM, PKCS #8, PPK).
bool KeyTextEncrypted(const std::string& text);

// Loads a private key file. An encrypted file takes passphrase when given, else
// $QVT_KEY_PASSPHRASE, else a prompt on the terminal without echo. Throws ECliError (Usage) that
// names the file and the reason.
TCvSSHKey LoadPrivateKeyFile(const std::string& path, const std::optional<std::string>& passphrase = std::nullopt);

// Fills the login material of c for a run: the keys (-i, then the profile's key the settings
// name), the agent (unless --no-agent or without $SSH_AUTH_SOCK), the known_hosts file
// ($HOME/.ssh/known_hosts unless --no-known-hosts), -C. warn receives what is left out and why.
// Throws ECliError for an unusable -i file.
void ResolveLoginMaterial(const TCliOptions& o, TCliConnection& c, const std::function<void(const std::string&)>& warn);

// Whether an SFTP login can go without a password: keys or agent keys are on offer.
bool HasKeyLogin(const TCliConnection& c);

// The password of a run that started with keys only: asked for on the terminal when the server
// refused the keys, once for all connections of the run (as ssh asks after its keys).
struct TCliLatePassword {
  // The password asked for earlier, if any.
  std::optional<std::string> Known();
  // The password, asking on the terminal the first time; nullopt without a terminal.
  std::optional<std::string> Get(const std::string& prompt);

private:
  std::mutex FLock;
  bool FAsked = false;                // the prompt was shown (or could not be)
  std::optional<std::string> FValue;  // what was typed
};

}  // namespace qvcli
