// Single-file and multi-file transfers of TCvSimpleSFTPClient.

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "sftp/CvSimpleSFTPClient.h"
#include "transport/CvRemotePath.h"

namespace {

constexpr std::int64_t kReadCall = 33554432;   // bytes per pipelined read call
constexpr std::int64_t kUploadPiece = 262144;  // bytes read from the local stream at a time
constexpr std::int32_t kWriteCall = 131072;    // bytes per pipelined write call
constexpr std::int64_t kStreamCall = 1 << 30;  // bytes per streamed upload call

std::string JoinLocal(const std::string& folder, const std::string& name, char sep) {
  if (!folder.empty() && (folder.back() == sep || folder.back() == '/')) return folder + name;
  return folder + sep + name;
}

std::string FolderOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Restores the engine's block settings after a download that forced depth 1.
struct TBlockSettingsGuard {
  TCvSftpClient& e;
  bool auto_;
  std::int32_t depth;
  explicit TBlockSettingsGuard(TCvSftpClient& engine)
      : e(engine), auto_(engine.AutoAdjustTransferBlock), depth(engine.PipelineLength()) {}
  ~TBlockSettingsGuard() {
    e.AutoAdjustTransferBlock = auto_;
    e.SetPipelineLength(depth);
  }
};

}  // namespace

// Internal end of a multi-file operation requested by a Cancel.
struct TMultiCancel {};

struct TMultiState {
  bool Failed = false;                   // some item failed
  int LastCode = 0;                      // its code
  std::string LastMessage;               // its message
  std::vector<std::string> DeleteLater;  // sources to remove after the last item
};

// --- events ----------------------------------------------------------------------------------

void TCvSimpleSFTPClient::ReportProgress(std::int64_t total, std::int64_t current) {
  if (!OnProgress) return;
  if (total >= 0 && total < current) total = current;
  bool cancel = false;
  OnProgress(total, current, cancel);
  if (cancel) throw ECvOperationCancelledError(SftpError::CancelledText, SftpError::Cancelled);
}

bool TCvSimpleSFTPClient::FileOperation(TKvSftpFileOperation op, const std::string& remote, const std::string& local,
                                        bool& cancel) {
  bool skip = false;
  cancel = false;
  if (OnFileOperation) OnFileOperation(op, remote, local, skip, cancel);
  return !skip && !cancel;
}

bool TCvSimpleSFTPClient::FileOperationResult(TKvSftpFileOperation op, const std::string& remote,
                                              const std::string& local, int code, const std::string& comment) {
  bool cancel = false;
  if (OnFileOperationResult) OnFileOperationResult(op, remote, local, code, comment, cancel);
  return !cancel;
}

bool TCvSimpleSFTPClient::TransferOneOfMany(TKvSftpFileOperation op, const std::string& remote,
                                            const std::string& local, TMultiState& st,
                                            const std::function<void()>& transfer) {
  int code = 0;
  std::string message;
  try {
    transfer();
    if (FMultiCancel) throw TMultiCancel{};
  } catch (const ECorvaneError& e) {
    if (OperationErrorHandling == oehStopOnFailure) throw;
    code = e.ErrorCode != 0 ? e.ErrorCode : -1;
    message = e.what();
    st.Failed = true;
    st.LastCode = code;
    st.LastMessage = message;
  }
  // Only a transfer can be skipped by the conflict mode; a removal's code is its own.
  const bool skipped = op != sfoDeleteFile && code == 0 && FErrorCode == SftpClientCode::SkippedByMode;
  if (!FileOperationResult(op, remote, local, code != 0 ? code : skipped ? SftpClientCode::SkippedByMode : 0, message))
    throw TMultiCancel{};
  return code == 0 && !skipped;
}

bool TCvSimpleSFTPClient::RemoveOneOfMany(const std::string& remote, const std::string& local, TMultiState& st) {
  bool cancel = false;
  if (!FileOperation(sfoDeleteFile, remote, local, cancel)) {
    if (cancel) throw TMultiCancel{};
    return false;
  }
  return TransferOneOfMany(sfoDeleteFile, remote, local, st, [&] { RemoveFile(remote); });
}

std::string TCvSimpleSFTPClient::AskNewName(const std::string& current,
                                            const std::function<bool(const std::string&)>& exists, bool& force) {
  std::string name = current;
  force = false;
  for (;;) {
    OnFileNameChangeNeeded(name, force);
    if (name.empty() || force || !exists(name)) return name;
  }
}

bool TCvSimpleSFTPClient::EnsureLocalFolder(const std::string& folder, bool& cancel) {
  cancel = false;
  if (folder.empty() || Fs().DirectoryExists(folder)) return true;
  if (!FileOperation(sfoMakeDir, "", folder, cancel)) return false;
  const TKvFsResult r = Fs().DirectoryMake(folder);
  if (!r.Ok()) {
    const std::string msg = ECvVFSAdapterError(folder, r).what();
    if (OperationErrorHandling == oehStopOnFailure) throw ECvVFSAdapterError(folder, r);
    if (!FileOperationResult(sfoMakeDir, "", folder, r.Code, msg)) cancel = true;
    return false;
  }
  if (!FileOperationResult(sfoMakeDir, "", folder, 0, "")) cancel = true;
  return !cancel;
}

