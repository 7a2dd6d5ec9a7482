/*
 * Connects the command-line tool to an SFTP server through one TCvSimpleSFTPClient and carries out
 * the remote operations (list, stat, download, upload, make, remove, rename) on full paths.
 * Connect copies the connection settings onto the client and installs callbacks that check the
 * host key, record refused logins, log progress and allow cancelling. It then opens the session
 * and resolves the start folder. A key-only login that is refused may ask for a password once and
 * connect again. Failures become ECliError with a kind and a readable text built by
 * ClientFailureText.
 */
#include "cli/lib/CliSftpRemote.h"

#include "base/CvErrorText.h"
#include "cli/lib/CliKeys.h"
#include "cli/lib/CliKnownHosts.h"
#include "cli/lib/CliTrust.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

namespace qvcli {

namespace {

// A failure in words: the transport's own text when it ended the connection (with the detail of a
// failed negotiation), the system's text for a socket code, the table's for the client's codes.
std::string ClientFailureText(const TCvSimpleSFTPClient& c, const std::exception& e) {
  const auto* ce = dynamic_cast<const ECorvaneError*>(&e);
  // Exceptions that are not ECorvaneError, or that carry code 0, already hold the text to show.
  if (!ce || ce->ErrorCode == 0) return e.what();
  const std::string code = std::to_string(ce->ErrorCode);
  const std::string transport = c.TransportErrorText();
  if (!transport.empty()) return transport + " (" + code + ")";
  // A socket failure is told apart only by the client's exact wording: with code 5 the message
  // must read exactly "Connection error (5)".
  const bool socket = std::string(e.what()) == "Connection error (" + code + ")";
  return CvErrorMessage(socket ? TKvErrorSource::esSocket : TKvErrorSource::esSftp, e.what(), ce->ErrorCode);
}

// "publickey (agent)" for a method bit of the transport.
std::string AuthMethodWords(std::uint32_t type) {
  const std::string name = SSHAuthMethodName(type);
  // A bit with no known name is shown by its number.
  if (name.empty()) return "authentication method " + std::to_string(type);
  return name + (type == SSH_AUTH_TYPE_PUBLICKEY_AGENT ? " (agent)" : "");
}

}  // namespace

// The client is created here and owned by this object, so FClient is never null in the other
// methods.
TCliSftpRemote::TCliSftpRemote(const TCliConnection& connection)
    : TCliRemote(connection), FClient(std::make_unique<TCvSimpleSFTPClient>()) {}

TCliSftpRemote::~TCliSftpRemote() {
  // Errors while closing are swallowed so that destruction never throws.
  try {
    if (FClient->Active()) FClient->Close(true);
  } catch (...) {
  }
}

void TCliSftpRemote::Connect() {
  TCvSimpleSFTPClient& c = *FClient;
  const TCliTarget& t = FConn.Target;
  // Reset on every attempt, because Connect calls itself again after a password prompt.
  FTrustRefused = FAuthFailed = false;
  // A password that LatePassword already holds is used from the first attempt, without asking.
  if (!FConn.PasswordKnown && FConn.LatePassword)
    if (const auto p = FConn.LatePassword->Known()) FConn.Password = *p, FConn.PasswordKnown = true;
  // A new attempt reuses the same client, so any open session is closed first.
  if (c.Active()) c.Close(true);
  c.SetAddress(t.Host);
  c.SetPort(t.Port);
  // Any colon in the host is taken as an IPv6 address.
  c.SetUseIPv6(t.Host.find(':') != std::string::npos);
  c.Username = t.User;
  c.Password = FConn.Password;
  c.IncomingSpeedLimit = FConn.InLimit;
  c.OutgoingSpeedLimit = FConn.OutLimit;
  // A zero or negative timeout keeps the client's own value.
  if (FConn.TimeoutMs > 0) c.SocketTimeout = FConn.TimeoutMs;
  ApplySftpTransferTuning(c,
                          FConn.SftpCompatible ? TKvSftpTransferTuning::sttCompatible : TKvSftpTransferTuning::sttFast);
  // Keys first, then the agent's keys; without a password only those.
  c.KeyStorage = FConn.Keys.get();
  c.Agent = FConn.Agent.get();
  c.AuthenticationTypes = SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD;
  if (c.Agent) c.AuthenticationTypes |= SSH_AUTH_TYPE_PUBLICKEY_AGENT;
  // Without a password only the public-key methods remain, and the agent's when an agent is set.
  if (!FConn.PasswordKnown) c.AuthenticationTypes &= ~int(SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD);
  c.ForceCompression = FConn.ForceCompression;
  c.CompressionAlgorithms[1] = FConn.Compression;
  auto log = FConn.Log;
  c.OnKeyValidate = [this, log](const TCvSSHKey& key, bool& validate) {
    // The key is refused by default, so with no trust store every host key is refused.
    validate = false;
    if (!FConn.Trust) return;
    const TCliKnownHostsCheck kh = CheckKnownHosts(FConn.KnownHostsFile, FConn.Target.Host, FConn.Target.Port, key);
    // A changed or revoked known-hosts entry refuses the key before the trust store is asked. The
    // flag lets ThrowIfTrustRefused report it once Open fails.
    if (kh.Verdict == TKvKnownHostsVerdict::khChanged || kh.Verdict == TKvKnownHostsVerdict::khRevoked) {
      FTrustRefused = true;
      FTrustMessage = kh.Message;
      return;
    }
    const TCliTrustResult r = FConn.Trust->CheckKey(FConn.Target.Host, FConn.Target.Port, key);
    validate = r.Accepted();
    // The known-hosts file trusts a key that the trust store merely does not know: the key is
    // accepted and the known-hosts message is logged.
    if (!validate && kh.Verdict == TKvKnownHostsVerdict::khTrusted && r.Verdict == TCliTrustVerdict::RefusedUnknown) {
      validate = true;
      if (log) log(kh.Message);
      return;
    }
    if (!validate) return TrustRefused("host key", r);
    if (log) log(r.Verdict == TCliTrustVerdict::Trusted ? "* host key trusted" : "* host key accepted (--accept-new)");
    // Only a key accepted for the first time is noted; already trusted keys are just logged.
    if (r.Verdict == TCliTrustVerdict::AcceptedNew)
      NoteAccepted("Accepted the host key of " + FConn.Target.Host + ":" + std::to_string(FConn.Target.Port) + ":\n",
                   r);
  };
  c.OnAuthenticationFailed = [this, log](std::uint32_t type) {
    // Set on each refused method and cleared by a later success, so after Open it is true only if
    // no method succeeded.
    FAuthFailed = true;
    if (log) log("* " + AuthMethodWords(type) + " refused");
  };
  c.OnAuthenticationSuccess = [this, log] {
    FAuthFailed = false;
    if (log) log("* authenticated");
  };
  if (log) {
    c.OnAuthenticationAttempt = [log](std::uint32_t type, const std::string& param) {
      log("* trying " + AuthMethodWords(type) + (param.empty() ? "" : " " + param));
    };
    c.OnBanner = [log](const std::string& text, const std::string&) { log("* banner: " + text); };
  }
  // Progressed returning true cancels the running operation.
  c.OnProgress = [this](std::int64_t, std::int64_t current, bool& cancel) { cancel = Progressed(current); };
  const std::string where = DescribeTarget(t);
  try {
    if (log) log("* connecting to " + where);
    c.Open();
    if (log) log("* server software: " + c.ServerSoftwareName());
  } catch (const std::exception& e) {
    // A refused host key is reported ahead of any login or connection error.
    ThrowIfTrustRefused();
    const auto* ce = dynamic_cast<const ECorvaneError*>(&e);
    // A login failure is either a refused method or the server leaving no method the client may
    // use.
    if (FAuthFailed || (ce && ce->ErrorCode == SSH_ERR_NO_AUTH_METHODS)) {
      // The keys were refused: on a terminal, ask for the password and log in again with it.
      if (!FConn.PasswordKnown && FConn.LatePassword)
        if (const auto p = FConn.LatePassword->Get("Password for " + t.User + "@" + t.Host + ": ")) {
          FConn.Password = *p;
          FConn.PasswordKnown = true;
          // The retry happens at most once from here: PasswordKnown is now true, so a second
          // refusal falls through to the error.
          return Connect();
        }
      throw ECliError(
          TCliFailureKind::Authentication,
          "login refused by " + where + ": " + ClientFailureText(c, e) +
              (FConn.PasswordKnown ? "" : " (only keys were tried: set QVT_PASSWORD to try a password too)"));
    }
    throw ECliError(TCliFailureKind::Connection, "cannot connect to " + where + ": " + ClientFailureText(c, e));
  }
  try {
    // An empty path asks for ".", which resolves to the server's starting folder; FHome is
    // absolute either way.
    FHome = c.RequestAbsolutePath(t.Path.empty() ? "." : t.Path);
    if (!t.Path.empty() && !c.DirExists(FHome))
      throw ECliError(TCliFailureKind::Operation, "cannot change to " + t.Path + ": no such folder");
  } catch (const ECliError&) {
    // Errors already in ECliError form pass on unchanged instead of being wrapped twice.
    throw;
  } catch (const std::exception& e) {
    throw ECliError(TCliFailureKind::Operation, "cannot change to " + t.Path + ": " + ClientFailureText(c, e));
  }
}

void TCliSftpRemote::Close() {
  try {
    if (FClient->Active()) FClient->Close(false);
  } catch (...) {
  }
}

bool TCliSftpRemote::Connected() const { return FClient->Active(); }

std::string TCliSftpRemote::FailureText(const std::exception& e) const { return ClientFailureText(*FClient, e); }

std::vector<TCliEntry> TCliSftpRemote::DoList(const std::string& full) {
  std::vector<TCvSftpFileInfo> listing;
  FClient->ListDirectory(full, &listing);
  std::vector<TCliEntry> out;
  for (const TCvSftpFileInfo& i : listing) {
    // The listing's own "." and ".." entries are left out.
    if (i.Name == "." || i.Name == "..") continue;
    TCliEntry e;
    e.Name = i.Name;
    e.IsDir = i.Attributes.FileType() == ftDirectory;
    e.IsLink = i.Attributes.FileType() == ftSymblink;
    e.Size = i.Attributes.Size;
    // A zero timestamp means unknown and stays 0.
    e.Modified = i.Attributes.MTimeInt64 != 0 ? i.Attributes.MTime() : 0;
    out.push_back(std::move(e));
  }
  return out;
}

int TCliSftpRemote::DoKind(const std::string& full) {
  // One STAT tells whether the name exists and whether it is a folder (as DirExists asks it).
  std::string p = full;
  // A trailing slash is dropped, except for the root: "/a/b/" is asked as "/a/b", while "/" stays
  // "/".
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  TCvSftpFileAttributes a;
  try {
    FClient->RequestAttributes(p, true, a);
  } catch (const ECvSFTPError& e) {
    // Returns -1 for a missing name, 1 for a folder, 0 for anything else; other SFTP errors
    // propagate.
    if (e.ErrorCode == SSH_FX_NO_SUCH_FILE || e.ErrorCode == SSH_FX_NO_SUCH_PATH) return -1;
    throw;
  }
  return a.Directory() ? 1 : 0;
}

bool TCliSftpRemote::IsLink(const std::string& path) {
  return Guard("stat " + path, [&] {
    std::string full = FullPath(path);
    if (full.size() > 1 && full.back() == '/') full.pop_back();
    TCvSftpFileAttributes a;
    try {
      FClient->RequestAttributes(full, false, a);  // LSTAT: the link itself
    } catch (const ECvSFTPError& e) {
      // A missing name counts as not a link rather than as an error.
      if (e.ErrorCode == SSH_FX_NO_SUCH_FILE || e.ErrorCode == SSH_FX_NO_SUCH_PATH) return false;
      throw;
    }
    return a.FileType() == ftSymblink;
  });
}

TCliTransferResult TCliSftpRemote::DoDownload(const std::string& full, const std::string& local,
                                              TKvFileTransferMode mode) {
  FClient->DownloadFile(full, local, mode, -1);
  // The transfer mode may skip the file without an exception, so the client's code is read
  // afterwards to tell a skip from a finished transfer.
  return FClient->ErrorCode() == SftpClientCode::SkippedByMode ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

TCliTransferResult TCliSftpRemote::DoUpload(const std::string& local, const std::string& full,
                                            TKvFileTransferMode mode) {
  FClient->UploadFile(local, full, mode, -1);
  // Same check as for downloads: a skip chosen by the mode is reported as Skipped.
  return FClient->ErrorCode() == SftpClientCode::SkippedByMode ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

void TCliSftpRemote::DoMakeDir(const std::string& full) { FClient->MakeDirectory(full); }

void TCliSftpRemote::DoRemoveFile(const std::string& full) { FClient->RemoveFile(full); }

void TCliSftpRemote::DoRemoveDir(const std::string& full) { FClient->RemoveDirectory(full); }

void TCliSftpRemote::DoRename(const std::string& fullFrom, const std::string& fullTo) {
  FClient->RenameFile(fullFrom, fullTo);
}

}  // namespace qvcli
