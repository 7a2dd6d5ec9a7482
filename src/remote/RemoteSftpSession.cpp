/*
 * Runs the remote session over an SFTP client that it owns. Connect resets the outcome flags,
 * applies the settings, and routes the client's callbacks to the session's events: host-key trust,
 * login results, keyboard-interactive prompts, banners and progress. It then opens the connection
 * and resolves the start folder into FHome. When login is refused, Connect may ask for a password
 * and call itself once more, because the password is known by then. Each Do* method turns one
 * base-class step into a single client request on a full path.
 */
#include "remote/RemoteSftpSession.h"

#include "remote/RemoteApply.h"
#include "remote/RemoteUrl.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

namespace qvremote {

namespace {

// "publickey (agent)" for a method bit of the transport.
std::string AuthMethodWords(std::uint32_t type) {
  // An empty name means the transport knows no name for this bit, so an unknown bit 64 reads
  // "authentication method 64".
  const std::string name = SSHAuthMethodName(type);
  if (name.empty()) return "authentication method " + std::to_string(type);
  // Only the agent public-key bit gets the suffix, so log lines tell it apart from the other
  // public-key method.
  return name + (type == SSH_AUTH_TYPE_PUBLICKEY_AGENT ? " (agent)" : "");
}

}  // namespace

TRemoteSftpSession::TRemoteSftpSession(const TRemoteSettings& settings, const TRemoteEvents& events)
    : TRemoteSession(settings, events), FClient(std::make_unique<TCvSimpleSFTPClient>()) {}

// Destructors must not throw, so any failure while closing is swallowed.
TRemoteSftpSession::~TRemoteSftpSession() {
  try {
    if (FClient->Active()) FClient->Close(true);
  } catch (...) {
  }
}

TRemoteError TRemoteSftpSession::Classify(const std::exception& e) const {
  // The transport's own error text goes along with the exception, so the classification can use
  // the transport's reason for ending the connection.
  return ClassifyError(e, {FClient->TransportErrorText()});
}

void TRemoteSftpSession::Connect() {
  TCvSimpleSFTPClient& c = *FClient;
  // Cleared on every attempt, including the password retry, so a refusal from an earlier attempt
  // cannot decide this one.
  FTrustRefused = FAuthFailed = false;
  // An early ask, with an empty prompt and false. A value given here is used from the first login
  // on and skips the interactive ask after a refusal.
  if (!FSet.PasswordKnown && FEvents.OnPassword)
    if (const auto p = FEvents.OnPassword("", false)) FSet.Password = *p, FSet.PasswordKnown = true;
  // A connection still open from before is dropped, so Open always starts from the settings
  // applied next.
  if (c.Active()) c.Close(true);
  ApplySftpSettings(FSet, c);
  // The key is rejected unless a handler accepts it: validate starts false, and with no OnHostKey
  // handler the refusal is recorded at once.
  c.OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) {
    validate = false;
    if (!FEvents.OnHostKey) return TrustRefused("");
    const TRemoteTrustAnswer a = FEvents.OnHostKey(FSet.Host, FSet.Port, key);
    validate = a.Accepted;
    if (!validate) TrustRefused(a.Refusal);
  };
  // A refused method only sets the flag. A later success clears it again, so one refused key
  // followed by a working one is not a login failure.
  c.OnAuthenticationFailed = [this](std::uint32_t type) {
    FAuthFailed = true;
    Log(TRemoteLogKind::Step, AuthMethodWords(type) + " refused");
  };
  c.OnAuthenticationSuccess = [this] {
    FAuthFailed = false;
    Log(TRemoteLogKind::Step, "authenticated");
  };
  // The attempt and banner callbacks are installed only when someone listens to the log, so they
  // cost nothing otherwise.
  if (FEvents.OnLog) {
    c.OnAuthenticationAttempt = [this](std::uint32_t type, const std::string& param) {
      Log(TRemoteLogKind::Step, "trying " + AuthMethodWords(type) + (param.empty() ? "" : " " + param));
    };
    c.OnBanner = [this](const std::string& text, const std::string&) { Log(TRemoteLogKind::Step, "banner: " + text); };
  }
  if (FEvents.OnPrompt) {
    c.OnAuthenticationKeyboard = [this](const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                                        std::vector<std::string>& answers) {
      TRemotePrompt p;
      p.Prompts = prompts;
      p.Echo = echo;
      // A declined prompt sends no answers back, which the server treats as a failed
      // keyboard-interactive round.
      if (!FEvents.OnPrompt(p, answers)) answers.clear();
    };
  }
  c.OnProgress = [this](std::int64_t total, std::int64_t current, bool& cancel) {
    // When Progressed returns true, the client is told to cancel the running transfer.
    cancel = Progressed(total, current);
  };
  try {
    Log(TRemoteLogKind::Step, "connecting to " + Where());
    c.Open();
    Log(TRemoteLogKind::Step, "server software: " + c.ServerSoftwareName());
  } catch (const std::exception& e) {
    // A refused host key is checked first, so it is not reported as a login or connection failure.
    ThrowIfTrustRefused();
    const TRemoteError cause = Classify(e);
    // Either signal counts as a refused login: a refusal seen by the callbacks, or an error the
    // classifier places in the authentication layer.
    if (FAuthFailed || cause.Layer == TKvErrorLayer::elAuthentication) {
      // The keys were refused: ask for the password and log in again with it.
      if (!FSet.PasswordKnown && FEvents.OnPassword)
        if (const auto p = FEvents.OnPassword("Password for " + FSet.User + "@" + FSet.Host + ": ", true)) {
          FSet.Password = *p;
          FSet.PasswordKnown = true;
          // The retry runs with PasswordKnown set, so a second refusal skips this branch and fails
          // instead of asking again.
          return Connect();
        }
      Fail(TRemoteFailure::Authentication, "login refused by", e,
           FSet.PasswordKnown ? "" : " (only keys were tried: set QVT_PASSWORD to try a password too)");
    }
    Fail(TRemoteFailure::Connection, "cannot connect to", e);
  }
  const std::string& path = FSet.Folder;
  try {
    // With no folder set, "." resolves to the server's starting directory as an absolute path.
    FHome = c.RequestAbsolutePath(path.empty() ? "." : path);
    // Existence is checked only for a folder the user gave.
    if (!path.empty() && !c.DirExists(FHome))
      throw ERemoteError(TRemoteFailure::Operation, "cannot change to " + path + ": no such folder");
  } catch (const ERemoteError&) {
    // Errors raised just above pass through unchanged, instead of being wrapped a second time by
    // the generic branch.
    throw;
  } catch (const std::exception& e) {
    const TRemoteError cause = Classify(e);
    throw ERemoteError(TRemoteFailure::Operation, "cannot change to " + path + ": " + cause.Words, cause);
  }
}

