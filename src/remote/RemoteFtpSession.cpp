#include "remote/RemoteFtpSession.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "ftp/CvSimpleFTPSClient.h"
#include "remote/RemoteApply.h"
#include "remote/RemoteUrl.h"
#include "transport/tls/CvCertificateStorage.h"

namespace qvremote {

std::string MaskCommand(const std::string& command) {
  std::string verb = command.substr(0, command.find(' '));
  std::transform(verb.begin(), verb.end(), verb.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (verb == "PASS" || verb == "ACCT") return verb + " (not shown)";
  return command;
}

TRemoteFtpSession::TRemoteFtpSession(const TRemoteSettings& settings, const TRemoteEvents& events)
    : TRemoteSession(settings, events), FClient(std::make_unique<TCvSimpleFTPSClient>()) {}

TRemoteFtpSession::~TRemoteFtpSession() {
  try {
    if (FClient->Active()) FClient->Close(true);
  } catch (...) {
  }
}

void TRemoteFtpSession::Connect() {
  TCvSimpleFTPSClient& c = *FClient;
  FTrustRefused = false;
  ApplyFtpSettings(FSet, c);
  if (!FSet.ClientCertFile.empty() && c.UseSSL && !FClientCerts) {
    // The profile's client certificate, as the FTP/FTPS tab loads it: one that cannot be loaded is
    // reported and left out.
    auto certs = std::make_unique<TCvCertificateStorage>();
    const int rc = LoadClientCertificate(FSet, *certs);
    if (rc == 0) {
      FClientCerts = std::move(certs);
    } else if (FEvents.OnNotice) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(rc));
      FEvents.OnNotice("Failed to load certificate, error " + std::string(hex) + " (" + FSet.ClientCertFile + ")");
    }
  }
  c.ClientCertStorage = FClientCerts.get();
  if (FEvents.OnLog) {
    // What went out on the wire (after the name encoding), not the text before it.
    c.OnControlSend = [this](TCvSimpleFTPSClient&, const std::string& bytes) {
      Log(TRemoteLogKind::Command, MaskCommand(bytes));
    };
    c.OnControlReceiveAsString = [this](TCvSimpleFTPSClient&, const std::string& reply) {
      std::string r = reply;
      while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
      const bool failed = !r.empty() && (r[0] == '4' || r[0] == '5');
      Log(failed ? TRemoteLogKind::Failure : TRemoteLogKind::Reply, r);
    };
    c.OnTextDataLineAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
      Log(TRemoteLogKind::Data, line);
    };
  }
  c.OnCertificateValidate = [this](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = false;
    if (!FEvents.OnCertificate) return TrustRefused("");
    const TRemoteTrustAnswer a = FEvents.OnCertificate(FSet.Host, FSet.Port, cert);
    validate = a.Accepted;
    if (!validate) TrustRefused(a.Refusal);
  };
  c.OnProgress = [this](TCvSimpleFTPSClient&, std::int64_t total, std::int64_t current, bool& cancel) {
    cancel = Progressed(total, current);
  };

  try {
    c.Open();
  } catch (const std::exception& e) {
    ThrowIfTrustRefused();
    Fail(TRemoteFailure::Connection, "cannot connect to", e);
  }
  try {
    c.Login();
  } catch (const std::exception& e) {
    ThrowIfTrustRefused();
    c.Close(true);
    const TRemoteError cause = Classify(e);
    if (cause.Layer == TKvErrorLayer::elAuthentication) Fail(TRemoteFailure::Authentication, "login refused by", e);
    Fail(TRemoteFailure::Connection, "cannot log in to", e);
  }
  // Names are UTF-8 unless set otherwise, as the session tab and the workers do after login.
  if (c.RemoteCharset().empty()) c.SetRemoteCharset("utf8");
  const std::string& path = FSet.Folder;
  try {
    // The root is the root whatever the server calls it, and every path sent is absolute: no
    // CWD to it. Any other start folder is entered, so a wrong one fails here, and kept as the
    // server names it.
    if (!path.empty() && path != "/") c.Cwd(path);
    FHome = path == "/" ? std::string("/") : c.GetCurrentDir();
  } catch (const std::exception& e) {
    const TRemoteError cause = Classify(e);
    throw ERemoteError(TRemoteFailure::Operation, "cannot change to " + path + ": " + cause.Words, cause);
  }
}

void TRemoteFtpSession::Close() {
  try {
    if (FClient->Active()) FClient->Close(false);
  } catch (...) {
    FClient->Close(true);
  }
}

bool TRemoteFtpSession::Connected() const { return FClient->Active() && FClient->FTPState() == fsLoggedIn; }

