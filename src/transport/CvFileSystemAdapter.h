#pragma once
// Local file access of both protocol clients' transfers, behind one interface so that a caller may
// substitute its own file system. The clients own an adapter and drive it from their own thread;
// the disk implementation (CvDiskFileSystemAdapter.h) keeps no state between calls.
//
// Failures are returned as a TKvFsResult (code and the system's message) so that callers choose
// when to raise; ECvVFSAdapterError turns a result into the error the user sees. Codes:
//   103424 + system error code   an operation failed in the operating system (the system codes
//                                are Windows-numbered; see CvDiskFileSystemAdapter.h for the map)
//   103426                       enumerating a folder failed
//   103427                       the folder to enumerate does not exist
//   103429                       a file could not be opened for another reason (bad open flags)
// Paths are UTF-8 with "/" between components. Times are date-time values in UTC (CvExpr.h).

#include "base/CvError.h"
#include "transport/CvMask.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Base of the codes: an operating-system failure is reported as this plus the system's code.
constexpr int kCvFsErrorBase = 103424;
constexpr int kCvFsEnumerationFailed = 103426;
constexpr int kCvFsFolderNotFound = 103427;
constexpr int kCvFsOpenFailed = 103429;

// Open flags of GetFileStream, combined with "|".
enum : uint32_t {
  kCvOpenRead = 0x01,       // read access
  kCvOpenWrite = 0x02,      // write access
  kCvOpenCreate = 0x04,     // create the file, emptying an existing one (implies write access)
  kCvOpenSeekEnd = 0x08,    // position at the end after opening
  kCvOpenTruncate = 0x10,   // empty an existing file (implies write access)
  kCvOpenCreateNew = 0x40,  // create a new file; an existing entry (even a dangling link) fails
                            // the open with 183 and is left untouched (implies write access)
};

// What other openers of the same file may do while it is open. The values are part of the
// interface. On POSIX they are advisory flock(2) locks among cooperating openers (every adapter,
// in this process or another): Exclusive and DenyRead take an exclusive lock, DenyWrite a shared
// one, Compat and DenyNone none; a conflicting lock fails the open with sharing violation (32).
enum class TKvFileShareMode : int {
  fsmCompat = 0,     // no restriction
  fsmExclusive = 1,  // nobody else
  fsmDenyWrite = 2,  // others may read but not write
  fsmDenyRead = 3,   // others may write but not read (locked as Exclusive)
  fsmDenyNone = 4,   // others may read and write
};

enum class TKvFileType {
  sftUnknown,    // device, pipe, socket, ...
  sftFile,       // regular file
  sftDirectory,  // folder
  sftSymLink     // symbolic link (not followed)
};

// Outcome of one adapter operation.
struct TKvFsResult {
  int Code = 0;               // 0 = success, else one of the codes above
  std::string SystemMessage;  // the operating system's text for the failure; may be empty

  bool Ok() const { return Code == 0; }
  explicit operator bool() const { return Code == 0; }
};

// A failed open, creation or enumeration, with the message:
//   File system operation failed with error. Requested path is <path>
// followed, when the system gave a message, by
//   \r\nOriginal error message: <message>, Path: <path>
class ECvVFSAdapterError : public ECorvaneError {
public:
  ECvVFSAdapterError(const std::string& path, const TKvFsResult& result);
  static std::string FormatMessage(const std::string& path, const std::string& systemMessage);
};

enum class TKvSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with 64-bit positions. Read and write failures raise ECvVFSAdapterError.
class TCvStream {
public:
  virtual ~TCvStream() = default;
  // Up to count bytes into buffer; fewer only at the end of the data; 0 at the end.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // All count bytes from buffer, at the current position.
  virtual void Write(const void* buffer, int64_t count) = 0;
  // The new position from the start.
  virtual int64_t Seek(int64_t offset, TKvSeekOrigin origin) = 0;
  virtual int64_t GetSize() = 0;
  // Cuts or extends (with zeros) to size; the position is left where it was.
  virtual void SetSize(int64_t size) = 0;

  int64_t GetPosition() { return Seek(0, TKvSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TKvSeekOrigin::soBeginning); }
};

// Type and size of one path, as GetEntryInformation reports it.
struct TKvFileEntryInformation {
  TKvFileType FileType = TKvFileType::sftUnknown;
  int64_t Size = 0;  // bytes; for a link the size of its target (0 when dangling); 0 for folders
};

// One entry of EnumDirectoryEntries.
struct TKvFileSystemEntry {
  std::string Name;      // the entry's own name
  std::string FullName;  // path relative to the enumerated folder ("sub/a.txt"); no trailing "/"
  TKvFileType FileType = TKvFileType::sftUnknown;
  int64_t Size = 0;         // as in TKvFileEntryInformation
  double ModifiedTime = 0;  // UTC date-time
};

class TCvCustomFileSystemAdapter {
public:
  virtual ~TCvCustomFileSystemAdapter() = default;

