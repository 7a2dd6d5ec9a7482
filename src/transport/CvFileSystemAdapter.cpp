#include "transport/CvFileSystemAdapter.h"

ECvVFSAdapterError::ECvVFSAdapterError(const std::string& path, const TKvFsResult& result)
    : ECorvaneError(FormatMessage(path, result.SystemMessage), result.Code) {}

std::string ECvVFSAdapterError::FormatMessage(const std::string& path, const std::string& systemMessage) {
  std::string msg = "File system operation failed with error. Requested path is " + path;
  if (!systemMessage.empty()) msg += "\r\nOriginal error message: " + systemMessage + ", Path: " + path;
  return msg;
}

std::unique_ptr<TCvStream> TCvCustomFileSystemAdapter::OpenFileStream(const std::string& path, uint32_t flags,
                                                                      TKvFileShareMode share) {
  std::unique_ptr<TCvStream> stream;
  TKvFsResult r = GetFileStream(path, flags, share, stream);
  if (!r) throw ECvVFSAdapterError(path, r);
  return stream;
}

std::vector<TKvFileSystemEntry> TCvCustomFileSystemAdapter::ListEntries(const std::string& path,
                                                                       const std::string& mask, bool recursive,
                                                                       bool caseSensitive) {
  const TCvFileMask prepared(mask, caseSensitive);
  std::vector<TKvFileSystemEntry> entries;
  TKvFsResult r = EnumDirectoryEntries(path, prepared, recursive, entries);
  if (!r) throw ECvVFSAdapterError(path, r);
  return entries;
}

void TCvCustomFileSystemAdapter::MakeDirectory(const std::string& path) {
  TKvFsResult r = DirectoryMake(path);
  if (!r) throw ECvVFSAdapterError(path, r);
}