bool TCvSimpleSFTPClient::EnsureRemoteFolder(const std::string& folder, bool& cancel) {
  cancel = false;
  if (folder.empty() || DirExists(folder)) return true;
  if (!FileOperation(sfoMakeDir, folder + "/", "", cancel)) return false;
  int code = 0;
  std::string msg;
  try {
    CreateDirectoryPath(folder);
  } catch (const ECorvaneError& e) {
    code = e.ErrorCode != 0 ? e.ErrorCode : -1;
    msg = e.what();
  }
  if (!FileOperationResult(sfoMakeDir, folder + "/", "", code, msg)) cancel = true;
  return !cancel;
}

// --- handle-level access ---------------------------------------------------------------------

TKvBytes TCvSimpleSFTPClient::OpenFile(const std::string& path, TKvSftpFileOpenModes modes) {
  auto lock = Lock();
  BeginOp();
  return FSFTPClient.OpenFileSync(path, modes);
}

TKvBytes TCvSimpleSFTPClient::CreateFile(const std::string& path) {
  auto lock = Lock();
  BeginOp();
  return FSFTPClient.CreateFileSync(path);
}

void TCvSimpleSFTPClient::FlushDownload() {
  if (FDownloadBuffer.empty()) return;
  try {
    if (FDownloadStream)
      FDownloadStream->Write(FDownloadBuffer.data(), static_cast<std::int64_t>(FDownloadBuffer.size()));
  } catch (...) {
    FDownloadBuffer.clear();
    throw;
  }
  FDownloadBuffer.clear();
}

std::int32_t TCvSimpleSFTPClient::Read(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer,
                                       std::int32_t length) {
  auto lock = Lock();
  BeginOp();
  std::int32_t n = 0;
  FLocalWriteError = nullptr;
  try {
    n = FSFTPClient.ReadSync(handle, offset, buffer, length);
  } catch (...) {
    // What arrived before the failure or the cancel is kept on disk.
    try {
      FlushDownload();
    } catch (...) {
    }
    if (FLocalWriteError) std::rethrow_exception(std::exchange(FLocalWriteError, nullptr));
    throw;
  }
  if (FLocalWriteError) std::rethrow_exception(std::exchange(FLocalWriteError, nullptr));
  FlushDownload();
  return n;
}

void TCvSimpleSFTPClient::Write(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer,
                                std::int32_t size) {
  // Calls of at most 131072 bytes, each under the lock, so a keep-alive may pass between them.
  std::int32_t done = 0;
  while (done < size) {
    const std::int32_t n = std::min(UploadCallSize > 0 ? UploadCallSize : kWriteCall, size - done);
    {
      auto lock = Lock();
      BeginOp();
      FSFTPClient.WriteSync(handle, offset + done, buffer + done, n);
    }
    done += n;
    FCurrUploadDelta += n;
  }
}

bool TCvSimpleSFTPClient::StreamUpload(const TKvBytes& handle, TCvStream& localStream) {
  const std::int64_t size = FTotalUploadSize - localStream.GetPosition();
  if (size <= 0) return false;
  bool closed = false;
  // The CLOSE rides behind the last WRITE when the file has not grown meanwhile (a grown file
  // goes on in pieces below, and the handle is closed after them).
  const std::function<bool()> atEnd = [&localStream]() {
    try {
      return localStream.GetPosition() >= localStream.GetSize();
    } catch (const ECorvaneError&) {
      return false;
    }
  };
  std::exception_ptr readError;
  std::int64_t filled = 0;
  // Runs inside the engine, possibly from a reply handler: a failure must not travel through the
  // transport, which would take it for a broken connection. It ends the data; raised below.
  auto fill = [&](std::uint8_t* data, std::size_t n) -> std::size_t {
    if (readError) return 0;
    std::size_t got = 0;
    try {
      while (got < n) {
        const std::int64_t k = localStream.Read(data + got, static_cast<std::int64_t>(n - got));
        if (k <= 0) break;
        got += static_cast<std::size_t>(k);
      }
    } catch (...) {
      readError = std::current_exception();
      return 0;
    }
    filled += static_cast<std::int64_t>(got);
    return got;
  };
  // Calls of at most kStreamCall bytes keep the engine's list of blocks short for any file size.
  for (std::int64_t left = size; left > 0 && !readError;) {
    const std::int64_t n = std::min(left, kStreamCall);
    filled = 0;
    FCurrUploadDelta = 0;
    try {
      auto lock = Lock();
      BeginOp();
      FSFTPClient.WriteStreamSync(handle, FCurrUploadOffset, n, fill, left == n ? atEnd : std::function<bool()>(),
                                  &closed);
    } catch (...) {
      if (readError) std::rethrow_exception(readError);
      throw;
    }
    FCurrUploadOffset += filled;
    FCurrUploadDelta = 0;
    ReportProgress(FTotalUploadSize, FCurrUploadOffset);
    if (filled < n) break;  // the file ended early (it shrank)
    left -= n;
  }
  if (readError) std::rethrow_exception(readError);
  return closed;
}

// --- downloads -------------------------------------------------------------------------------

TKvSftpFileOpenModes TCvSimpleSFTPClient::DownloadModes() const {
  TKvSftpFileOpenModes modes{fmRead};
  if (ASCIIMode) modes.Include(fmText);
  return modes;
}

void TCvSimpleSFTPClient::TakeDownloadSize(const TCvSftpFileAttributes& a, TDownloadSource& src) const {
  src.HasSize = a.IsAttributeIncluded(saSize) && (a.Size >= 1 || !TreatZeroSizeAsUndefined);
  src.Size = src.HasSize ? a.Size : -1;
}