void TRemoteSftpSession::Close() {
  try {
    // Any failure while closing is swallowed, so Close can be called on a connection that is
    // already broken.
    if (FClient->Active()) FClient->Close(false);
  } catch (...) {
  }
}

bool TRemoteSftpSession::Connected() const { return FClient->Active(); }

std::vector<TRemoteEntry> TRemoteSftpSession::DoList(const std::string& full) {
  std::vector<TCvSftpFileInfo> listing;
  FClient->ListDirectory(full, &listing);
  std::vector<TRemoteEntry> out;
  for (const TCvSftpFileInfo& i : listing) {
    // The "." and ".." entries are dropped, so callers see only real children.
    if (i.Name == "." || i.Name == "..") continue;
    TRemoteEntry e;
    e.Name = i.Name;
    const auto type = i.Attributes.FileType();
    e.Kind = type == ftDirectory  ? TRemoteEntryKind::Folder
             : type == ftSymblink ? TRemoteEntryKind::Link
             : type == ftFile     ? TRemoteEntryKind::File
                                  : TRemoteEntryKind::Other;
    e.Size = i.Attributes.Size;
    // A raw time of zero means the server sent none: Modified stays 0 instead of being converted.
    e.Modified = i.Attributes.MTimeInt64 != 0 ? i.Attributes.MTime() : 0;
    out.push_back(std::move(e));
  }
  return out;
}

int TRemoteSftpSession::DoKind(const std::string& full) {
  // One STAT tells whether the name exists and whether it is a folder (as DirExists asks it).
  std::string p = full;
  // A trailing slash is removed except on the root: "/a/b/" becomes "/a/b", while "/" stays "/".
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  TCvSftpFileAttributes a;
  try {
    // Passing true follows links, so a link to a folder reports 1. The result is -1 for missing, 1
    // for a folder and 0 for anything else.
    FClient->RequestAttributes(p, true, a);
  } catch (const ECvSFTPError& e) {
    // Only "no such file" and "no such path" mean absent. Other errors, such as permission denied,
    // propagate.
    if (e.ErrorCode == SSH_FX_NO_SUCH_FILE || e.ErrorCode == SSH_FX_NO_SUCH_PATH) return -1;
    throw;
  }
  return a.Directory() ? 1 : 0;
}

bool TRemoteSftpSession::IsLink(const std::string& path) {
  return Guard("stat " + path, [&] {
    std::string full = FullPath(path);
    if (full.size() > 1 && full.back() == '/') full.pop_back();
    TCvSftpFileAttributes a;
    try {
      FClient->RequestAttributes(full, false, a);  // LSTAT: the link itself
    } catch (const ECvSFTPError& e) {
      if (e.ErrorCode == SSH_FX_NO_SUCH_FILE || e.ErrorCode == SSH_FX_NO_SUCH_PATH) return false;
      throw;
    }
    // A missing name returns false above rather than an error, so IsLink can be asked about names
    // that may not exist.
    return a.FileType() == ftSymblink;
  });
}

TRemoteTransferResult TRemoteSftpSession::DoDownload(const std::string& full, const std::string& local,
                                                     TKvFileTransferMode mode) {
  FClient->DownloadFile(full, local, mode, -1);
  return Result();
}

TRemoteTransferResult TRemoteSftpSession::DoUpload(const std::string& local, const std::string& full,
                                                   TKvFileTransferMode mode) {
  FClient->UploadFile(local, full, mode, -1);
  return Result();
}

TRemoteTransferResult TRemoteSftpSession::Result() const {
  // The client's error code after the transfer decides the result. A code that IsSkippedCode
  // accepts marks the file as skipped rather than done.
  return IsSkippedCode(FClient->ErrorCode()) ? TRemoteTransferResult::Skipped : TRemoteTransferResult::Done;
}

void TRemoteSftpSession::DoMakeDir(const std::string& full) { FClient->MakeDirectory(full); }

void TRemoteSftpSession::DoRemoveFile(const std::string& full) { FClient->RemoveFile(full); }

void TRemoteSftpSession::DoRemoveDir(const std::string& full) { FClient->RemoveDirectory(full); }

void TRemoteSftpSession::DoRename(const std::string& fullFrom, const std::string& fullTo) {
  FClient->RenameFile(fullFrom, fullTo);
}

}  // namespace qvremote