std::vector<TRemoteEntry> TRemoteFtpSession::DoList(const std::string& full) {
  std::vector<TCvFTPFileInfo> listing;
  TCvSimpleFTPSClient& c = *FClient;
  if (c.ExtMLSTSupported()) {
    c.MLSD(full, listing);
  } else {
    // LIST takes no path that every server reads alike: the folder is entered instead.
    c.Cwd(full);
    std::exception_ptr failure;
    try {
      c.GetFileList("", listing);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    try {
      c.Cwd(FHome);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (!failure) throw;  // the listing's own error wins
    }
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<TRemoteEntry> out;
  for (const TCvFTPFileInfo& i : listing) {
    // Files, links and folders, as a filtered listing keeps them.
    if ((i.FileType != TKvFileEntryType::fetFile && i.FileType != TKvFileEntryType::fetSymlink &&
         i.FileType != TKvFileEntryType::fetDirectory) ||
        i.Name == "." || i.Name == "..")
      continue;
    TRemoteEntry e;
    e.Name = i.Name;
    e.Kind = i.FileType == TKvFileEntryType::fetDirectory ? TRemoteEntryKind::Folder
             : i.FileType == TKvFileEntryType::fetSymlink ? TRemoteEntryKind::Link
                                                          : TRemoteEntryKind::File;
    e.Size = i.Size;
    e.LinkTarget = i.LinkTarget;
    e.Modified = i.FileDate;
    out.push_back(std::move(e));
  }
  return out;
}

// A link as its parent folder's listing shows it (the listing's own type: CWD would follow it).
bool TRemoteFtpSession::IsLink(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string()
                             : slash == 0               ? std::string("/")
                                                        : p.substr(0, slash);
  if (name.empty() || name == "/") return false;
  for (const TRemoteEntry& e : List(parent.empty() ? FHome : parent))
    if (e.Name == name) return e.IsLink();
  return false;
}

int TRemoteFtpSession::DoKind(const std::string& full) {
  std::int64_t size = -1;
  return DoKindAndSize(full, size);
}

bool TRemoteFtpSession::ProbeFolder(const std::string& full) {
  try {
    FClient->Cwd(full);
  } catch (const ECvFTPSUnacceptedReplyError&) {
    return false;  // a refused CWD leaves the folder as it was
  }
  FClient->Cwd(FHome);
  return true;
}

int TRemoteFtpSession::DoKindAndSize(const std::string& full, std::int64_t& size) {
  size = -1;
  TCvSimpleFTPSClient& c = *FClient;
  if (c.ExtMLSTSupported()) {
    // One MLST names the type and a file's size. A link, a type the client does not know, or a
    // refusal (missing, or not allowed) is asked the long way below.
    TKvFTPFileInfo info;
    bool parsed = false;
    try {
      parsed = c.MLST(full, info);
    } catch (const ECvFTPSUnacceptedReplyError& e) {
      // 550: no such entry (or none this login may see, which it could not use either).
      if (e.ErrorCode == 550) return -1;
    }
    if (parsed && info.FileType == TKvFileEntryType::fetFile) {
      size = info.FileSize;
      return 0;
    }
    if (parsed &&
        (info.FileType == TKvFileEntryType::fetDirectory || info.FileType == TKvFileEntryType::fetCurrentDirectory))
      return 1;
  } else if (c.ExtSIZESupported() && c.UseSIZECmd) {
    // SIZE answers 213 only for a file (or a link to one); anything else may still be a folder.
    std::int64_t s = -1;
    try {
      s = c.GetFileSize(full);
    } catch (const ECvFTPSUnacceptedReplyError&) {
    }
    if (s >= 0) {
      size = s;
      return 0;
    }
    return ProbeFolder(full) ? 1 : -1;
  }
  if (ProbeFolder(full)) return 1;
  // The client's own size query: SIZE, else MLST, else a LIST of the file.
  std::int64_t s = -1;
  try {
    s = c.GetFileSize(full);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return -1;  // as FileExists takes it
  }
  if (s < 0) return -1;
  size = s;
  return 0;
}

TRemoteTransferResult TRemoteFtpSession::DoDownload(const std::string& full, const std::string& local,
                                                    TKvFileTransferMode mode) {
  FClient->DownloadFile(full, local, mode, -1);
  return Result();
}

TRemoteTransferResult TRemoteFtpSession::DoDownloadListed(const std::string& full, const std::string& local,
                                                          TKvFileTransferMode mode, std::int64_t listedSize) {
  FClient->DownloadListedFile(full, local, mode, listedSize);
  return Result();
}

bool TRemoteFtpSession::EnsureFolder(const std::string& path) {
  return Guard("mkdir " + path, [&] {
    const std::string full = FullPath(path);
    try {
      FClient->MakeDir(full);
      return true;
    } catch (const ECvFTPSUnacceptedReplyError&) {
      // Refused: fine when the folder is there already (the test also tells the client so).
      if (!FClient->DirectoryExists(full)) throw;
      return false;
    }
  });
}

TRemoteTransferResult TRemoteFtpSession::DoUploadAbsent(const std::string& local, const std::string& full,
                                                        TKvFileTransferMode mode) {
  FClient->UploadAbsentFile(local, full, mode);
  return Result();
}

TRemoteTransferResult TRemoteFtpSession::DoUpload(const std::string& local, const std::string& full,
                                                  TKvFileTransferMode mode) {
  // Skip is decided here: the client's upload only skips inside its stream form.
  if (mode == ftmSkip && FClient->FileExists(full)) return TRemoteTransferResult::Skipped;
  FClient->UploadFile(local, full, mode, -1);
  return Result();
}

TRemoteTransferResult TRemoteFtpSession::Result() const {
  return FClient->SkippedByMode() ? TRemoteTransferResult::Skipped : TRemoteTransferResult::Done;
}

void TRemoteFtpSession::DoMakeDir(const std::string& full) { FClient->MakeDir(full); }

void TRemoteFtpSession::DoRemoveFile(const std::string& full) { FClient->Delete(full); }

void TRemoteFtpSession::DoRemoveDir(const std::string& full) { FClient->RemoveDir(full); }

void TRemoteFtpSession::DoRename(const std::string& fullFrom, const std::string& fullTo) {
  FClient->Rename(fullFrom, fullTo);
}

}  // namespace qvremote