TCvSimpleSFTPClient::TDownloadSource TCvSimpleSFTPClient::StatForDownload(const std::string& remoteFileName) {
  TCvSftpFileAttributes a;
  RequestAttributes(remoteFileName, true, a);
  TDownloadSource src;
  TakeDownloadSize(a, src);
  return src;
}

void TCvSimpleSFTPClient::OpenForDownload(const std::string& remoteFileName, TDownloadSource& src) {
  src.Handle = OpenFile(remoteFileName, DownloadModes());
}

TCvSimpleSFTPClient::TDownloadSource TCvSimpleSFTPClient::StatAndOpenForDownload(const std::string& remoteFileName) {
  TCvSftpFileAttributes a;
  TDownloadSource src;
  {
    auto lock = Lock();
    BeginOp();
    src.Handle = FSFTPClient.StatAndOpenFileSync(remoteFileName, true, DownloadModes(), a);
  }
  TakeDownloadSize(a, src);
  return src;
}

void TCvSimpleSFTPClient::DownloadOpened(const TDownloadSource& src, TCvStream& localStream, std::int64_t offset) {
  const TKvBytes& h = src.Handle;
  TBlockSettingsGuard guard(FSFTPClient);
  if (!src.HasSize || ASCIIMode) {
    FSFTPClient.AutoAdjustTransferBlock = false;
    FSFTPClient.SetPipelineLength(1);
  }
  struct End {
    TCvSimpleSFTPClient& c;
    ~End() {
      c.FDownloading = false;
      c.FDownloadStream = nullptr;
      c.FDownloadBuffer.clear();
      c.FLocalWriteError = nullptr;
    }
  } end{*this};
  try {
    FDownloading = true;
    FDownloadStream = &localStream;
    FDownloadDelivered = 0;
    FCurrDownloadOffset = offset;
    ReportProgress(FTotalDownloadSize, FCurrDownloadOffset);
    if (ASCIIMode) {
      for (;;) {
        const std::int32_t n = Read(h, FCurrDownloadOffset, nullptr, 32768);
        if (n <= 0) break;
        FCurrDownloadOffset += n;
      }
    } else if (src.HasSize) {
      std::int64_t remaining = src.Size - offset;
      const std::int64_t expected = remaining;
      while (remaining > 0) {
        const std::int64_t n = std::min<std::int64_t>(remaining, DownloadCallSize > 0 ? DownloadCallSize : kReadCall);
        Read(h, FCurrDownloadOffset, nullptr, static_cast<std::int32_t>(n));
        FCurrDownloadOffset += n;
        remaining -= n;
      }
      // The size is known: a file that came shorter (it shrank, or the server ended early) is
      // not a success.
      if (FDownloadDelivered != expected)
        throw ECvSimpleSFTPClientError("Download incomplete: received " + std::to_string(FDownloadDelivered) + " of " +
                                           std::to_string(expected) + " bytes",
                                       SftpClientCode::Incomplete);
    } else {
      for (;;) {
        const std::int32_t n = Read(h, FCurrDownloadOffset, nullptr, 65535);
        if (n <= 0) break;
        FCurrDownloadOffset += n;
      }
    }
  } catch (...) {
    FDownloading = false;
    CloseRemoteHandle(h);
    throw;
  }
  FDownloading = false;
  // Every byte is in: the CLOSE's answer changes nothing, so the next request need not wait for
  // it (one round trip less per file).
  CloseRemoteHandleUnanswered(h);
}

void TCvSimpleSFTPClient::DownloadStream(const std::string& remoteFileName, TCvStream& localStream,
                                         TKvFileTransferMode mode, std::int64_t restartFrom) {
  TDownloadSource src = StatForDownload(remoteFileName);
  FTotalDownloadSize = src.Size;
  FErrorCode = 0;
  if (mode == ftmResume && ASCIIMode) throw ECvSimpleSFTPClientError("Resume is not available with ASCII transfers");

  std::int64_t offset = 0;
  if (mode == ftmAppendToEnd) {
    localStream.Seek(0, TKvSeekOrigin::soEnd);
  } else if (mode == ftmResume) {
    const std::int64_t localSize = localStream.GetSize();
    offset = restartFrom == -1 ? localSize : restartFrom;
    if (offset > localSize) throw ECvSimpleSFTPClientError("Resume offset is too large");
    if (restartFrom == -1) localStream.Seek(0, TKvSeekOrigin::soEnd);
    else localStream.SetPosition(restartFrom);
    if (src.HasSize && FTotalDownloadSize <= offset) return;
  }
  OpenForDownload(remoteFileName, src);
  DownloadOpened(src, localStream, offset);
}