  // True for an existing entry that is not a folder (links followed; a dangling link is false).
  virtual bool FileExists(const std::string& path) = 0;
  // True for an existing folder (links followed).
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates the folder with all missing parents; an existing folder is success.
  virtual TKvFsResult DirectoryMake(const std::string& path) = 0;
  // Removes an empty folder.
  virtual TKvFsResult DirectoryRemove(const std::string& path) = 0;
  // Deletes a file (a link itself, not its target). A folder is refused.
  virtual TKvFsResult FileDelete(const std::string& path) = 0;
  // Renames or moves; an existing target is refused (183), never replaced.
  virtual TKvFsResult FileMove(const std::string& from, const std::string& to) = 0;
  // Renames the file from over the file to, which may exist; to is never missing on the way (the
  // disk adapter replaces it in one step and keeps its permission bits). The default, for
  // adapters without such a step, deletes to and then moves.
  virtual TKvFsResult FileReplace(const std::string& from, const std::string& to);
  // Type and size of path, without following a final link for the type.
  virtual TKvFsResult GetEntryInformation(const std::string& path, TKvFileEntryInformation& info) = 0;
  // Opens path with kCvOpen* flags and a share mode; stream is set only on success.
  virtual TKvFsResult GetFileStream(const std::string& path, uint32_t flags, TKvFileShareMode share,
                                    std::unique_ptr<TCvStream>& stream) = 0;
  // Creation (birth time when the system keeps one, else the modification time), modification
  // and access times.
  virtual TKvFsResult FileGetTimes(const std::string& path, double& created, double& modified, double& accessed) = 0;
  // Sets modification and access times; 0 leaves a time unchanged. The creation time cannot be
  // set on POSIX and is ignored there.
  virtual TKvFsResult FileSetTimes(const std::string& path, double created, double modified, double accessed) = 0;
  // Size of an open stream.
  virtual int64_t FileGetSize(TCvStream& stream) { return stream.GetSize(); }
  // Entries of path whose names match mask, "." and ".." never included; with recursive, every
  // subfolder is searched (whether or not its own name matches), each right after its own entry.
  // Entries of one folder come in byte order of their names. Failure: 103427 when path is not a
  // folder, 103426 for any other failure (entries found before it are left in entries).
  virtual TKvFsResult EnumDirectoryEntries(const std::string& path, const TCvFileMask& mask, bool recursive,
                                           std::vector<TKvFileSystemEntry>& entries) = 0;
  // The character between path components.
  virtual char PathSeparator() const = 0;

  // Raising forms for callers that treat every failure as an error (ECvVFSAdapterError; a bad
  // mask raises the mask's own error).
  std::unique_ptr<TCvStream> OpenFileStream(const std::string& path, uint32_t flags, TKvFileShareMode share);
  std::vector<TKvFileSystemEntry> ListEntries(const std::string& path, const std::string& mask, bool recursive,
                                              bool caseSensitive = false);
  void MakeDirectory(const std::string& path);
};

// A new file written beside a target that replaces the target only when it is complete, so that a
// failed, cut or cancelled overwrite leaves the old target as it was:
//
//   TCvReplacementFile out;
//   if (auto r = out.Open(fs, target); !r) throw ECvVFSAdapterError(target, r);
//   ... out.Stream().Write(...) ...
//   if (auto r = out.Commit(); !r) throw ECvVFSAdapterError(target, r);
//
// The temporary file is hidden in the target's folder (same file system, so the replacement is a
// rename): "." + the target's name (cut to fit) + "." + 8 hex digits + ".qvpart", created new so
// that no existing entry is ever opened. Without Commit (an exception, a cancel) the destructor
// closes and deletes it.
class TCvReplacementFile {
public:
  TCvReplacementFile() = default;
  ~TCvReplacementFile() { Discard(); }
  TCvReplacementFile(const TCvReplacementFile&) = delete;
  TCvReplacementFile& operator=(const TCvReplacementFile&) = delete;

  // Creates the temporary file for target, open for writing with share.
  TKvFsResult Open(TCvCustomFileSystemAdapter& fs, const std::string& target,
                   TKvFileShareMode share = TKvFileShareMode::fsmDenyWrite);
  bool IsOpen() const { return FStream != nullptr; }
  TCvStream& Stream() { return *FStream; }
  // Hands the open stream to a caller that keeps it until Commit or Discard (then closed by them).
  std::unique_ptr<TCvStream>& StreamPtr() { return FStream; }
  const std::string& TemporaryPath() const { return FTemporary; }
  const std::string& TargetPath() const { return FTarget; }
  // Closes the stream and puts the temporary file in the target's place. On failure the
  // temporary file is deleted and the target is as it was.
  TKvFsResult Commit();
  // Closes and deletes the temporary file; nothing happens to the target. Idempotent.
  void Discard();

  // The temporary name for target with the given 32-bit tag (a test may predict it).
  static std::string TemporaryNameFor(const std::string& target, char separator, uint32_t tag);

private:
  TCvCustomFileSystemAdapter* FFs = nullptr;  // adapter of the open file; null when closed
  std::unique_ptr<TCvStream> FStream;         // the temporary file while open
  std::string FTarget;                        // file to replace
  std::string FTemporary;                     // temporary file beside it
};
