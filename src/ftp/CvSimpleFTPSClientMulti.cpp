// Multi-file operations: DownloadFiles, UploadFiles and RemoveFiles with their item events, error
// policies and copy modes. Names from remote listings are checked before they become local paths
// or remote delete targets, so a hostile listing cannot reach outside the folder being worked on.
#include "base/CvWalkDepth.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "transport/CvRemotePath.h"

struct TCvSimpleFTPSClient::TMultiState {
  bool HasError = false;             // some item failed
  int LastCode = 0;                  // code of the last failure
  std::string LastMessage;           // message of the last failure
  std::vector<std::string> Sources;  // fcmCopyAndDeleteOnCompletion: sources to delete at the end
};

namespace {

// Deepest folder level a recursive walk enters (the bound every walk shares); deeper trees (or a
// server that lists a folder inside itself for ever) fail with a clear error instead of
// exhausting the stack.
constexpr int kMaxWalkDepth = kCvMaxWalkDepth;

[[noreturn]] void ThrowTooDeep(const std::string& path) {
  throw ECvFTPSError("Folder tree is deeper than " + std::to_string(kMaxWalkDepth) + " levels: " + path, 0);
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".." || name == "/"; }

// A listing entry against a prepared mask; an entry whose test fails is not taken.
bool EntryMatches(const TCvFileMask& mask, const TCvFTPFileInfo& e) {
  try {
    if (mask.Kind() != TKvMaskKind::mkExpression) return mask.Matches(e.Name);
    TKvFileFacts facts;
    facts.FileSize = e.Size;
    facts.FileCTime = e.FileDate;
    facts.FileMTime = e.FileDate;
    facts.CurrentTime = CvDateTimeNow(false);
    return mask.Matches(e.Name, facts);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

[[noreturn]] void ThrowUnsafeName(const std::string& name) {
  std::string shown;
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw ECvFTPSError(cvxfer::kUnsafeName + ("\"" + shown + "\""), cvxfer::kUnsafeNameCode);
}

}  // namespace

void TCvSimpleFTPSClient::RunMulti(const std::function<void()>& Body) {
  ++FMultiDepth;
  try {
    Body();
  } catch (const ECvFTPInternalMultipleFileOperationCancellationException&) {
    --FMultiDepth;
    if (FMultiDepth > 0) throw;  // a call made from inside another ends that one too
    return;
  } catch (...) {
    --FMultiDepth;
    throw;
  }
  --FMultiDepth;
}

bool TCvSimpleFTPSClient::RunItem(TMultiState& State, TKvFtpFileOperation Operation, const std::string& RemotePath,
                                  const std::string& LocalPath, const std::function<void()>& Body) {
  bool skip = false;
  if (!FireOperation(Operation, RemotePath, LocalPath, skip)) CancelMultiOperation();
  if (skip) return false;
  int code = 0;
  std::string message;
  bool failed = false;
  // A mark left by an earlier transfer must not mark this item.
  FCriteriaMark = false;
  try {
    Body();
  } catch (const ECvFTPInternalMultipleFileOperationCancellationException&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ECorvaneError& e) {
    if (OperationErrorHandling == oehStopOnFailure) throw;
    failed = true;
    // Code 0 means success to the result handler, so a failure never reports it.
    code = e.ErrorCode != 0 ? e.ErrorCode : -1;
    message = e.what();
  } catch (const std::exception& e) {
    if (OperationErrorHandling == oehStopOnFailure) throw;
    failed = true;
    code = -1;
    message = e.what();
  }
  if (failed) {
    State.HasError = true;
    State.LastCode = code;
    State.LastMessage = message;
  } else if (FCriteriaMark) {
    code = cvxfer::kSkippedByModeCode;
    message = State.LastMessage;
  }
  bool cancel = false;
  if (OnFileOperationResult) OnFileOperationResult(*this, Operation, RemotePath, LocalPath, code, message, cancel);
  if (cancel) CancelMultiOperation();
  return code == 0;
}

void TCvSimpleFTPSClient::FinishMulti(TMultiState& State) {
  if (State.HasError && OperationErrorHandling != oehIgnoreErrors)
    throw ECvFTPSError(State.LastMessage, State.LastCode);
}

// ---- DownloadFiles ---------------------------------------------------------------------------------

void TCvSimpleFTPSClient::DownloadFiles(const std::string& RemotePath, const std::string& RemoteMask,
                                        const std::string& LocalPath, TKvFileTransferMode Mode,
                                        TKvFileCopyMode CopyMode, bool CaseSensitive, TKvCaseConversion CaseConversion,
                                        bool Recursive) {
  if (RemotePath.empty()) return;
  const TCvFileMask mask(RemoteMask, CaseSensitive);
  RunMulti([&] {
    TMultiState state;
    DownloadFilesImpl(RemotePath, mask, LocalPath, Mode, CopyMode, CaseConversion, Recursive, state, 0);
    FinishMulti(state);
  });
}

void TCvSimpleFTPSClient::DownloadFiles(const std::string& RemotePath, const std::string& RemoteMask,
                                        const std::string& LocalPath, TKvFileTransferMode Mode, bool CaseSensitive,
                                        TKvCaseConversion CaseConversion, bool Recursive) {
  DownloadFiles(RemotePath, RemoteMask, LocalPath, Mode, fcmCopy, CaseSensitive, CaseConversion, Recursive);
}

void TCvSimpleFTPSClient::DownloadFilesImpl(const std::string& RemotePath, const TCvFileMask& Mask,
                                            const std::string& LocalPath, TKvFileTransferMode Mode,
                                            TKvFileCopyMode CopyMode, TKvCaseConversion CaseConversion, bool Recursive,
                                            TMultiState& state, int Depth) {
  if (Depth > kMaxWalkDepth) ThrowTooDeep(RemotePath);
  TCvCustomFileSystemAdapter& fs = Fs();
  const std::string sep(1, fs.PathSeparator());
  bool cancel = false;
  if (CopyEmptyDirs && !fs.DirectoryExists(LocalPath) && !MakeLocalFolder(LocalPath, cancel)) {
    if (cancel) CancelMultiOperation();
    return;
  }

  std::vector<std::string> names;  // files to fetch, in listing order
  std::vector<bool> folders;       // per name: an unsafe folder name (fails as an item)
  WalkFolder(RemotePath, [&](const TCvFTPFileInfo& e) {
    if (e.FileType == TKvFileEntryType::fetDirectory) {
      if (!Recursive) return;
      if (!cvxfer::IsSafeEntryName(e.Name)) {
        names.push_back(e.Name);
        folders.push_back(true);
        return;
      }
      // A folder is an item like a file: one the server refuses (or that fails on the way)
      // fails on its own, and the entries after it still go.
      const std::string subRemote = CvJoinRemotePath(RemotePath, e.Name);
      const std::string subLocal = LocalPath + sep + cvxfer::ConvertCase(e.Name, CaseConversion);
      try {
        DownloadFilesImpl(subRemote, Mask, subLocal, Mode, CopyMode, CaseConversion, Recursive, state, Depth + 1);
      } catch (const ECvFTPInternalMultipleFileOperationCancellationException&) {
        throw;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        const std::exception_ptr folderFailure = std::current_exception();
        RunItem(state, ffoDownloadFile, subRemote, subLocal, [&] { std::rethrow_exception(folderFailure); });
      }
    } else if (EntryMatches(Mask, e)) {
      names.push_back(e.Name);
      folders.push_back(false);
    }
  });

  if (!CopyEmptyDirs && !names.empty() && !fs.DirectoryExists(LocalPath) && !MakeLocalFolder(LocalPath, cancel)) {
    if (cancel) CancelMultiOperation();
    return;
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string remote = CvJoinRemotePath(RemotePath, name);
    if (folders[i] || !cvxfer::IsSafeEntryName(name)) {
      // The name cannot become a local path inside LocalPath: the item fails, nothing is written.
      RunItem(state, ffoDownloadFile, remote, std::string(), [&name] { ThrowUnsafeName(name); });
      continue;
    }
    const std::string local = LocalPath + sep + cvxfer::ConvertCase(name, CaseConversion);
    bool ok = RunItem(state, ffoDownloadFile, remote, local, [&] { DownloadFile(remote, local, Mode, -1); });
    if (!ok) continue;
    if (CopyMode == fcmCopyAndDeleteImmediate)
      RunItem(state, ffoDeleteFile, remote, std::string(), [&] { Delete(remote); });
    else if (CopyMode == fcmCopyAndDeleteOnCompletion) state.Sources.push_back(remote);
  }
  if (Depth == 0) {
    // Sources of the whole tree (subfolders' included) go once everything has been fetched.
    for (std::size_t i = 0; i < state.Sources.size(); ++i) {
      const std::string remote = state.Sources[i];
      RunItem(state, ffoDeleteFile, remote, std::string(), [&] { Delete(remote); });
    }
  }
}

// ---- UploadFiles -----------------------------------------------------------------------------------

void TCvSimpleFTPSClient::UploadFiles(const std::string& LocalPath, const std::string& LocalMask,
                                      const std::string& RemotePath, TKvFileTransferMode Mode, bool CaseSensitive,
                                      TKvCaseConversion CaseConversion, bool Recursive) {
  UploadFiles(LocalPath, LocalMask, RemotePath, Mode, fcmCopy, CaseSensitive, CaseConversion, Recursive);
}

void TCvSimpleFTPSClient::UploadFiles(const std::string& LocalPath, const std::string& LocalMask,
                                      const std::string& RemotePath, TKvFileTransferMode Mode, TKvFileCopyMode CopyMode,
                                      bool CaseSensitive, TKvCaseConversion CaseConversion, bool Recursive) {
  TCvCustomFileSystemAdapter& fs = Fs();
  const char sep = fs.PathSeparator();
  std::vector<TKvFileSystemEntry> entries = fs.ListEntries(LocalPath, LocalMask, Recursive, CaseSensitive);
  auto remoteOf = [&](const std::string& fullName) {
    std::string rel = cvxfer::ConvertCase(fullName, CaseConversion);
    for (char& c : rel)
      if (c == sep || c == '\\') c = '/';
    return CvJoinRemotePath(RemotePath, rel);
  };
  RunMulti([&] {
    std::vector<std::string> dropped;  // folders (with a trailing "/") the caller skipped
    auto isDropped = [&](const std::string& fullName) {
      for (const std::string& d : dropped)
        if (fullName.compare(0, d.size(), d) == 0) return true;
      return false;
    };
    for (const TKvFileSystemEntry& e : entries) {
      if (e.FileType != TKvFileType::sftDirectory) continue;
      const std::string folder = e.FullName + "/";
      if (isDropped(folder)) continue;
      if (!CopyEmptyDirs) {
        bool used = false;
        for (const TKvFileSystemEntry& other : entries)
          if (&other != &e && other.FullName.compare(0, folder.size(), folder) == 0) used = true;
        if (!used) continue;
      }
      const std::string remote = remoteOf(e.FullName);
      if (DirectoryExists(remote)) continue;
      bool cancel = false;
      if (!MakeRemoteFolder(remote, cancel)) {
        if (cancel) CancelMultiOperation();
        dropped.push_back(folder);
      }
    }
    TMultiState state;
    std::vector<std::string> sources;
    for (const TKvFileSystemEntry& e : entries) {
      if (e.FileType == TKvFileType::sftDirectory || isDropped(e.FullName)) continue;
      const std::string remote = remoteOf(e.FullName);
      const std::string local = LocalPath + sep + e.FullName;
      if (!RunItem(state, ffoUploadFile, remote, local, [&] { UploadFile(local, remote, Mode, -1); })) continue;
      if (CopyMode == fcmCopy) continue;
      if (CopyMode == fcmCopyAndDeleteOnCompletion) {
        sources.push_back(local);
        continue;
      }
      sources.assign(1, local);
      for (const std::string& s : sources)
        if (TKvFsResult r = fs.FileDelete(s); !r) {
          state.HasError = true;
          state.LastCode = r.Code;
          state.LastMessage = ECvVFSAdapterError(s, r).what();
        }
      sources.clear();
    }
    for (const std::string& s : sources)
      if (TKvFsResult r = fs.FileDelete(s); !r) {
        state.HasError = true;
        state.LastCode = r.Code;
        state.LastMessage = ECvVFSAdapterError(s, r).what();
      }
    FinishMulti(state);
  });
}

// ---- RemoveFiles -----------------------------------------------------------------------------------

// Lists Folder from inside it and hands each entry but "." and ".." to Visit. The current folder
// is the same afterwards whatever happened; the first failure passes on.
void TCvSimpleFTPSClient::WalkFolder(const std::string& Folder,
                                     const std::function<void(const TCvFTPFileInfo&)>& Visit) {
  const std::string previous = GetCurrentDir();
  Cwd(Folder);
  std::exception_ptr failure;
  try {
    std::vector<TCvFTPFileInfo> entries;
    ListCurrentFolder(entries);
    for (const TCvFTPFileInfo& e : entries)
      if (!IsDotEntry(e.Name)) Visit(e);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Cwd(previous);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

void TCvSimpleFTPSClient::RemoveFiles(const std::string& Path, const std::string& Mask, bool CaseSensitive,
                                      bool Recursive) {
  if (Path.empty()) return;
  const TCvFileMask mask(Mask, CaseSensitive);
  RunMulti([&] { RemoveFilesImpl(Path, mask, Recursive, 0); });
}

void TCvSimpleFTPSClient::RemoveFilesImpl(const std::string& Path, const TCvFileMask& Mask, bool Recursive, int Depth) {
  if (Depth > kMaxWalkDepth) ThrowTooDeep(Path);
  std::vector<std::string> names;
  WalkFolder(Path, [&](const TCvFTPFileInfo& e) {
    if (e.FileType == TKvFileEntryType::fetDirectory) {
      if (!Recursive) return;
      if (!cvxfer::IsSafeEntryName(e.Name)) {
        names.push_back(e.Name);  // fails as an item below; never sent as a path
        return;
      }
      // Only real folders are entered: a link (its own entry type in the listing) is removed
      // as itself below, never what it points to.
      const std::string sub = CvJoinRemotePath(Path, e.Name);
      RemoveFilesImpl(sub, Mask, Recursive, Depth + 1);
      RemoveDir(sub);
    } else if (EntryMatches(Mask, e)) {
      names.push_back(e.Name);
    }
  });

  TMultiState state;
  for (const std::string& name : names) {
    const std::string remote = CvJoinRemotePath(Path, name);
    if (!cvxfer::IsSafeEntryName(name))
      RunItem(state, ffoDeleteFile, remote, std::string(), [&name] { ThrowUnsafeName(name); });
    else RunItem(state, ffoDeleteFile, remote, std::string(), [&] { Delete(remote); });
  }
  FinishMulti(state);
}