void TCvSimpleSFTPClient::DownloadFile(const std::string& remoteFileName, const std::string& localFileName,
                                       TKvFileTransferMode mode, std::int64_t restartFrom) {
  FErrorCode = 0;
  auto& fs = Fs();
  std::string target = localFileName;
  if (mode == ftmSkip && fs.FileExists(target)) {
    FErrorCode = SftpClientCode::SkippedByMode;
    return;
  }
  if (mode == ftmOverwriteIfDiffSize) {
    TKvFileEntryInformation info;
    if (fs.GetEntryInformation(target, info).Ok()) {
      const std::int64_t remoteSize = GetFileSize(remoteFileName);
      if (remoteSize >= 0) {
        if (info.FileType == TKvFileType::sftDirectory)
          throw CvInLayer(TKvErrorLayer::elLocalFile,
                          ECvSimpleSFTPClientError(cvxfer::kDestinationNotFile, SftpClientCode::DestinationNotFile));
        if (info.Size == remoteSize) {
          FErrorCode = SftpClientCode::SkippedByMode;
          return;
        }
      }
    }
  }
  bool cancel = false;
  const std::string folder = FolderOf(target);
  if (!folder.empty() && !fs.DirectoryExists(folder)) {
    if (!EnsureLocalFolder(folder, cancel)) {
      if (cancel && FInMulti) FMultiCancel = true;
      return;
    }
  }
  auto exists = [&](const std::string& n) { return fs.FileExists(n); };
  if (mode == ftmSaveWithNewName && fs.FileExists(target)) {
    if (!OnFileNameChangeNeeded) return;
    bool force = false;
    target = AskNewName(target, exists, force);
    if (target.empty()) return;
  }
  if (mode == ftmRenameExistingTarget && fs.FileExists(target)) {
    if (!OnFileNameChangeNeeded) return;
    bool force = false;
    const std::string other = AskNewName(target, exists, force);
    if (other.empty()) return;
    if (other != target) {
      if (force && fs.FileExists(other)) {
        const TKvFsResult r = fs.FileDelete(other);
        if (!r.Ok()) throw ECvVFSAdapterError(other, r);
      }
      const TKvFsResult r = fs.FileMove(target, other);
      if (!r.Ok()) throw ECvVFSAdapterError(target, r);
    }
  }
  double keptC = 0, keptM = 0, keptA = 0;
  bool kept = false;
  if (PreserveExistingFileTimes && fs.FileExists(target)) kept = fs.FileGetTimes(target, keptC, keptM, keptA).Ok();

  // The remote file is looked at and opened before anything local changes: a missing or
  // unreadable remote file leaves the local target as it was. The STAT and the OPEN go out
  // together; where the size makes the download needless, the handle is closed unused.
  TDownloadSource src = StatAndOpenForDownload(remoteFileName);
  struct TUnused {
    TCvSimpleSFTPClient& c;
    const TKvBytes& handle;
    bool used = false;
    ~TUnused() {
      if (used) return;
      try {
        c.CloseRemoteHandleUnanswered(handle);
      } catch (...) {
        // Runs while another failure may unwind: nothing may escape.
      }
    }
  } unused{*this, src.Handle};
  FTotalDownloadSize = src.Size;
  const bool targetExists = fs.FileExists(target);
  const bool appending = (mode == ftmAppendToEnd || mode == ftmResume) && targetExists;
  std::int64_t offset = 0;
  if (mode == ftmResume && targetExists) {
    if (ASCIIMode) throw ECvSimpleSFTPClientError("Resume is not available with ASCII transfers");
    TKvFileEntryInformation info;
    const TKvFsResult r = fs.GetEntryInformation(target, info);
    if (!r.Ok()) throw ECvVFSAdapterError(target, r);
    if (restartFrom != -1 && restartFrom > info.Size)
      throw ECvSimpleSFTPClientError(cvxfer::kResumeOffsetTooLarge, SftpClientCode::ResumeOffsetTooLarge);
    offset = restartFrom == -1 ? info.Size : restartFrom;
    if (src.HasSize && restartFrom == -1) {
      // Equal sizes: nothing to resume, the file is skipped with its code. A larger local file
      // is not the remote one: resuming cannot make them equal.
      if (src.Size == info.Size) {
        FErrorCode = SftpClientCode::SkippedByMode;
        return;
      }
      if (src.Size < info.Size)
        throw ECvSimpleSFTPClientError("Cannot resume: the local file (" + std::to_string(info.Size) +
                                           " bytes) is larger than the remote file (" + std::to_string(src.Size) +
                                           " bytes)",
                                       SftpClientCode::TargetLarger);
    }
    if (src.HasSize && src.Size <= offset) return;
  }
  unused.used = true;

  // An existing target that is not appended to is replaced only by a complete download: the new
  // content goes to a temporary file beside it first. A new target is written in place, so
  // that what a cut transfer received stays there for a resume.
  std::unique_ptr<TCvStream> stream;
  TCvReplacementFile replacement;
  bool created = false;
  try {
    if (appending) {
      stream = fs.OpenFileStream(target, kCvOpenWrite | kCvOpenSeekEnd, TKvFileShareMode::fsmDenyWrite);
      if (mode == ftmResume && restartFrom != -1) stream->SetPosition(restartFrom);
    } else if (targetExists) {
      const TKvFsResult r = replacement.Open(fs, target);
      if (!r.Ok()) throw ECvVFSAdapterError(target, r);
    } else {
      stream = fs.OpenFileStream(target, kCvOpenCreate, TKvFileShareMode::fsmDenyWrite);
      created = true;
    }
  } catch (...) {
    CloseRemoteHandle(src.Handle);
    throw;
  }
  TCvStream& out = replacement.IsOpen() ? replacement.Stream() : *stream;
  try {
    DownloadOpened(src, out, offset);
  } catch (...) {
    if (stream) {
      const bool empty = stream->GetSize() == 0;
      stream.reset();
      if (created && DeleteFailedDownloads && empty) fs.FileDelete(target);
    }
    throw;  // an unfinished replacement is discarded; the old target stays
  }
  stream.reset();
  if (replacement.IsOpen()) {
    const TKvFsResult r = replacement.Commit();
    if (!r.Ok()) throw ECvVFSAdapterError(target, r);
  }
  if (kept) {
    if (!fs.FileSetTimes(target, keptC, keptM, keptA).Ok())
      throw ECvSimpleSFTPClientError("Failed to write file attributes", SftpClientCode::FailedToWriteAttributes);
  } else if (AdjustFileTimes) {
    TCvSftpFileAttributes a;
    RequestAttributes(remoteFileName, true, a);
    if (a.MTimeInt64 == 0 || a.ATimeInt64 == 0) throw ECvSimpleSFTPClientError("Failed to read file attributes");
    const double c = a.CTimeInt64 != 0 ? a.CTime() : a.MTime();
    if (!fs.FileSetTimes(target, c, a.MTime(), a.ATime()).Ok())
      throw ECvSimpleSFTPClientError("Failed to write file attributes", SftpClientCode::FailedToWriteAttributes);
  }
}

