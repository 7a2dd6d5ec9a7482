#include "transport/CvDiskFileSystemAdapter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A failed system call on path: Windows-numbered code above the base, the system's text.
TKvFsResult Failure(int err, const std::string& path) {
  int code = CvErrnoToSystemCode(err);
  // Windows tells a missing file (2) from a missing folder on the way to it (3).
  if (err == ENOENT && !path.empty() && !IsDirectory(ParentOf(path))) code = 3;
  return TKvFsResult{kCvFsErrorBase + code, SystemText(err)};
}

double ToDateTime(const statx_timestamp& t) { return CvDateTimeFromUnix(double(t.tv_sec) + double(t.tv_nsec) / 1e9); }

TKvFileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return TKvFileType::sftFile;
  if (S_ISDIR(mode)) return TKvFileType::sftDirectory;
  if (S_ISLNK(mode)) return TKvFileType::sftSymLink;
  return TKvFileType::sftUnknown;
}

class TCvDiskFileStream : public TCvStream {
public:
  TCvDiskFileStream(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  ~TCvDiskFileStream() override { ::close(FFd); }  // also releases the share lock
  TCvDiskFileStream(const TCvDiskFileStream&) = delete;
  TCvDiskFileStream& operator=(const TCvDiskFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::read(FFd, p + done, size_t(std::min<int64_t>(count - done, 1 << 30)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Raise(errno);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  void Write(const void* buffer, int64_t count) override {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::write(FFd, p + done, size_t(std::min<int64_t>(count - done, 1 << 30)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Raise(errno);
      }
      done += n;
    }
  }

  int64_t Seek(int64_t offset, TKvSeekOrigin origin) override {
    int whence = origin == TKvSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TKvSeekOrigin::soCurrent ? SEEK_CUR
                                                      : SEEK_END;
    off_t r = ::lseek(FFd, off_t(offset), whence);
    if (r < 0) Raise(errno);
    return int64_t(r);
  }

  int64_t GetSize() override {
    struct stat st {};
    if (::fstat(FFd, &st) != 0) Raise(errno);
    return int64_t(st.st_size);
  }

  void SetSize(int64_t size) override {
    if (size < 0) Raise(EINVAL);
    while (::ftruncate(FFd, off_t(size)) != 0) {
      if (errno != EINTR) Raise(errno);
    }
  }

private:
  [[noreturn]] void Raise(int err) {
    throw ECvVFSAdapterError(FPath, TKvFsResult{kCvFsErrorBase + CvErrnoToSystemCode(err), SystemText(err)});
  }

  int FFd;            // open descriptor, owned
  std::string FPath;  // for messages
};

// Whether a share-mode conflict is real: file systems without flock support do not stop the open.
bool IsLockConflict(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

struct TEnumState {
  const TCvFileMask& Mask;
  bool Recursive;
  double Now;  // UTC "now" for expression masks, once per enumeration
  std::vector<TKvFileSystemEntry>& Entries;
};

// Lists the folder open as fd (owned) whose path relative to the top is prefix ("" or "a/b/").
TKvFsResult EnumFolder(int fd, const std::string& prefix, TEnumState& st) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return TKvFsResult{kCvFsEnumerationFailed, SystemText(err)};
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(dir);
    if (!de) {
      if (errno != 0) {
        int err = errno;
        ::closedir(dir);
        return TKvFsResult{kCvFsEnumerationFailed, SystemText(err)};
      }
      break;
    }
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  std::sort(names.begin(), names.end());
  const int dfd = ::dirfd(dir);
  TKvFsResult result;
  for (const std::string& name : names) {
    struct statx sx {};
    if (::statx(dfd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      if (errno == ENOENT) continue;  // removed while we looked
      result = TKvFsResult{kCvFsEnumerationFailed, SystemText(errno)};
      break;
    }
    TKvFileSystemEntry e;
    e.Name = name;
    e.FullName = prefix + name;
    e.FileType = TypeOf(sx.stx_mode);
    e.ModifiedTime = ToDateTime(sx.stx_mtime);
    if (e.FileType == TKvFileType::sftFile) {
      e.Size = int64_t(sx.stx_size);
    } else if (e.FileType == TKvFileType::sftSymLink) {
      struct stat target {};
      if (::fstatat(dfd, name.c_str(), &target, 0) == 0 && !S_ISDIR(target.st_mode)) e.Size = int64_t(target.st_size);
    }
    TKvFileFacts facts;
    facts.FileSize = e.Size;
    facts.FileMTime = e.ModifiedTime;
    if (sx.stx_mask & STATX_BTIME) facts.FileCTime = ToDateTime(sx.stx_btime);
    facts.CurrentTime = st.Now;
    bool take = false;
    try {
      take = st.Mask.Matches(name, facts);
    } catch (const ECorvaneError&) {
      take = false;  // a mask that fails on one entry drops that entry, as in remote listings
    }
    const bool descend = st.Recursive && e.FileType == TKvFileType::sftDirectory;
    if (take) st.Entries.push_back(std::move(e));
    if (descend) {
      // Opened relative to this folder and without following links, so a tree cannot loop.
      int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        result = TKvFsResult{kCvFsEnumerationFailed, SystemText(errno)};
        break;
      }
      result = EnumFolder(sub, prefix + name + "/", st);
      if (!result) break;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

int CvErrnoToSystemCode(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EISDIR: return 5;       // ERROR_ACCESS_DENIED
    case EROFS: return 19;       // ERROR_WRITE_PROTECT
    case EEXIST: return 183;     // ERROR_ALREADY_EXISTS
    case ENOTEMPTY: return 145;  // ERROR_DIR_NOT_EMPTY
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    case ETXTBSY: return 32;  // ERROR_SHARING_VIOLATION
    case EBUSY: return 170;   // ERROR_BUSY
    case ENOSPC:
    case EDQUOT: return 112;        // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EMFILE:
    case ENFILE: return 4;    // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return 8;    // ERROR_NOT_ENOUGH_MEMORY
    case EXDEV: return 17;    // ERROR_NOT_SAME_DEVICE
    case EINVAL: return 87;   // ERROR_INVALID_PARAMETER
    case EIO: return 1117;    // ERROR_IO_DEVICE
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case EFBIG: return 223;   // ERROR_FILE_TOO_LARGE
    case EBADF: return 6;     // ERROR_INVALID_HANDLE
    default: return 31;       // ERROR_GEN_FAILURE
  }
}

bool TCvDiskFileSystemAdapter::FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool TCvDiskFileSystemAdapter::DirectoryExists(const std::string& path) { return !path.empty() && IsDirectory(path); }

TKvFsResult TCvDiskFileSystemAdapter::DirectoryMake(const std::string& path) {
  if (path.empty()) return Failure(ENOENT, path);
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (IsDirectory(p)) return {};
  // Each missing level in turn, from the top; levels made by someone else meanwhile are fine.
  size_t pos = 0;
  for (;;) {
    pos = p.find('/', pos + 1);
    const std::string level = p.substr(0, pos);
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), 0777) != 0) {
      int err = errno;
      if (err != EEXIST) return Failure(err, level);
      if (!IsDirectory(level)) return Failure(EEXIST, level);  // a file stands in the way
    }
    if (pos == std::string::npos) break;
  }
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::DirectoryRemove(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Failure(errno, path);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::FileDelete(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Failure(errno, path);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::FileMove(const std::string& from, const std::string& to) {
  // rename(2) alone would silently replace an existing target; the callers delete a target
  // themselves when they mean to.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return Failure(err, err == ENOENT && !IsDirectory(ParentOf(to)) ? to : from);
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return Failure(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return Failure(errno, from);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::FileReplace(const std::string& from, const std::string& to) {
  // The replacement keeps the permission bits of the file it replaces (a new file gets the
  // umask's), then takes its place in one rename, so the target is never missing on the way.
  struct stat old {};
  if (::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(from.c_str(), old.st_mode & 07777);
  if (::rename(from.c_str(), to.c_str()) != 0) return Failure(errno, errno == ENOENT ? from : to);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::GetEntryInformation(const std::string& path, TKvFileEntryInformation& info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Failure(errno, path);
  info = TKvFileEntryInformation{};
  info.FileType = TypeOf(st.st_mode);
  if (info.FileType == TKvFileType::sftFile) {
    info.Size = int64_t(st.st_size);
  } else if (info.FileType == TKvFileType::sftSymLink) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) info.Size = int64_t(target.st_size);
  }
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::GetFileStream(const std::string& path, uint32_t flags, TKvFileShareMode share,
                                                    std::unique_ptr<TCvStream>& stream) {
  constexpr uint32_t kKnown =
      kCvOpenRead | kCvOpenWrite | kCvOpenCreate | kCvOpenSeekEnd | kCvOpenTruncate | kCvOpenCreateNew;
  const bool read = flags & kCvOpenRead;
  const bool write = flags & (kCvOpenWrite | kCvOpenCreate | kCvOpenTruncate | kCvOpenCreateNew);
  const int shareValue = int(share);
  if ((flags & ~kKnown) || (!read && !write) || shareValue < 0 || shareValue > 4)
    return TKvFsResult{kCvFsOpenFailed, ""};
  if (path.empty()) return Failure(ENOENT, path);

  // Emptying waits until the share check has passed, so that a refused open changes nothing.
  int oflags = O_CLOEXEC | O_NONBLOCK | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (flags & kCvOpenCreate) oflags |= O_CREAT;
  if (flags & kCvOpenCreateNew) oflags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = ::open(path.c_str(), oflags, 0666);
  if (fd < 0) return Failure(errno, path);
  auto fail = [&](int err) {
    ::close(fd);
    return Failure(err, path);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  // O_NONBLOCK only kept the open of a FIFO from waiting; reads and writes block as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // Advisory share modes: the open must be compatible with every lock held (a shared check for
  // readers, an exclusive one for writers), and modes that deny others keep a lock while open.
  const int hold = (share == TKvFileShareMode::fsmExclusive || share == TKvFileShareMode::fsmDenyRead) ? LOCK_EX
                   : share == TKvFileShareMode::fsmDenyWrite                                           ? LOCK_SH
                                                                                                       : LOCK_UN;
  const int check = (write || hold == LOCK_EX) ? LOCK_EX : LOCK_SH;
  if (::flock(fd, check | LOCK_NB) != 0) {
    if (IsLockConflict(errno)) return fail(EWOULDBLOCK);
  } else if (hold != check) {
    ::flock(fd, hold == LOCK_UN ? LOCK_UN : (hold | LOCK_NB));
  }

  if (flags & (kCvOpenCreate | kCvOpenTruncate)) {
    while (::ftruncate(fd, 0) != 0) {
      if (errno != EINTR) return fail(errno);
    }
  }
  if ((flags & kCvOpenSeekEnd) && ::lseek(fd, 0, SEEK_END) < 0) return fail(errno);
  stream = std::make_unique<TCvDiskFileStream>(fd, path);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::FileGetTimes(const std::string& path, double& created, double& modified,
                                                   double& accessed) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return Failure(errno, path);
  modified = ToDateTime(sx.stx_mtime);
  accessed = ToDateTime(sx.stx_atime);
  created = (sx.stx_mask & STATX_BTIME) ? ToDateTime(sx.stx_btime) : modified;
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::FileSetTimes(const std::string& path, double /*created*/, double modified,
                                                   double accessed) {
  auto toSpec = [](double dateTime) {
    timespec ts{};
    if (dateTime == 0) {
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    const double secs = CvDateTimeToUnix(dateTime);
    double whole = std::floor(secs);
    long nsec = long(std::llround((secs - whole) * 1e9));
    if (nsec >= 1000000000L) {
      whole += 1;
      nsec -= 1000000000L;
    }
    ts.tv_sec = time_t(whole);
    ts.tv_nsec = nsec;
    return ts;
  };
  const timespec times[2] = {toSpec(accessed), toSpec(modified)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Failure(errno, path);
  return {};
}

TKvFsResult TCvDiskFileSystemAdapter::EnumDirectoryEntries(const std::string& path, const TCvFileMask& mask,
                                                           bool recursive, std::vector<TKvFileSystemEntry>& entries) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    const bool missing = err == ENOENT || err == ENOTDIR;
    return TKvFsResult{missing ? kCvFsFolderNotFound : kCvFsEnumerationFailed, SystemText(err)};
  }
  TEnumState st{mask, recursive, CvDateTimeNow(true), entries};
  return EnumFolder(fd, "", st);
}
