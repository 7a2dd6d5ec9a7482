#include "cli/lib/CliFtpRemote.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/CvErrorText.h"
#include "cli/lib/CliFormat.h"
#include "cli/lib/CliTrust.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

namespace qvcli {

namespace {

// Reply codes by which a server refuses a login (RFC 959: 530 not logged in; 430 in some
// servers; 332 account needed and none given).
bool IsLoginRefusal(int code) { return code == 530 || code == 430 || code == 332; }

// The client's message with its code in words: a reply's meaning, or the system's socket text.
std::string ClientMessage(const std::exception& e) {
  if (const auto* c = dynamic_cast<const ECorvaneError*>(&e); c && c->ErrorCode != 0)
    return CvErrorMessage(TKvErrorSource::esFtp, e.what(), c->ErrorCode);
  return e.what();
}

}  // namespace

TCliFtpRemote::TCliFtpRemote(const TCliConnection& connection)
    : TCliRemote(connection), FClient(std::make_unique<TCvSimpleFTPSClient>()) {}

TCliFtpRemote::~TCliFtpRemote() {
  try {
    if (FClient->Active()) FClient->Close(true);
  } catch (...) {
  }
}

void TCliFtpRemote::Connect() {
  TCvSimpleFTPSClient& c = *FClient;
  const TCliTarget& t = FConn.Target;
  c.SetAddress(t.Host);
  c.Port = t.Port;
  c.Username = t.User.empty() ? "anonymous" : t.User;
  c.Password = FConn.Password;
  c.UseSSL = t.Protocol == kProtoFTPSExplicit || t.Protocol == kProtoFTPSImplicit;
  c.SSLMode = t.Protocol == kProtoFTPSImplicit ? smImplicit : smExplicit;
  // Data as private as the login: PROT P whenever TLS is in use.
  c.EncryptDataChannel = c.UseSSL;
  c.UseSSLSessionResumption = c.UseSSL;
  c.PassiveMode = FConn.Passive;
  c.UseIPv6 = t.Host.find(':') != std::string::npos;
  if (FConn.BufferSize > 0) c.SetFTPBufferSize(FConn.BufferSize);
  c.SetIncomingSpeedLimit(FConn.InLimit);
  c.SetOutgoingSpeedLimit(FConn.OutLimit);
  if (FConn.TimeoutMs > 0) c.SocketTimeout = c.TransferTimeout = FConn.TimeoutMs;
  if (!FConn.ClientCertFile.empty() && c.UseSSL && !FClientCerts) {
    // The profile's client certificate, as the FTP/FTPS tab loads it: one that cannot be loaded is
    // reported and left out.
    TCvX509Certificate cert;
    const int rc = cert.LoadFromFile(FConn.ClientCertFile, FConn.ClientCertPassword);
    if (rc == clrOk) {
      FClientCerts = std::make_unique<TCvCertificateStorage>();
      FClientCerts->Add(cert, true);
    } else if (FConn.Notice) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(rc));
      FConn.Notice("Failed to load certificate, error " + std::string(hex) + " (" + FConn.ClientCertFile + ")");
    }
  }
  c.ClientCertStorage = FClientCerts.get();
  if (FConn.Log) {
    auto log = FConn.Log;
    // What went out on the wire (after the name encoding), not the text before it.
    c.OnControlSend = [log](TCvSimpleFTPSClient&, const std::string& bytes) { log("> " + MaskCommand(bytes)); };
    c.OnControlReceiveAsString = [log](TCvSimpleFTPSClient&, const std::string& reply) {
      std::string r = reply;
      while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
      log("< " + r);
    };
  }
  c.OnCertificateValidate = [this](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = false;
    if (!FConn.Trust) return;
    const TCliTrustResult r = FConn.Trust->CheckCertificate(FConn.Target.Host, cert);
    validate = r.Accepted();
    if (!validate) return TrustRefused("certificate", r);
    if (FConn.Log)
      FConn.Log(r.SystemTrusted                          ? "* certificate trusted (system roots)"
                : r.Verdict == TCliTrustVerdict::Trusted ? "* certificate trusted"
                                                         : "* certificate accepted (--accept-new)");
    if (r.Verdict == TCliTrustVerdict::AcceptedNew) {
      std::string n;
      if (r.Alarming()) {
        n = "WARNING: accepting a certificate that is ";
        for (std::size_t i = 0; i < r.Problems.size(); ++i) n += (i ? "; " : "") + r.Problems[i];
        n += "\n";
      }
      n += "Accepted the certificate of " + FConn.Target.Host + ":\n";
      if (!r.Details.empty()) n += r.Details + "\n";
      NoteAccepted(std::move(n), r);
    }
  };
  c.OnProgress = [this](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool& cancel) {
    cancel = Progressed(current);
  };

  const std::string where = DescribeTarget(t);
  try {
    c.Open();
  } catch (const std::exception& e) {
    ThrowIfTrustRefused();
    throw ECliError(TCliFailureKind::Connection, "cannot connect to " + where + ": " + ClientMessage(e));
  }
  try {
    c.Login();
  } catch (const ECvFTPSUnacceptedReplyError& e) {
    ThrowIfTrustRefused();
    c.Close(true);
    if (IsLoginRefusal(e.ErrorCode))
      throw ECliError(TCliFailureKind::Authentication, "login refused by " + where + ": " + ClientMessage(e));
    throw ECliError(TCliFailureKind::Connection, "cannot log in to " + where + ": " + ClientMessage(e));
  } catch (const std::exception& e) {
    ThrowIfTrustRefused();
    c.Close(true);
    throw ECliError(TCliFailureKind::Connection, "cannot log in to " + where + ": " + ClientMessage(e));
  }
  // Names are UTF-8 unless set otherwise, as the session tab and the workers do after login.
  if (c.RemoteCharset().empty()) c.SetRemoteCharset("utf8");
  try {
    // The root is the root whatever the server calls it, and every path qvt sends is absolute: no
    // CWD to it. Any other start folder is entered, so a wrong one fails here, and kept as the
    // server names it.
    if (!t.Path.empty() && t.Path != "/") c.Cwd(t.Path);
    FHome = t.Path == "/" ? std::string("/") : c.GetCurrentDir();
  } catch (const std::exception& e) {
    throw ECliError(TCliFailureKind::Operation, "cannot change to " + t.Path + ": " + ClientMessage(e));
  }
}