// --- uploads ---------------------------------------------------------------------------------

void TCvSimpleSFTPClient::UploadStream(TCvStream& localStream, const std::string& remoteFileName,
                                       TKvFileTransferMode mode, std::int64_t restartFrom) {
  TKvSftpFileOpenModes modes{fmWrite, fmCreate, fmTruncate};
  if (ASCIIMode) modes.Include(fmText);
  if (mode == ftmResume && ASCIIMode) throw ECvSimpleSFTPClientError("Resume is not available with ASCII transfers");
  std::int64_t offset = 0;
  if (mode == ftmSkip || mode == ftmAppendToEnd || mode == ftmResume) {
    TCvSftpFileAttributes a;
    bool missing = false;
    try {
      RequestAttributes(remoteFileName, true, a);
    } catch (const ECvSFTPError& e) {
      if (e.ErrorCode != SSH_FX_NO_SUCH_FILE) throw;
      missing = true;
    }
    if (!missing && a.IsAttributeIncluded(saSize)) {
      // The skip is reported like every other one (the owner counts it, not as a transfer).
      if (mode == ftmSkip) {
        FErrorCode = SftpClientCode::SkippedByMode;
        return;
      }
      if (mode == ftmAppendToEnd) {
        offset = a.Size;
        modes = {fmWrite, fmAppend, fmOpenOrCreate};
      } else {
        if (a.Size >= localStream.GetSize()) return;
        offset = restartFrom == -1 ? a.Size : restartFrom;
        if (a.Size < offset) throw ECvSimpleSFTPClientError("Resume offset is too large");
        modes = {fmWrite, fmOpenOrCreate};
      }
    }
  }
  if (mode == ftmOverwrite && !UseTruncateFlagOnUpload) modes.Exclude(fmTruncate);

  bool cancel = false;
  const std::string folder = FolderOf(remoteFileName);
  try {
    if (!EnsureRemoteFolder(folder, cancel)) {
      if (cancel && FInMulti) FMultiCancel = true;
      return;
    }
  } catch (const ECorvaneError&) {
    // Creating the folder failed: the OPEN below reports the real problem.
  }
  TKvBytes h;
  try {
    h = OpenFile(remoteFileName, modes);
  } catch (const ECvSFTPError& e) {
    if (e.ErrorCode != SSH_FX_NO_SUCH_FILE || mode != ftmOverwrite) throw;
    if (FileExists(remoteFileName)) RemoveFile(remoteFileName);
    modes.Include(fmExcl);
    h = OpenFile(remoteFileName, modes);
  }
  UploadToHandle(h, localStream, offset, mode);
}

void TCvSimpleSFTPClient::UploadToHandle(const TKvBytes& h, TCvStream& localStream, std::int64_t offset,
                                         TKvFileTransferMode mode) {
  struct End {
    TCvSimpleSFTPClient& c;
    ~End() { c.FUploading = false; }
  } end{*this};
  bool closed = false;  // the handle was closed behind the last WRITE
  try {
    FUploading = true;
    FCurrUploadDelta = 0;
    FCurrUploadOffset = offset;
    if (offset != 0 && mode != ftmAppendToEnd) localStream.SetPosition(offset);
    try {
      FTotalUploadSize = localStream.GetSize();
    } catch (const ECorvaneError&) {
      FTotalUploadSize = -1;
    }
    ReportProgress(FTotalUploadSize, 0);
    // With a call size set, the known part of the file goes in one call that never drains the
    // pipeline; the pieces below then only pick up what the file grew by meanwhile.
    const bool streamed = UploadCallSize > 0 && !ASCIIMode && FTotalUploadSize > 0;
    if (streamed) closed = StreamUpload(h, localStream);
    const std::int64_t pieceSize = UploadCallSize > 0 && !streamed ? UploadCallSize : kUploadPiece;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceSize));
    while (!closed) {
      std::int64_t n = 0;
      // A local read failure fails the upload with its own error: taken for the end of the file
      // it would leave a truncated remote file behind a success.
      n = localStream.Read(piece.data(), pieceSize);
      if (n <= 0) break;
      FCurrUploadDelta = 0;
      Write(h, FCurrUploadOffset, piece.data(), static_cast<std::int32_t>(n));
      FCurrUploadOffset += n;
      FCurrUploadDelta = 0;
      ReportProgress(FTotalUploadSize, FCurrUploadOffset);
    }
    if (ASCIIMode) {
      auto lock = Lock();
      FSFTPClient.FinishTextWrite(h);
    }
  } catch (...) {
    FUploading = false;
    if (!closed) CloseRemoteHandle(h);
    throw;
  }
  FUploading = false;
  // The CLOSE's status counts: a server that fails to store the data at the close (a full disk,
  // a quota) has not taken the file.
  if (!closed && Active()) CloseHandle(h);
}

