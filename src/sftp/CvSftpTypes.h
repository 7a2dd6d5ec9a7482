#pragma once
// Shared vocabulary of the SFTP engine: enumerations, sets over them, the exception type, the
// engine's own result codes and messages, and bounded readers/writers for the wire format
// (big-endian integers, uint32-counted strings).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/CvError.h"

using TKvBytes = std::vector<std::uint8_t>;  // raw bytes: handles, extension data

// A set over an enumeration whose ordinals are below 32; bit n = ordinal n.
template <typename E>
class TKvSet {
public:
  constexpr TKvSet() = default;
  constexpr TKvSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  static constexpr TKvSet FromBits(std::uint32_t bits) {
    TKvSet s;
    s.FBits = bits;
    return s;
  }
  constexpr bool Contains(E e) const { return (FBits >> static_cast<unsigned>(e)) & 1u; }
  constexpr void Include(E e) { FBits |= 1u << static_cast<unsigned>(e); }
  constexpr void Exclude(E e) { FBits &= ~(1u << static_cast<unsigned>(e)); }
  constexpr void Clear() { FBits = 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TKvSet&) const = default;

private:
  std::uint32_t FBits = 0;  // bit n set = member with ordinal n present
};

enum class TKvSftpVersion { kvSFTP0, kvSFTP1, kvSFTP2, kvSFTP3, kvSFTP4, kvSFTP5, kvSFTP6 };
using TKvSftpVersions = TKvSet<TKvSftpVersion>;

enum TKvSftpFileOpenMode {
  fmRead,
  fmWrite,
  fmAppend,
  fmCreate,
  fmTruncate,
  fmExcl,
  fmText,
  fmOpenOrCreate,
  fmAppendAtomic,
  fmNoFollow,
  fmDeleteOnClose
};
using TKvSftpFileOpenModes = TKvSet<TKvSftpFileOpenMode>;

enum TKvSftpFileOpenAccessItem { faReadLock, faWriteLock, faDeleteLock, faBlockAdvisory };
using TKvSftpFileOpenAccess = TKvSet<TKvSftpFileOpenAccessItem>;

enum TKvSftpRenameFlag { rfOverwrite, rfAtomic, rfNative };
using TKvSftpRenameFlags = TKvSet<TKvSftpRenameFlag>;

enum TKvSftpRealpathControl { rcNoCheck, rcStatIf, rcStatAlways };

enum TKvSftpTransferDirection { tdDownload, tdUpload };

// What a synchronous call waits for (the ordinals are part of the engine's published model).
enum class TCvSftpOperation {
  soNone,
  soCreateFile,
  soCreateSymLink,
  soMakeDirectory,
  soOpenDirectory,
  soOpenFile,
  soRead,
  soReadDirectory,
  soReadSymLink,
  soRemoveDirectory,
  soRemoveFile,
  soRenameFile,
  soRequestAbsolutePath,
  soRequestAttributes,
  soSetAttributes,
  soWrite,
  soCloseHandle,
  soVersion,
  soExtension,
  soCreateHardLink,
  soBlock,
  soUnblock
};

// Packet types (draft-ietf-secsh-filexfer).
namespace SftpPacket {
constexpr std::uint8_t Init = 1, Version = 2, Open = 3, Close = 4, Read = 5, Write = 6, LStat = 7, FStat = 8,
                       SetStat = 9, FSetStat = 10, OpenDir = 11, ReadDir = 12, Remove = 13, MkDir = 14, RmDir = 15,
                       RealPath = 16, Stat = 17, Rename = 18, ReadLink = 19, SymLink = 20, Link = 21, Block = 22,
                       Unblock = 23, Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105, Extended = 200,
                       ExtendedReply = 201;
}

// Status codes the client gives meaning to; all others pass through unchanged.
constexpr int SSH_FX_OK = 0;
constexpr int SSH_FX_EOF = 1;
constexpr int SSH_FX_NO_SUCH_FILE = 2;
constexpr int SSH_FX_NO_SUCH_PATH = 10;

// The engine's own codes and messages.
namespace SftpError {
constexpr int NotSynchronous = -1;
constexpr int InvalidRequestId = 5;
constexpr int NotConnected = 6;
constexpr int UnsupportedExtension = 8;
constexpr int UnsupportedVersion = 100;
constexpr int InvalidPacket = 101;
constexpr int TunnelError = 102;
constexpr int ConnectionClosed = 103;
constexpr int UnsupportedTextSeek = 104;
constexpr int NotTextHandle = 105;
constexpr int Cancelled = 106;
inline constexpr const char* NotSynchronousText = "SFTP Client is not in synchronous mode";
inline constexpr const char* InvalidRequestIdText = "Invalid request id";
inline constexpr const char* NotConnectedText = "SFTP component not connected";
inline constexpr const char* UnsupportedOperationText = "Unsupported operation";
inline constexpr const char* UnsupportedVersionText = "Unsupported Protocol Version";
inline constexpr const char* InvalidPacketText = "Invalid Packet";
inline constexpr const char* TunnelErrorText = "Tunnel Error";
inline constexpr const char* ConnectionClosedText = "Connection closed by lower level protocol";
inline constexpr const char* NotTextHandleText = "The supplied handle is not a text file handle";
inline constexpr const char* CancelledText = "Synchronous operation has been cancelled";
inline constexpr const char* InvalidParameterText = "Invalid parameter";
}  // namespace SftpError

// Error of the SFTP engine: one of the codes above, or a server STATUS code with its message.
class ECvSFTPError : public ECorvaneError {
public:
  ECvSFTPError(int errorCode, const std::string& message) : ECorvaneError(message, errorCode) {}
};

// Largest string any reply may carry; a longer count makes the reply invalid.
constexpr std::uint32_t kSftpMaxStringLength = 32768;

// Bounded reader over one received packet or block. Every read checks what remains and raises
// ECvSFTPError(101, "Invalid Packet") instead of reading past the end.
class TCvSftpReader {
public:
  TCvSftpReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

  std::size_t Remaining() const { return FSize - FPos; }
  std::size_t Position() const { return FPos; }
  const std::uint8_t* Current() const { return FData + FPos; }

  std::uint8_t Byte();
  std::uint16_t UInt16();
  std::uint32_t UInt32();
  std::uint64_t UInt64();
  std::int64_t Int64() { return static_cast<std::int64_t>(UInt64()); }
  // uint32 count (at most 32768) and that many bytes.
  std::string String();
  // n raw bytes (the caller bounds n by Remaining()).
  std::string Raw(std::size_t n);
  void Skip(std::size_t n);

  [[noreturn]] static void Fail();

private:
  void Need(std::size_t n) const;

  const std::uint8_t* FData;  // first byte of the block
  std::size_t FSize;          // bytes in the block
  std::size_t FPos = 0;       // next byte to read
};

// Appends wire values to a byte vector.
class TCvSftpWriter {
public:
  explicit TCvSftpWriter(TKvBytes& out) : FOut(out) {}
  void Byte(std::uint8_t v) { FOut.push_back(v); }
  void UInt16(std::uint16_t v);
  void UInt32(std::uint32_t v);
  void UInt64(std::uint64_t v);
  void Int64(std::int64_t v) { UInt64(static_cast<std::uint64_t>(v)); }
  void String(const std::string& s) { String(s.data(), s.size()); }
  void String(const TKvBytes& b) { String(b.data(), b.size()); }
  void String(const void* data, std::size_t size);
  void Raw(const void* data, std::size_t size);

private:
  TKvBytes& FOut;  // destination, appended to
};