void TCliFtpRemote::Close() {
  try {
    if (FClient->Active()) FClient->Close(false);
  } catch (...) {
    FClient->Close(true);
  }
}

bool TCliFtpRemote::Connected() const { return FClient->Active() && FClient->FTPState() == fsLoggedIn; }

std::string TCliFtpRemote::FailureText(const std::exception& e) const { return ClientMessage(e); }

std::vector<TCliEntry> TCliFtpRemote::DoList(const std::string& full) {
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
  std::vector<TCliEntry> out;
  for (const TCvFTPFileInfo& i : listing) {
    // Files, links and folders, as a filtered listing keeps them.
    if ((i.FileType != TKvFileEntryType::fetFile && i.FileType != TKvFileEntryType::fetSymlink &&
         i.FileType != TKvFileEntryType::fetDirectory) ||
        i.Name == "." || i.Name == "..")
      continue;
    TCliEntry e;
    e.Name = i.Name;
    e.IsDir = i.FileType == TKvFileEntryType::fetDirectory;
    e.IsLink = i.FileType == TKvFileEntryType::fetSymlink;
    e.Size = i.Size;
    e.Modified = i.FileDate;
    out.push_back(std::move(e));
  }
  return out;
}

// A link as its parent folder's listing shows it (the listing's own type: CWD would follow it).
bool TCliFtpRemote::IsLink(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string()
                             : slash == 0               ? std::string("/")
                                                        : p.substr(0, slash);
  if (name.empty() || name == "/") return false;
  for (const TCliEntry& e : List(parent.empty() ? FHome : parent))
    if (e.Name == name) return e.IsLink;
  return false;
}

int TCliFtpRemote::DoKind(const std::string& full) {
  std::int64_t size = -1;
  return DoKindAndSize(full, size);
}

bool TCliFtpRemote::ProbeFolder(const std::string& full) {
  try {
    FClient->Cwd(full);
  } catch (const ECvFTPSUnacceptedReplyError&) {
    return false;  // a refused CWD leaves the folder as it was
  }
  FClient->Cwd(FHome);
  return true;
}

int TCliFtpRemote::DoKindAndSize(const std::string& full, std::int64_t& size) {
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

TCliTransferResult TCliFtpRemote::DoDownload(const std::string& full, const std::string& local,
                                             TKvFileTransferMode mode) {
  FClient->DownloadFile(full, local, mode, -1);
  return FClient->SkippedByMode() ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

TCliTransferResult TCliFtpRemote::DoDownloadListed(const std::string& full, const std::string& local,
                                                   TKvFileTransferMode mode, std::int64_t listedSize) {
  FClient->DownloadListedFile(full, local, mode, listedSize);
  return FClient->SkippedByMode() ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

bool TCliFtpRemote::EnsureFolder(const std::string& path) {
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

TCliTransferResult TCliFtpRemote::DoUploadAbsent(const std::string& local, const std::string& full,
                                                 TKvFileTransferMode mode) {
  FClient->UploadAbsentFile(local, full, mode);
  return FClient->SkippedByMode() ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

TCliTransferResult TCliFtpRemote::DoUpload(const std::string& local, const std::string& full,
                                           TKvFileTransferMode mode) {
  // Skip is decided here: the client's upload only skips inside its stream form.
  if (mode == ftmSkip && FClient->FileExists(full)) return TCliTransferResult::Skipped;
  FClient->UploadFile(local, full, mode, -1);
  return FClient->SkippedByMode() ? TCliTransferResult::Skipped : TCliTransferResult::Done;
}

void TCliFtpRemote::DoMakeDir(const std::string& full) { FClient->MakeDir(full); }

void TCliFtpRemote::DoRemoveFile(const std::string& full) { FClient->Delete(full); }

void TCliFtpRemote::DoRemoveDir(const std::string& full) { FClient->RemoveDir(full); }

void TCliFtpRemote::DoRename(const std::string& fullFrom, const std::string& fullTo) {
  FClient->Rename(fullFrom, fullTo);
}

}  // namespace qvcli