void TCvSimpleSFTPClient::UploadFile(const std::string& localFileName, const std::string& remoteFileName,
                                     TKvFileTransferMode mode, std::int64_t restartFrom) {
  FErrorCode = 0;
  auto& fs = Fs();
  std::string target = remoteFileName;
  if (mode == ftmOverwriteIfDiffSize) {
    const std::int64_t remoteSize = GetFileSize(target);
    TKvFileEntryInformation info;
    if (remoteSize >= 0 && fs.GetEntryInformation(localFileName, info).Ok()) {
      if (info.FileType == TKvFileType::sftDirectory)
        throw ECvSimpleSFTPClientError(cvxfer::kSourceNotFile, SftpClientCode::SourceNotFile);
      if (info.Size == remoteSize) {
        FErrorCode = SftpClientCode::SkippedByMode;
        return;
      }
    }
  }
  auto exists = [&](const std::string& n) { return FileExists(n); };
  if (mode == ftmSaveWithNewName && FileExists(target)) {
    if (!OnFileNameChangeNeeded) return;
    bool force = false;
    target = AskNewName(target, exists, force);
    if (target.empty()) return;
  }
  if (mode == ftmRenameExistingTarget && FileExists(target)) {
    if (!OnFileNameChangeNeeded) return;
    bool force = false;
    const std::string other = AskNewName(target, exists, force);
    if (other.empty()) return;
    if (other != target) {
      if (force && FileExists(other)) RemoveFile(other);
      RenameFile(target, other);
    }
  }
  TCvSftpFileAttributes kept;
  bool hasKept = false;
  if (PreserveExistingFileTimes && FileExists(target)) {
    RequestAttributes(target, true, kept);
    hasKept = true;
  }
  // An existing remote file that is overwritten is replaced only by a complete upload, where the
  // server can rename over a file in one step: the data goes to a hidden file beside it first, so
  // that a failed, cut or cancelled upload leaves the old file as it was. Elsewhere (version 3
  // and 4 servers without "posix-rename@openssh.com") the file is written in place.
  const bool overwrite = mode == ftmOverwrite || mode == ftmOverwriteIfDiffSize;
  auto stream = fs.OpenFileStream(localFileName, kCvOpenRead, TKvFileShareMode::fsmDenyWrite);
  if (overwrite && !ASCIIMode) {
    // Most targets are new files. An exclusive create that succeeds shows that the folder
    // exists and that there is no old file to keep, so neither needs its own look (two round
    // trips a file); it never touches a file that is there. Any refusal (a file there, a missing
    // folder, no right) takes the full road below, which reports what is wrong.
    TKvBytes created;
    if (TryCreateNewFile(target, created)) {
      UploadToHandle(created, *stream, 0, ftmOverwrite);
      stream.reset();
      return FinishUploadTimes(localFileName, target, hasKept, kept);
    }
  }
  TCvSftpFileAttributes old;
  bool replace = false;
  if (overwrite && !ASCIIMode && FSFTPClient.CanReplaceFile()) {
    try {
      RequestAttributes(target, false, old);
      replace = old.FileType() == ftFile;  // a link is written through, as before
    } catch (const ECvSFTPError& e) {
      if (e.ErrorCode != SSH_FX_NO_SUCH_FILE && e.ErrorCode != SSH_FX_NO_SUCH_PATH) throw;
    }
  }
  {
    if (!replace) {
      UploadStream(*stream, target, mode, restartFrom);
    } else {
      const std::string temp = TCvReplacementFile::TemporaryNameFor(target, '/', std::random_device{}());
      try {
        UploadStream(*stream, temp, ftmOverwrite, -1);
        if (FMultiCancel) throw TMultiCancel{};
        if (old.IsAttributeIncluded(saPermissions)) {
          // The replacement keeps the old file's permission bits.
          TCvSftpFileAttributes p;
          p.Permissions = old.Permissions & 07777;
          p.IncludedAttributes = {saPermissions};
          try {
            SetAttributes(temp, p);
          } catch (const ECvSFTPError&) {
          }
        }
        auto lock = Lock();
        BeginOp();
        FSFTPClient.ReplaceFileSync(temp, target);
      } catch (...) {
        if (Active()) {
          try {
            RemoveFile(temp);
          } catch (const ECorvaneError&) {
          }
        }
        if (FMultiCancel) return;
        throw;
      }
    }
  }
  stream.reset();
  FinishUploadTimes(localFileName, target, hasKept, kept);
}

bool TCvSimpleSFTPClient::TryCreateNewFile(const std::string& path, TKvBytes& handle) {
  const int code = FErrorCode;
  try {
    // No truncate flag: from version 5 on it would turn the create into CREATE_TRUNCATE, which
    // empties a file that is there; without it the request is CREATE_NEW (O_CREAT | O_EXCL).
    handle = OpenFile(path, TKvSftpFileOpenModes{fmWrite, fmCreate, fmExcl});
    return true;
  } catch (const ECvSFTPError&) {
    // Only a question: the full road asks again and reports its own outcome.
    FErrorCode = code;
    return false;
  }
}

