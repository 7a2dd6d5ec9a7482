// Single-file transfers: the conflict modes on streams and on local files, new names, and the
// creation of missing local and remote folders with their events.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>

#include "ftp/CvFTPFileStream.h"
#include "ftp/CvSimpleFTPSClient.h"

namespace {

std::int64_t StreamSize(std::ostream& s) {
  auto here = s.tellp();
  s.seekp(0, std::ios::end);
  std::int64_t size = static_cast<std::int64_t>(s.tellp());
  s.seekp(here);
  return size;
}

std::int64_t StreamSize(std::istream& s) {
  s.clear();
  auto here = s.tellg();
  s.seekg(0, std::ios::end);
  std::int64_t size = static_cast<std::int64_t>(s.tellg());
  s.seekg(here);
  return size;
}

// The folder part of a remote path: "/" for "/x", "" for "x".
std::string RemoteFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::int64_t NowTag() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

bool TCvSimpleFTPSClient::FireOperation(TKvFtpFileOperation Operation, const std::string& RemotePath,
                                        const std::string& LocalPath, bool& Skip) {
  Skip = false;
  bool cancel = false;
  if (OnFileOperation) OnFileOperation(*this, Operation, RemotePath, LocalPath, Skip, cancel);
  return !cancel;
}

void TCvSimpleFTPSClient::CancelMultiOperation() {
  throw ECvFTPInternalMultipleFileOperationCancellationException(cvxfer::kMultiCancelled, 0);
}

// Shared by both folder kinds: events around Create, error policy for a failed creation.
template <class F>
static bool MakeFolderWithEvents(TCvSimpleFTPSClient& c, TKvFtpFileOperation op, const std::string& remote,
                                 const std::string& local, bool& Cancel, TKvOperationErrorHandling policy,
                                 const TCvSimpleFTPSClient::TKvFileOperationEvent& before,
                                 const TCvSimpleFTPSClient::TKvFileOperationResultEvent& after, F&& create) {
  bool skip = false;
  Cancel = false;
  if (before) before(c, op, remote, local, skip, Cancel);
  if (skip || Cancel) return false;
  int code = 0;
  std::string message;
  try {
    create();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ECorvaneError& e) {
    if (policy == oehStopOnFailure) throw;
    code = e.ErrorCode != 0 ? e.ErrorCode : -1;
    message = e.what();
  } catch (const std::exception& e) {
    if (policy == oehStopOnFailure) throw;
    code = -1;
    message = e.what();
  }
  if (after) after(c, op, remote, local, code, message, Cancel);
  return !Cancel;
}

bool TCvSimpleFTPSClient::MakeLocalFolder(const std::string& Folder, bool& Cancel) {
  return MakeFolderWithEvents(*this, ffoMakeDir, std::string(), Folder, Cancel, OperationErrorHandling, OnFileOperation,
                              OnFileOperationResult, [&] { Fs().MakeDirectory(Folder); });
}

bool TCvSimpleFTPSClient::MakeRemoteFolder(const std::string& Folder, bool& Cancel) {
  return MakeFolderWithEvents(*this, ffoMakeDir, Folder, std::string(), Cancel, OperationErrorHandling, OnFileOperation,
                              OnFileOperationResult, [&] { CreateCompletePath(Folder); });
}

bool TCvSimpleFTPSClient::AskNewName(std::string& Name, bool& Force,
                                     const std::function<bool(const std::string&)>& Exists) {
  if (!OnFileNameChangeNeeded) return false;
  Force = false;
  for (;;) {
    OnFileNameChangeNeeded(*this, Name, Force);
    if (Name.empty()) return false;
    if (Force || !Exists(Name)) return true;
  }
}

void TCvSimpleFTPSClient::DownloadStream(const std::string& RemoteFileName, std::ostream& LocalStream,
                                         TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  std::int64_t remoteSize = -1;
  bool sizeKnown = true;
  TSizeAnswer answer;
  if (FListedSize >= 0 && Mode != ftmResume && TransferType == ttBinary) {
    // The caller's listing has just said how large the file is; only resuming decides by it.
    answer.Listed = true;
    answer.Size = remoteSize = FListedSize;
  } else {
    try {
      remoteSize = QueryFileSize(RemoteFileName, answer);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ECvOperationCancelledError&) {
      throw;  // a stop is not an answer
    } catch (const std::exception&) {
      sizeKnown = false;
    }
  }
  std::int64_t start = 0;
  bool go = true;
  if (Mode == ftmAppendToEnd) LocalStream.seekp(0, std::ios::end);
  if (Mode == ftmResume) {
    std::int64_t size = StreamSize(LocalStream);
    start = RestartFrom == -1 ? size : RestartFrom;
    if (size < start) throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
    if (RestartFrom == -1) LocalStream.seekp(0, std::ios::end);
    else LocalStream.seekp(RestartFrom);
    // A target as large as the source is taken as complete (skipped); a larger one is not the
    // same file, and appending from the source's end cannot make it so.
    if (sizeKnown && start == remoteSize) {
      FCriteriaMark = true;
      go = false;
    } else if (sizeKnown && start > remoteSize) {
      throw ECvFTPSError(std::string(cvftpmsg::kResumeTargetLarger) + " (local " + std::to_string(start) +
                             " bytes, remote " + std::to_string(remoteSize) + " bytes)",
                         cvxfer::kResumeOffsetTooLargeCode);
    }
  }
  // A text download asks SIZE again in its own type (servers refuse SIZE or count differently there).
  if (go) ReceiveFile(RemoteFileName, LocalStream, start, -1, TransferType == ttBinary ? answer : TSizeAnswer{});
}

void TCvSimpleFTPSClient::UploadStream(std::istream& LocalStream, const std::string& RemoteFileName,
                                       TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  UploadStream(LocalStream, RemoteFileName, Mode, RestartFrom, false);
}

void TCvSimpleFTPSClient::UploadStream(std::istream& LocalStream, const std::string& RemoteFileName,
                                       TKvFileTransferMode Mode, std::int64_t RestartFrom, bool KnownAbsent) {
  bool go = true;
  std::int64_t start = 0;
  if (!KnownAbsent && (Mode == ftmSkip || Mode == ftmAppendToEnd || Mode == ftmResume)) {
    std::int64_t remoteSize = -1;
    try {
      remoteSize = GetFileSize(RemoteFileName);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ECvOperationCancelledError&) {
      throw;  // a stop is not an answer
    } catch (const std::exception&) {
      remoteSize = -1;
    }
    if (remoteSize != -1) {
      if (Mode == ftmSkip) go = false;
      if (Mode == ftmAppendToEnd) start = RestartFrom;
      if (Mode == ftmResume) {
        const std::int64_t localSize = StreamSize(LocalStream);
        start = RestartFrom == -1 ? remoteSize : RestartFrom;
        if (start > remoteSize) throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
        if (localSize == remoteSize) {
          FCriteriaMark = true;  // complete already
          go = false;
        } else if (localSize < remoteSize) {
          throw ECvFTPSError(std::string(cvftpmsg::kResumeTargetLarger) + " (remote " + std::to_string(remoteSize) +
                                 " bytes, local " + std::to_string(localSize) + " bytes)",
                             cvxfer::kResumeOffsetTooLargeCode);
        }
      }
    }
  }
  if (!go) return;
  std::string folder = RemoteFolderOf(RemoteFileName);
  // A name without a folder goes to the current folder, which exists. A folder this connection
  // made or entered needs no test: should it have gone since, the server refuses the upload, which
  // fails in words.
  if (!folder.empty() && !FolderKnown(folder)) {
    bool missing = false;
    try {
      missing = !DirectoryExists(folder);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ECvOperationCancelledError&) {
      throw;  // a stop is not an answer
    } catch (const std::exception&) {
    }
    if (missing) {
      if (folder.back() != '/') folder += '/';
      bool cancel = false;
      bool made = true;
      try {
        made = MakeRemoteFolder(folder, cancel);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const ECvOperationCancelledError&) {
        throw;  // a stop is not an answer
      } catch (const std::exception&) {
        if (OperationErrorHandling == oehStopOnFailure) throw;
      }
      if (cancel && FMultiDepth > 0) CancelMultiOperation();
      if (!made) return;
    }
  }
  Send(LocalStream, RemoteFileName, start, -1, Mode == ftmAppendToEnd, start);
}

void TCvSimpleFTPSClient::DownloadFile(const std::string& RemoteFileName, const std::string& LocalFileName,
                                       TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  FCriteriaMark = false;
  TCvCustomFileSystemAdapter& fs = Fs();
  if (Mode == ftmSkip && fs.FileExists(LocalFileName)) {
    FCriteriaMark = true;
    return;
  }
  // A folder or link in the target's place counts as existing, so that it is refused below.
  if (Mode == ftmOverwriteIfDiffSize && (fs.FileExists(LocalFileName) || fs.DirectoryExists(LocalFileName)) &&
      FileExists(RemoteFileName)) {
    TKvFileEntryInformation info;
    fs.GetEntryInformation(LocalFileName, info);
    if (info.FileType != TKvFileType::sftFile)
      throw CvInLayer(TKvErrorLayer::elLocalFile,
                      ECvFTPSError(cvxfer::kDestinationNotFile, cvxfer::kDestinationNotFileCode));
    if (info.Size == GetFileSize(RemoteFileName)) {
      FCriteriaMark = true;
      return;
    }
  }
  std::string folder = std::filesystem::absolute(std::filesystem::path(LocalFileName)).parent_path().string();
  if (!folder.empty() && !fs.DirectoryExists(folder)) {
    bool cancel = false;
    if (!MakeLocalFolder(folder, cancel)) {
      if (cancel && FMultiDepth > 0) CancelMultiOperation();
      return;
    }
  }
  std::string target = LocalFileName;
  if ((Mode == ftmSaveWithNewName || Mode == ftmRenameExistingTarget) && fs.FileExists(target)) {
    std::string name = LocalFileName;
    bool force = false;
    if (!AskNewName(name, force, [&fs](const std::string& n) { return fs.FileExists(n); })) return;
    if (Mode == ftmSaveWithNewName) {
      target = name;
    } else if (name != LocalFileName) {
      if (force && fs.FileExists(name)) {
        TKvFsResult r = fs.FileDelete(name);
        if (!r) throw ECvVFSAdapterError(name, r);
      }
      TKvFsResult r = fs.FileMove(LocalFileName, name);
      if (!r) throw ECvVFSAdapterError(LocalFileName, r);
    }
  }
  // The user's file is touched last. Appending and resuming add to the existing file (what is
  // there stays, and a cut transfer can be resumed again). Every other mode that meets an existing
  // file writes a new one beside it that replaces it only when complete, so a refused, failed, cut
  // or cancelled download leaves the old file as it was. A new file is written in place (a cut one
  // can be resumed) and removed again when the server sent nothing of it.
  if ((Mode == ftmAppendToEnd || Mode == ftmResume) && fs.FileExists(target)) {
    std::unique_ptr<TCvStream> file =
        fs.OpenFileStream(target, kCvOpenWrite | kCvOpenSeekEnd, TKvFileShareMode::fsmDenyWrite);
    if (Mode == ftmResume && RestartFrom != -1 && file->GetSize() < RestartFrom)
      throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
    TCvAdapterIOStream stream(std::move(file));
    DownloadStream(RemoteFileName, stream, Mode, RestartFrom);
    return;
  }
  TKvFileEntryInformation existing;
  if (fs.GetEntryInformation(target, existing).Ok()) {
    if (existing.FileType == TKvFileType::sftDirectory)
      throw CvInLayer(TKvErrorLayer::elLocalFile,
                      ECvFTPSError(cvxfer::kDestinationNotFile, cvxfer::kDestinationNotFileCode));
    // The old file must be one we may write (permissions, another program's lock), as it would
    // be for an overwrite in place: opened for writing without being emptied, and closed again.
    {
      std::unique_ptr<TCvStream> probe;
      if (TKvFsResult r = fs.GetFileStream(target, kCvOpenWrite, TKvFileShareMode::fsmDenyWrite, probe); !r)
        throw ECvVFSAdapterError(target, r);
    }
    TCvReplacementFile replacement;
    if (TKvFsResult r = replacement.Open(fs, target); !r) throw ECvVFSAdapterError(target, r);
    {
      TCvAdapterIOStream stream(std::move(replacement.StreamPtr()));
      DownloadStream(RemoteFileName, stream, Mode, RestartFrom);
    }
    if (TKvFsResult r = replacement.Commit(); !r) throw ECvVFSAdapterError(target, r);
    return;
  }
  std::unique_ptr<TCvStream> file =
      fs.OpenFileStream(target, kCvOpenCreate | kCvOpenWrite, TKvFileShareMode::fsmDenyWrite);
  TCvStream* raw = file.get();
  std::int64_t written = 0;
  try {
    TCvAdapterIOStream stream(std::move(file));
    try {
      DownloadStream(RemoteFileName, stream, Mode, RestartFrom);
    } catch (...) {
      written = raw->GetSize();
      throw;
    }
  } catch (...) {
    if (written == 0) fs.FileDelete(target);
    throw;
  }
}

void TCvSimpleFTPSClient::DownloadListedFile(const std::string& RemoteFileName, const std::string& LocalFileName,
                                             TKvFileTransferMode Mode, std::int64_t ListedSize) {
  struct TReset {
    std::int64_t& size;
    ~TReset() { size = -1; }
  } reset{FListedSize};
  FListedSize = ListedSize < 0 ? -1 : ListedSize;
  DownloadFile(RemoteFileName, LocalFileName, Mode, -1);
}

void TCvSimpleFTPSClient::UploadAbsentFile(const std::string& LocalFileName, const std::string& RemoteFileName,
                                           TKvFileTransferMode Mode) {
  FCriteriaMark = false;
  TCvAdapterIOStream stream(Fs().OpenFileStream(LocalFileName, kCvOpenRead, TKvFileShareMode::fsmDenyWrite));
  // As UploadStream goes on once its size query found no target: APPE for appending, else STOR.
  UploadStream(stream, RemoteFileName, Mode == ftmAppendToEnd ? ftmAppendToEnd : ftmOverwrite, -1, true);
}

void TCvSimpleFTPSClient::UploadFile(const std::string& LocalFileName, const std::string& RemoteFileName,
                                     TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  FCriteriaMark = false;
  TCvCustomFileSystemAdapter& fs = Fs();
  if (Mode == ftmOverwriteIfDiffSize && FileExists(RemoteFileName) &&
      (fs.FileExists(LocalFileName) || fs.DirectoryExists(LocalFileName))) {
    TKvFileEntryInformation info;
    fs.GetEntryInformation(LocalFileName, info);
    if (info.FileType != TKvFileType::sftFile) throw ECvFTPSError(cvxfer::kSourceNotFile, cvxfer::kSourceNotFileCode);
    if (info.Size == GetFileSize(RemoteFileName)) {
      FCriteriaMark = true;
      return;
    }
  }
  std::string target = RemoteFileName;
  if ((Mode == ftmSaveWithNewName || Mode == ftmRenameExistingTarget) && FileExists(target)) {
    std::string name = RemoteFileName;
    bool force = false;
    if (!AskNewName(name, force, [this](const std::string& n) { return FileExists(n); })) return;
    if (Mode == ftmSaveWithNewName) {
      target = name;
    } else if (name != RemoteFileName) {
      if (force && FileExists(name)) Delete(name);
      Rename(RemoteFileName, name);
    }
  }
  TCvAdapterIOStream stream(fs.OpenFileStream(LocalFileName, kCvOpenRead, TKvFileShareMode::fsmDenyWrite));
  if ((Mode == ftmOverwrite || Mode == ftmOverwriteIfDiffSize || Mode == ftmSaveWithNewName ||
       Mode == ftmRenameExistingTarget) &&
      FileExists(target) && RemoteWritable(target)) {
    UploadReplacing(stream, target, Mode, RestartFrom);
    return;
  }
  UploadStream(stream, target, Mode, RestartFrom);
}

// Whether the server says the file may be written (MLST's "perm" fact has "w", RFC 3659); true
// when it cannot say. A rename would replace a file whose permissions refuse an overwrite, so
// such a file keeps the upload in place, which the server refuses as before.
bool TCvSimpleFTPSClient::RemoteWritable(const std::string& RemoteFileName) {
  if (!FFeatures.ExtMLSTSupported) return true;
  if (SendCmd("MLST " + Param(RemoteFileName), {250, 500, 501, 502, 550}) != 250) return true;
  std::string lower = FLastReply;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::size_t at = lower.find("perm=");
  if (at == std::string::npos) return true;
  at += 5;
  const std::size_t end = lower.find_first_of("; \r\n", at);
  return lower.substr(at, end == std::string::npos ? std::string::npos : end - at).find('w') != std::string::npos;
}

// The remote counterpart of the replacement file: the upload goes to a hidden name beside the
// target and is renamed over it when complete (RNFR/RNTO replaces an existing file on ProFTPD,
// vsftpd and pyftpdlib). A server that refuses the rename onto an existing name gets the old file
// deleted first, now that the new one is complete. A server that refuses renaming altogether (or
// uploads under another name) gets the upload in place, as before.
void TCvSimpleFTPSClient::UploadReplacing(std::istream& LocalStream, const std::string& RemoteFileName,
                                          TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  static std::uint32_t counter = 0;
  const std::uint32_t tag = static_cast<std::uint32_t>(std::hash<std::string>{}(RemoteFileName)) ^
                            static_cast<std::uint32_t>(NowTag()) ^ (++counter * 0x9E3779B9u);
  const std::string temporary = TCvReplacementFile::TemporaryNameFor(RemoteFileName, '/', tag);
  const std::streampos origin = LocalStream.tellg();
  try {
    UploadStream(LocalStream, temporary, ftmOverwrite, RestartFrom);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ECvFTPSUnacceptedReplyError&) {
    // The server refused the hidden name itself (no byte went out: some servers deny names that
    // start with a dot): the upload goes in place, as it would without the replacement.
    if (!FActive || FTotalDataBytesSent != 0) throw;
    LocalStream.clear();
    LocalStream.seekg(origin);
    UploadStream(LocalStream, RemoteFileName, Mode, RestartFrom);
    return;
  } catch (...) {
    // The target was never touched; the partial copy goes (when the connection still allows).
    try {
      if (FActive) Delete(temporary);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
    throw;
  }
  try {
    Rename(temporary, RemoteFileName);
    return;
  } catch (const ECvFTPSUnacceptedReplyError&) {
  }
  // Refused: some servers do not rename onto an existing name. The new file is complete, so the
  // old one may go now.
  try {
    Delete(RemoteFileName);
    Rename(temporary, RemoteFileName);
    return;
  } catch (const ECvFTPSUnacceptedReplyError&) {
  }
  // No renaming here at all: drop the copy and upload in place.
  try {
    Delete(temporary);
  } catch (const ECvFTPSUnacceptedReplyError&) {
  }
  LocalStream.clear();
  LocalStream.seekg(origin);
  UploadStream(LocalStream, RemoteFileName, Mode, RestartFrom);
}
