/*
 * Provides the raising forms of the adapter calls, the default delete-then-move replacement, and
 * the lifecycle of TCvReplacementFile's temporary file. Open creates a hidden, uniquely tagged
 * file beside the target and retries when the name is taken. Commit closes the stream and puts the
 * file in the target's place through the adapter's FileReplace. Discard deletes the file. A
 * non-null FFs marks an open temporary file, so Commit and Discard touch the disk only after a
 * successful Open.
 */
#include "transport/CvFileSystemAdapter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

ECvVFSAdapterError::ECvVFSAdapterError(const std::string& path, const TKvFsResult& result)
    : ECorvaneError(FormatMessage(path, result.SystemMessage), result.Code) {}

std::string ECvVFSAdapterError::FormatMessage(const std::string& path, const std::string& systemMessage) {
  std::string msg = "File system operation failed with error. Requested path is " + path;
  // With a system message the path appears twice; without one the message ends after the first
  // path.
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

TKvFsResult TCvCustomFileSystemAdapter::FileReplace(const std::string& from, const std::string& to) {
  // The delete runs only when the target exists, so a new target goes straight to the move.
  if (FileExists(to)) {
    TKvFsResult r = FileDelete(to);
    if (!r) return r;
  }
  return FileMove(from, to);
}

namespace {

// A tag that differs between calls, threads and processes without a shared counter file.
uint32_t NextTemporaryTag() {
  static std::atomic<uint32_t> counter{0};
  static const uint32_t seed = [] {
    std::random_device rd;
    return rd() ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  // The counter is multiplied by an odd step, then shift, xor and multiply steps spread
  // consecutive counters over all 32 bits; the random, time-mixed seed separates processes.
  uint32_t x = seed + 0x9E3779B9u * ++counter;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  return x;
}

}  // namespace

std::string TCvReplacementFile::TemporaryNameFor(const std::string& target, char separator, uint32_t tag) {
  const size_t cut = target.find_last_of(separator);
  // With no separator the folder is empty and the whole target is the name: "a.txt" with tag 42
  // becomes ".a.txt.0000002a.qvpart".
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  // A name component holds at most 255 bytes on the common file systems: "." + name + "." +
  // 8 + ".qvpart" leaves 238 for the name, cut at a UTF-8 character boundary.
  constexpr size_t kNameRoom = 255 - 1 - 1 - 8 - 7;
  if (name.size() > kNameRoom) {
    size_t n = kNameRoom;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(tag));
  return folder + "." + name + "." + hex + ".qvpart";
}

TKvFsResult TCvReplacementFile::Open(TCvCustomFileSystemAdapter& fs, const std::string& target,
                                     TKvFileShareMode share) {
  // Any earlier temporary file is deleted first, so one object holds at most one.
  Discard();
  TKvFsResult r;
  // A collision with an existing name (another transfer's temporary file) takes a new tag.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary = TemporaryNameFor(target, fs.PathSeparator(), NextTemporaryTag());
    r = fs.GetFileStream(temporary, kCvOpenCreateNew | kCvOpenWrite, share, FStream);
    if (r) {
      FFs = &fs;
      FTarget = target;
      FTemporary = temporary;
      return {};
    }
    // Only 183 (the name exists) takes another tag; any other failure, or the sixteenth collision,
    // returns that result.
    if (r.Code != kCvFsErrorBase + 183) break;
  }
  return r;
}

TKvFsResult TCvReplacementFile::Commit() {
  if (!FFs) return TKvFsResult{kCvFsOpenFailed, "no temporary file is open"};
  FStream.reset();  // closed (and its share lock released) before the rename
  TKvFsResult r = FFs->FileReplace(FTemporary, FTarget);
  if (!r) {
    Discard();
    return r;
  }
  // Clearing FFs keeps the later Discard in the destructor from deleting the file that is now the
  // target.
  FFs = nullptr;
  FTemporary.clear();
  return {};
}

void TCvReplacementFile::Discard() {
  FStream.reset();
  if (FFs) {
    // The deletion's result is not checked, so Discard never fails.
    FFs->FileDelete(FTemporary);
    FFs = nullptr;
  }
  FTemporary.clear();
}