void TCvSimpleSFTPClient::FinishUploadTimes(const std::string& localFileName, const std::string& target, bool hasKept,
                                            const TCvSftpFileAttributes& kept) {
  auto& fs = Fs();
  if (hasKept || AdjustFileTimes) {
    TCvSftpFileAttributes a;
    if (hasKept) {
      a.ATimeInt64 = kept.ATimeSeconds();
      a.MTimeInt64 = kept.MTimeSeconds();
      a.CTimeInt64 = kept.CTimeSeconds();
    } else {
      double c = 0, m = 0, ac = 0;
      if (!fs.FileGetTimes(localFileName, c, m, ac).Ok())
        throw ECvSimpleSFTPClientError("Failed to read file attributes");
      a.ATimeInt64 = std::llround(CvDateTimeToUnix(ac));
      a.MTimeInt64 = std::llround(CvDateTimeToUnix(m));
      a.CTimeInt64 = std::llround(CvDateTimeToUnix(c));
    }
    a.IncludedAttributes = {saATime, saMTime, saCTime};
    SetAttributes(target, a);
  }
}

// --- multi-file ------------------------------------------------------------------------------

void TCvSimpleSFTPClient::DownloadFilesIn(const std::string& remotePath, const TCvFileMask& mask,
                                          const std::string& localPath, TKvFileTransferMode mode,
                                          TKvFileCopyMode copyMode, TKvCaseConversion caseConversion, bool recursive,
                                          TMultiState& st) {
  const TWalkLevel level(*this, remotePath);
  auto& fs = Fs();
  const char sep = fs.PathSeparator();
  bool cancel = false;
  if (CopyEmptyDirs && !fs.DirectoryExists(localPath)) {
    if (!EnsureLocalFolder(localPath, cancel)) {
      if (cancel) throw TMultiCancel{};
      return;
    }
  }
  std::vector<TCvSftpFileInfo> entries;
  ListDirectory(CvJoinRemotePath(remotePath, ""), &entries);
  std::vector<const TCvSftpFileInfo*> files;
  for (const auto& e : entries) {
    if (e.Name == "." || e.Name == "..") continue;
    const bool dir = e.Attributes.Directory();
    if (!dir && !MaskTakes(mask, e)) continue;
    if (!cvxfer::IsSafeEntryName(e.Name)) {
      // The server named an entry that cannot be a single local name: it fails, nothing is
      // written for it, and the other entries go on.
      const std::string remote = CvJoinRemotePath(remotePath, e.Name);
      const std::string msg = std::string(cvxfer::kUnsafeName) + e.Name;
      st.Failed = true;
      st.LastCode = SftpClientCode::UnsafeName;
      st.LastMessage = msg;
      if (OperationErrorHandling == oehStopOnFailure) throw ECvSimpleSFTPClientError(msg, SftpClientCode::UnsafeName);
      if (!FileOperationResult(dir ? sfoMakeDir : sfoDownloadFile, remote, "", SftpClientCode::UnsafeName, msg))
        throw TMultiCancel{};
      continue;
    }
    if (dir) {
      if (!recursive) continue;
      // A folder is an item like a file: one the server refuses (or one too deep) fails on its
      // own, and the entries after it go on.
      const std::string sub = CvJoinRemotePath(remotePath, e.Name);
      const std::string subLocal = JoinLocal(localPath, cvxfer::ConvertCase(e.Name, caseConversion), sep);
      try {
        DownloadFilesIn(sub, mask, subLocal, mode, copyMode, caseConversion, recursive, st);
      } catch (const ECorvaneError& err) {
        if (OperationErrorHandling == oehStopOnFailure || !Active()) throw;
        st.Failed = true;
        st.LastCode = err.ErrorCode != 0 ? err.ErrorCode : -1;
        st.LastMessage = err.what();
        if (!FileOperationResult(sfoDownloadFile, CvJoinRemotePath(sub, ""), subLocal, st.LastCode, st.LastMessage))
          throw TMultiCancel{};
      }
    } else {
      files.push_back(&e);
    }
  }
  if (!CopyEmptyDirs && !files.empty() && !fs.DirectoryExists(localPath)) {
    if (!EnsureLocalFolder(localPath, cancel)) {
      if (cancel) throw TMultiCancel{};
      return;
    }
  }
  for (const auto* f : files) {
    const std::string name = cvxfer::ConvertCase(f->Name, caseConversion);
    const std::string remote = CvJoinRemotePath(remotePath, f->Name);
    const std::string local = JoinLocal(localPath, name, sep);
    if (!FileOperation(sfoDownloadFile, remote, local, cancel)) {
      if (cancel) throw TMultiCancel{};
      continue;
    }
    if (!TransferOneOfMany(sfoDownloadFile, remote, local, st, [&] { DownloadFile(remote, local, mode, -1); }))
      continue;
    if (copyMode == fcmCopyAndDeleteImmediate) {
      RemoveOneOfMany(remote, local, st);
    } else if (copyMode == fcmCopyAndDeleteOnCompletion) {
      st.DeleteLater.push_back(remote);
    }
  }
}

