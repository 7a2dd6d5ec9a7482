#pragma once
// The built-in adapter for the local disks, on POSIX calls.
//
// System error codes are Windows-numbered so that codes mean the same on every platform; the
// message text stays the system's own (strerror). errno maps as follows:
//   ENOENT 2 (3 when the parent folder is missing too)  ENOTDIR 3   EACCES, EPERM, EISDIR 5
//   EROFS 19   EEXIST 183   ENOTEMPTY 145   EWOULDBLOCK (share conflict), ETXTBSY 32
//   EBUSY 170   ENOSPC, EDQUOT 112   ENAMETOOLONG 206   EMFILE, ENFILE 4   ENOMEM 8   EXDEV 17
//   EINVAL 87   EIO 1117   ELOOP 1921   EFBIG 223   EBADF 6   any other 31 (general failure)

#include "transport/CvFileSystemAdapter.h"

// Windows-numbered code of an errno value (see the table above).
int CvErrnoToSystemCode(int err);

class TCvDiskFileSystemAdapter : public TCvCustomFileSystemAdapter {
public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  TKvFsResult DirectoryMake(const std::string& path) override;
  TKvFsResult DirectoryRemove(const std::string& path) override;
  TKvFsResult FileDelete(const std::string& path) override;
  TKvFsResult FileMove(const std::string& from, const std::string& to) override;
  TKvFsResult FileReplace(const std::string& from, const std::string& to) override;
  TKvFsResult GetEntryInformation(const std::string& path, TKvFileEntryInformation& info) override;
  TKvFsResult GetFileStream(const std::string& path, uint32_t flags, TKvFileShareMode share,
                            std::unique_ptr<TCvStream>& stream) override;
  TKvFsResult FileGetTimes(const std::string& path, double& created, double& modified, double& accessed) override;
  TKvFsResult FileSetTimes(const std::string& path, double created, double modified, double accessed) override;
  TKvFsResult EnumDirectoryEntries(const std::string& path, const TCvFileMask& mask, bool recursive,
                                   std::vector<TKvFileSystemEntry>& entries) override;
  char PathSeparator() const override { return '/'; }
};
