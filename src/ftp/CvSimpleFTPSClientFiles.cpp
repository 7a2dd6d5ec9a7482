// Single-file transfers: the conflict modes on streams and on local files, new names, and the
// creation of missing local and remote folders with their events.
#include <filesystem>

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
  return MakeFolderWithEvents(*this, ffoMakeDir, std::string(), Folder, Cancel, OperationErrorHandling,
                              OnFileOperation, OnFileOperationResult, [&] { Fs().MakeDirectory(Folder); });
}

bool TCvSimpleFTPSClient::MakeRemoteFolder(const std::string& Folder, bool& Cancel) {
  return MakeFolderWithEvents(*this, ffoMakeDir, Folder, std::string(), Cancel, OperationErrorHandling,
                              OnFileOperation, OnFileOperationResult, [&] { CreateCompletePath(Folder); });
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
  try {
    remoteSize = GetFileSize(RemoteFileName);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    sizeKnown = false;
  }
  std::int64_t start = 0;
  bool go = true;
  if (Mode == ftmAppendToEnd) LocalStream.seekp(0, std::ios::end);
  if (Mode == ftmResume) {
    std::int64_t size = StreamSize(LocalStream);
    start = RestartFrom == -1 ? size : RestartFrom;
    if (size < start) throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
    if (RestartFrom == -1)
      LocalStream.seekp(0, std::ios::end);
    else
      LocalStream.seekp(RestartFrom);
    go = !sizeKnown || start < remoteSize;
  }
  if (go) Receive(RemoteFileName, LocalStream, start, -1);
}

void TCvSimpleFTPSClient::UploadStream(std::istream& LocalStream, const std::string& RemoteFileName,
                                       TKvFileTransferMode Mode, std::int64_t RestartFrom) {
  bool go = true;
  std::int64_t start = 0;
  if (Mode == ftmSkip || Mode == ftmAppendToEnd || Mode == ftmResume) {
    std::int64_t remoteSize = -1;
    try {
      remoteSize = GetFileSize(RemoteFileName);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      remoteSize = -1;
    }
    if (remoteSize != -1) {
      if (Mode == ftmSkip) go = false;
      if (Mode == ftmAppendToEnd) start = RestartFrom;
      if (Mode == ftmResume) {
        go = StreamSize(LocalStream) > remoteSize;
        start = RestartFrom == -1 ? remoteSize : RestartFrom;
        if (start > remoteSize) throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
      }
    }
  }
  if (!go) return;
  std::string folder = RemoteFolderOf(RemoteFileName);
  // A name without a folder goes to the current folder, which exists.
  if (!folder.empty()) {
    bool missing = false;
    try {
      missing = !DirectoryExists(folder);
    } catch (const std::bad_alloc&) {
      throw;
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
      throw ECvFTPSError(cvxfer::kDestinationNotFile, cvxfer::kDestinationNotFileCode);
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
  std::unique_ptr<TCvStream> file;
  if ((Mode == ftmAppendToEnd || Mode == ftmResume) && fs.FileExists(target)) {
    file = fs.OpenFileStream(target, kCvOpenWrite | kCvOpenSeekEnd, TKvFileShareMode::fsmDenyWrite);
    if (Mode == ftmResume && RestartFrom != -1 && file->GetSize() < RestartFrom)
      throw ECvFTPSError(cvxfer::kResumeOffsetTooLarge, cvxfer::kResumeOffsetTooLargeCode);
  } else {
    file = fs.OpenFileStream(target, kCvOpenCreate | kCvOpenWrite, TKvFileShareMode::fsmDenyWrite);
  }
  TCvAdapterIOStream stream(std::move(file));
  DownloadStream(RemoteFileName, stream, Mode, RestartFrom);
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
  UploadStream(stream, target, Mode, RestartFrom);
}