void TCvSimpleSFTPClient::DownloadFiles(const std::string& remotePath, const std::string& remoteMask,
                                        const std::string& localPath, TKvFileTransferMode mode,
                                        TKvFileCopyMode copyMode, bool caseSensitive, TKvCaseConversion caseConversion,
                                        bool recursive) {
  if (remotePath.empty()) return;
  TCvFileMask mask(remoteMask, caseSensitive);
  TMultiState st;
  FInMulti = true;
  FMultiCancel = false;
  struct End {
    TCvSimpleSFTPClient& c;
    ~End() { c.FInMulti = false, c.FMultiCancel = false; }
  } end{*this};
  try {
    DownloadFilesIn(remotePath, mask, localPath, mode, copyMode, caseConversion, recursive, st);
    for (const auto& remote : st.DeleteLater) RemoveOneOfMany(remote, "", st);
  } catch (const TMultiCancel&) {
    return;  // a Cancel from an event ends the operation quietly
  }
  if (st.Failed && OperationErrorHandling != oehIgnoreErrors)
    throw ECvSimpleSFTPClientError::Formatted(st.LastMessage, st.LastCode);
}

void TCvSimpleSFTPClient::DownloadFiles(const std::string& remotePath, const std::string& remoteMask,
                                        const std::string& localPath, TKvFileTransferMode mode, bool caseSensitive,
                                        TKvCaseConversion caseConversion, bool recursive, bool deleteFiles) {
  DownloadFiles(remotePath, remoteMask, localPath, mode, deleteFiles ? fcmCopyAndDeleteOnCompletion : fcmCopy,
                caseSensitive, caseConversion, recursive);
}

void TCvSimpleSFTPClient::UploadFiles(const std::string& localPath, const std::string& localMask,
                                      const std::string& remotePath, TKvFileTransferMode mode, TKvFileCopyMode copyMode,
                                      bool caseSensitive, TKvCaseConversion caseConversion, bool recursive) {
  auto& fs = Fs();
  const char sep = fs.PathSeparator();
  std::vector<TKvFileSystemEntry> entries = fs.ListEntries(localPath, localMask, recursive, caseSensitive);
  TMultiState st;
  FInMulti = true;
  FMultiCancel = false;
  struct End {
    TCvSimpleSFTPClient& c;
    ~End() { c.FInMulti = false, c.FMultiCancel = false; }
  } end{*this};
  auto toRemote = [&](const std::string& rel) {
    std::string r = cvxfer::ConvertCase(rel, caseConversion);
    std::replace(r.begin(), r.end(), sep, '/');
    return CvJoinRemotePath(remotePath, r);
  };
  try {
    bool cancel = false;
    if (entries.empty() && CopyEmptyDirs) {
      if (!EnsureRemoteFolder(remotePath, cancel)) return;
    }
    // Folders first, in enumeration order; a skipped folder drops everything below it.
    std::vector<std::string> skippedFolders;
    auto below = [&](const std::string& rel) {
      for (const auto& f : skippedFolders)
        if (rel.compare(0, f.size() + 1, f + sep) == 0 || rel == f) return true;
      return false;
    };
    for (const auto& e : entries) {
      if (e.FileType != TKvFileType::sftDirectory) continue;
      bool needed = CopyEmptyDirs;
      for (const auto& o : entries)
        needed = needed || o.FullName.compare(0, e.FullName.size() + 1, e.FullName + sep) == 0;
      if (!needed || below(e.FullName)) continue;
      if (!EnsureRemoteFolder(toRemote(e.FullName), cancel)) {
        if (cancel) throw TMultiCancel{};
        skippedFolders.push_back(e.FullName);
      }
    }
    // A local source removal that fails is recorded and reported; it never stops the operation.
    auto removeLocal = [&](const std::string& remote, const std::string& local) {
      if (!FileOperation(sfoDeleteFile, remote, local, cancel)) {
        if (cancel) throw TMultiCancel{};
        return;
      }
      const TKvFsResult r = fs.FileDelete(local);
      if (!r.Ok()) st.Failed = true, st.LastCode = r.Code, st.LastMessage = ECvVFSAdapterError(local, r).what();
      if (!FileOperationResult(sfoDeleteFile, remote, local, r.Code, r.Ok() ? "" : st.LastMessage))
        throw TMultiCancel{};
    };
    std::vector<std::string> deleteLater;
    for (const auto& e : entries) {
      if (e.FileType == TKvFileType::sftDirectory || below(e.FullName)) continue;
      const std::string remote = toRemote(e.FullName);
      const std::string local = JoinLocal(localPath, e.FullName, sep);
      if (!FileOperation(sfoUploadFile, remote, local, cancel)) {
        if (cancel) throw TMultiCancel{};
        continue;
      }
      if (!TransferOneOfMany(sfoUploadFile, remote, local, st, [&] { UploadFile(local, remote, mode, -1); })) continue;
      if (copyMode == fcmCopyAndDeleteImmediate) removeLocal(remote, local);
      else if (copyMode == fcmCopyAndDeleteOnCompletion) deleteLater.push_back(local);
    }
    for (const auto& local : deleteLater) removeLocal("", local);
  } catch (const TMultiCancel&) {
    return;
  }
  if (st.Failed && OperationErrorHandling != oehIgnoreErrors)
    throw ECvSimpleSFTPClientError::Formatted(st.LastMessage, st.LastCode);
}

void TCvSimpleSFTPClient::UploadFiles(const std::string& localPath, const std::string& localMask,
                                      const std::string& remotePath, TKvFileTransferMode mode, bool caseSensitive,
                                      TKvCaseConversion caseConversion, bool recursive, bool deleteFiles) {
  UploadFiles(localPath, localMask, remotePath, mode, deleteFiles ? fcmCopyAndDeleteOnCompletion : fcmCopy,
              caseSensitive, caseConversion, recursive);
}
