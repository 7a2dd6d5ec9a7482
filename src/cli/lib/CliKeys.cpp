/*
 * Turns command-line options and a profile's settings into SSH login material. Key files are read
 * with a type and size check and parsed first without a pass phrase. They are parsed again with
 * one from the caller, $QVT_KEY_PASSPHRASE or a terminal prompt only when that first attempt fails
 * for lack of one. ResolveLoginMaterial gathers the -i keys and then the profile's key into one
 * memory store, adds the agent and the known_hosts path, and HasKeyLogin later asks whether that
 * material offers any key. TCliLatePassword holds one shared prompt answer behind a mutex, so
 * parallel connections ask the user at most once.
 */
#include "cli/lib/CliKeys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliPassword.h"
#include "cli/lib/CliUrl.h"
#include "remote/RemoteProtocols.h"
#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

namespace qvcli {

namespace {

// 1 MiB; ReadKeyFile refuses anything larger from its stat result, before opening the file.
constexpr std::size_t kMaxKeyFile = 1 << 20;  // no private key file is anywhere near this

// Reads the whole file; false with the reason.
bool ReadKeyFile(const std::string& path, TKvSecureString& text, std::string& why) {
  struct stat st {};
  // why takes errno's text at once, before another call can change errno; the comma operator then
  // makes the function return false.
  if (::stat(path.c_str(), &st) != 0) return why = std::strerror(errno), false;
  if (!S_ISREG(st.st_mode)) return why = "not a regular file", false;
  if (st.st_size > static_cast<off_t>(kMaxKeyFile)) return why = "too large for a key file", false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return why = std::strerror(errno), false;
  // Read in binary mode into the secure string, so the key text is kept byte for byte.
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool NeedsPassphrase(const std::string& message) { return message.find("needs a passphrase") != std::string::npos; }

}  // namespace

bool KeyTextEncrypted(const std::string& text) {
  // PEM "Proc-Type: 4,ENCRYPTED", PKCS #8 "BEGIN ENCRYPTED PRIVATE KEY", PuTTY "Encryption: aes256-cbc".
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  // "Encryption: " is 12 characters, so enc + 12 is where the cipher name starts; for example
  // "Encryption: aes256-cbc" gives true, and only "none" there counts as plain.
  const std::size_t enc = text.find("Encryption: ");
  if (text.starts_with("PuTTY-User-Key-File-") && enc != std::string::npos)
    return text.compare(enc + 12, 4, "none") != 0;
  return false;
}

TCvSSHKey LoadPrivateKeyFile(const std::string& path, const std::optional<std::string>& passphrase) {
  TKvSecureString raw;
  std::string why;
  if (!ReadKeyFile(path, raw, why))
    throw ECliError(TCliFailureKind::Usage, "cannot read key file " + path + ": " + why);
  const std::string text(raw.data(), raw.size());
  std::string firstError;
  try {
    // The empty pass phrase goes first, so an unencrypted key loads without any prompt.
    return TCvSSHKey::FromPrivateKeyText(text, "");
  } catch (const std::exception& e) {
    firstError = e.what();
  }
  // A failure that neither asks for a pass phrase nor comes from encrypted-looking text means the
  // file itself is unusable, and asking for a pass phrase could not help.
  if (!NeedsPassphrase(firstError) && !KeyTextEncrypted(text))
    throw ECliError(TCliFailureKind::Usage, "cannot use key file " + path + ": " + firstError);
  std::optional<std::string> pass = passphrase;
  // A given but empty pass phrase counts as none, so it still falls through to the environment and
  // then the prompt.
  if (!pass || pass->empty()) {
    if (const char* env = std::getenv("QVT_KEY_PASSPHRASE"); env && *env) pass = std::string(env);
    else pass = PromptPassword("Enter passphrase for key '" + path + "': ");
  }
  // PromptPassword gives nullopt when there is no terminal, which lands here.
  if (!pass)
    throw ECliError(TCliFailureKind::Usage,
                    "key file " + path + " needs its pass phrase: set QVT_KEY_PASSPHRASE or run on a terminal");
  try {
    return TCvSSHKey::FromPrivateKeyText(text, *pass);
  } catch (const std::exception& e) {
    throw ECliError(TCliFailureKind::Usage, "cannot use key file " + path + ": " + e.what());
  }
}

void ResolveLoginMaterial(const TCliOptions& o, TCliConnection& c,
                          const std::function<void(const std::string&)>& warn) {
  qvremote::TRemoteSettings& s = c.Settings;
  const qvremote::TRemoteProtocolInfo* info = qvremote::FindProtocol(s.Protocol);
  const bool ssh = info && info->Can.Ssh;
  if (!o.Identities.empty() && !ssh) warn("-i applies to SFTP only; ignored");
  if (o.Compress && !ssh) warn("-C applies to SFTP only; ignored");
  s.ForceCompression = o.Compress;
  if (!ssh) return;
  auto keys = std::make_shared<TCvSSHMemoryKeyStorage>();
  // The -i files are added first, so they are offered before the profile's key; an unusable one
  // throws out of this function.
  for (const std::string& file : o.Identities) keys->Add(LoadPrivateKeyFile(file));
  if (!s.PrivateKeyFile.empty()) {
    // The profile's key, as the SFTP tab uses it.
    try {
      const std::string& pass = s.PrivateKeyPassword;
      keys->Add(LoadPrivateKeyFile(s.PrivateKeyFile, pass.empty() ? std::nullopt : std::optional<std::string>(pass)));
    } catch (const ECliError& e) {
      // The tab logs in without public-key authentication then; say so here.
      warn(std::string("the profile's key is not used: ") + e.what());
    }
  }
  // The store is set only when it holds a key, so s.Keys is either null or non-empty.
  if (keys->Count() > 0) s.Keys = keys;
  if (!o.NoAgent) {
    auto agent = std::make_shared<TCvSSHAgentClient>();
    // The agent is set only when it is configured; otherwise s.Agent stays unset.
    if (agent->Configured()) s.Agent = agent;
  }
  if (!o.NoKnownHosts)
    if (const char* home = std::getenv("HOME"); home && *home)
      s.KnownHostsFile = std::string(home) + "/.ssh/known_hosts";
}

bool HasKeyLogin(const TCliConnection& c) {
  const qvremote::TRemoteSettings& s = c.Settings;
  const qvremote::TRemoteProtocolInfo* info = qvremote::FindProtocol(s.Protocol);
  if (!info || !info->Can.Ssh) return false;
  if (s.Keys && s.Keys->Count() > 0) return true;
  if (!s.Agent) return false;
  try {
    // A failing agent query counts as no keys, so the run falls back to asking for a password up
    // front.
    return !s.Agent->Identities().empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> TCliLatePassword::Known() {
  std::lock_guard<std::mutex> lock(FLock);
  return FValue;
}

std::optional<std::string> TCliLatePassword::Get(const std::string& prompt) {
  std::lock_guard<std::mutex> lock(FLock);
  // FAsked is set before prompting, so a nullopt answer (no terminal) is remembered too, and later
  // calls return it without prompting again.
  if (!FAsked) {
    FAsked = true;
    FValue = PromptPassword(prompt);
  }
  return FValue;
}

}  // namespace qvcli
