#pragma once
// Attributes of one remote file, independent of the protocol version, and their "attrs" block for
// versions 2 to 6 (draft-ietf-secsh-filexfer-02 for 3 and below, -04, -05, -13 for 6).
//
// Example blocks this codec reads and writes (flags first, big-endian):
//   v3: 0000000D | 00000000 00000400 | 000081A4 | 5F5E1000 5F5E1000
//       (SIZE|PERMISSIONS|ACMODTIME: size 1024, mode 0100644, atime, mtime)
//   v6: 00000125 | 01 | 00000000 00000400 | 000001A4 | 00000000 5F5E1000 1DCD6500
//       (SIZE|PERMISSIONS|MODIFYTIME|SUBSECOND_TIMES: type regular, size, mode, mtime + ns)

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sftp/CvSftpTypes.h"

enum TKvSftpAttribute {
  saSize,
  saOwner,
  saGroup,
  saUID,
  saGID,
  saPermissions,
  saATime,
  saMTime,
  saCTime,
  saSubSeconds,
  saAttribBits,
  saACL,
  saExtended,
  saCATime,
  saASize,
  saTextHint,
  saMimeType,
  saLinkCount,
  saUName
};
using TKvSftpAttributes = TKvSet<TKvSftpAttribute>;

enum TKvSftpFileType {
  ftFile,
  ftDirectory,
  ftSymblink,
  ftSpecial,
  ftUnknown,
  ftSocket,
  ftCharDevice,
  ftBlockDevice,
  ftFIFO
};

enum TKvSftpTextHint { thKnownText, thGuessedText, thKnownBinary, thGuessedBinary };

// One entry of the ACL field.
struct TKvSftpACE {
  std::int32_t ACEType = 0;   // ace-type
  std::int32_t ACEFlags = 0;  // ace-flag
  std::int32_t ACEMask = 0;   // ace-mask
  std::string Who;            // principal, as sent
};

// One name/data pair of the EXTENDED field.
struct TKvSftpExtendedAttribute {
  std::string ExtType;        // extension name
  std::string ExtData;        // extension data, as sent
  bool UTF8 = true;           // text-carrying subclasses: data is UTF-8
  std::string RemoteCharset;  // text-carrying subclasses: named charset of the data
};

// Wire valid-attribute-flags.
namespace SftpAttrFlag {
constexpr std::uint32_t Size = 0x1, UidGid = 0x2, Permissions = 0x4, AcModTime = 0x8, AccessTime = 0x8,
                        CreateTime = 0x10, ModifyTime = 0x20, Acl = 0x40, OwnerGroup = 0x80, SubsecondTimes = 0x100,
                        Bits = 0x200, AllocationSize = 0x400, TextHint = 0x800, MimeType = 0x1000, LinkCount = 0x2000,
                        UntranslatedName = 0x4000, CTime = 0x8000, Extended = 0x80000000u;
}

// Maps a set of attributes to the wire flag bits of a STAT/LSTAT/FSTAT request.
std::uint32_t SftpAttributesToRequestFlags(TKvSftpAttributes attrs);

class TCvSftpFileAttributes {
public:
  // Fields, in the published declaration order.
  std::int64_t Size = 0;                   // file size in bytes
  std::int64_t AllocationSize = 0;         // bytes allocated on disk (v6)
  std::string Owner;                       // owner name (v4+), as sent
  std::string Group;                       // group name (v4+), as sent
  std::int32_t UID = 0;                    // numeric owner (v3 and below)
  std::int32_t GID = 0;                    // numeric group (v3 and below)
  std::int64_t ATimeInt64 = 0;             // access time, seconds since 1970 UTC
  std::int64_t MTimeInt64 = 0;             // modification time
  std::int64_t CTimeInt64 = 0;             // creation time
  std::int64_t CATimeInt64 = 0;            // attribute-change time
  TKvSftpAttributes IncludedAttributes;    // which fields are present
  std::uint32_t ACLFlags = 0;              // acl-flags of the ACL field
  std::uint32_t AttribBits = 0;            // attrib-bits (v5+)
  std::uint32_t AttribBitsValid = 0;       // attrib-bits-valid (v6)
  std::uint32_t ATimeMS = 0;               // nanoseconds of the access time (not milliseconds)
  std::uint32_t CTimeMS = 0;               // nanoseconds of the creation time
  std::uint32_t CATimeMS = 0;              // nanoseconds of the change time
  std::uint8_t FileTypeByte = 0;           // wire file type (v4+); 0 = not reported
  std::uint32_t MTimeMS = 0;               // nanoseconds of the modification time
  std::uint32_t Permissions = 0;           // POSIX mode, type bits included
  TKvSftpTextHint TextHint = thKnownText;  // text hint (v6)
  std::string MimeType;                    // MIME type (v6), UTF-8
  std::uint32_t LinkCount = 0;             // link count (v6)
  std::string UntranslatedName;            // untranslated name (v6), UTF-8

  TCvSftpFileAttributes() = default;
  TCvSftpFileAttributes(const TCvSftpFileAttributes& other) { other.CopyTo(this); }
  TCvSftpFileAttributes& operator=(const TCvSftpFileAttributes& other) {
    other.CopyTo(this);
    return *this;
  }

  // The attrs block for a protocol version.
  TKvBytes SaveToBuffer(int version) const;
  // Replaces the contents from an attrs block; returns the bytes consumed. A malformed block
  // raises ECvSFTPError(101, "Invalid Packet").
  std::size_t LoadFromBuffer(const std::uint8_t* buffer, std::size_t size, int version);

  bool IsAttributeIncluded(TKvSftpAttribute a) const { return IncludedAttributes.Contains(a); }
  void CopyTo(TCvSftpFileAttributes* other) const;

  // Times as date-time values (days since 1899-12-30, UTC).
  double ATime() const { return ToDateTime(ATimeInt64, ATimeMS); }
  double MTime() const { return ToDateTime(MTimeInt64, MTimeMS); }
  double CTime() const { return ToDateTime(CTimeInt64, CTimeMS); }
  double CATime() const { return ToDateTime(CATimeInt64, CATimeMS); }
  void SetATime(double v) { FromDateTime(v, ATimeInt64, ATimeMS); }
  void SetMTime(double v) { FromDateTime(v, MTimeInt64, MTimeMS); }
  void SetCTime(double v) { FromDateTime(v, CTimeInt64, CTimeMS); }
  void SetCATime(double v) { FromDateTime(v, CATimeInt64, CATimeMS); }
  // Low 32 bits of the seconds; setting stores the unsigned value as the whole seconds.
  std::uint32_t ATimeCardinal() const { return static_cast<std::uint32_t>(ATimeInt64); }
  std::uint32_t MTimeCardinal() const { return static_cast<std::uint32_t>(MTimeInt64); }
  std::uint32_t CTimeCardinal() const { return static_cast<std::uint32_t>(CTimeInt64); }
  std::uint32_t CATimeCardinal() const { return static_cast<std::uint32_t>(CATimeInt64); }
  void SetATimeCardinal(std::uint32_t v) { ATimeInt64 = v; }
  void SetMTimeCardinal(std::uint32_t v) { MTimeInt64 = v; }
  void SetCTimeCardinal(std::uint32_t v) { CTimeInt64 = v; }
  void SetCATimeCardinal(std::uint32_t v) { CATimeInt64 = v; }
  // Seconds rounded by the nanoseconds.
  std::int64_t ATimeSeconds() const { return Rounded(ATimeInt64, ATimeMS); }
  std::int64_t MTimeSeconds() const { return Rounded(MTimeInt64, MTimeMS); }
  std::int64_t CTimeSeconds() const { return Rounded(CTimeInt64, CTimeMS); }
  std::int64_t CATimeSeconds() const { return Rounded(CATimeInt64, CATimeMS); }

  // Permission bits.
  bool UserRead() const { return Bit(0x100); }
  bool UserWrite() const { return Bit(0x80); }
  bool UserExecute() const { return Bit(0x40); }
  bool GroupRead() const { return Bit(0x20); }
  bool GroupWrite() const { return Bit(0x10); }
  bool GroupExecute() const { return Bit(0x8); }
  bool OtherRead() const { return Bit(0x4); }
  bool OtherWrite() const { return Bit(0x2); }
  bool OtherExecute() const { return Bit(0x1); }
  bool UIDBit() const { return Bit(0x800); }
  bool GIDBit() const { return Bit(0x400); }
  bool StickyBit() const { return Bit(0x200); }
  void SetUserRead(bool v) { SetBit(0x100, v); }
  void SetUserWrite(bool v) { SetBit(0x80, v); }
  void SetUserExecute(bool v) { SetBit(0x40, v); }
  void SetGroupRead(bool v) { SetBit(0x20, v); }
  void SetGroupWrite(bool v) { SetBit(0x10, v); }
  void SetGroupExecute(bool v) { SetBit(0x8, v); }
  void SetOtherRead(bool v) { SetBit(0x4, v); }
  void SetOtherWrite(bool v) { SetBit(0x2, v); }
  void SetOtherExecute(bool v) { SetBit(0x1, v); }
  void SetUIDBit(bool v) { SetBit(0x800, v); }
  void SetGIDBit(bool v) { SetBit(0x400, v); }
  void SetStickyBit(bool v) { SetBit(0x200, v); }

  bool Directory() const;
  void SetDirectory(bool v);
  TKvSftpFileType FileType() const;
  void SetFileType(TKvSftpFileType t);

  // ACEs; accessors return nullptr out of range.
  int ACECount() const { return static_cast<int>(FACEs.size()); }
  TKvSftpACE* ACEs(int index);
  const TKvSftpACE* ACEs(int index) const;
  int AddACE();
  void RemoveACE(int index);
  void ClearACEs() { FACEs.clear(); }

  // Extended attributes; accessors return nullptr out of range.
  int ExtendedAttributeCount() const { return static_cast<int>(FExtended.size()); }
  TKvSftpExtendedAttribute* ExtendedAttributes(int index);
  const TKvSftpExtendedAttribute* ExtendedAttributes(int index) const;
  int AddExtendedAttribute();
  void RemoveExtendedAttribute(int index);
  void ClearExtendedAttributes() { FExtended.clear(); }

  static double ToDateTime(std::int64_t seconds, std::uint32_t nanoseconds);
  static void FromDateTime(double value, std::int64_t& seconds, std::uint32_t& nanoseconds);

private:
  static std::int64_t Rounded(std::int64_t s, std::uint32_t ns) { return ns > 499999999u ? s + 1 : s; }
  bool Bit(std::uint32_t b) const { return (Permissions & b) != 0; }
  void SetBit(std::uint32_t b, bool v) { Permissions = v ? (Permissions | b) : (Permissions & ~b); }

  std::vector<TKvSftpACE> FACEs;                    // entries of the ACL field
  std::vector<TKvSftpExtendedAttribute> FExtended;  // pairs of the EXTENDED field
};

// One entry of a NAME reply.
class TCvSftpFileInfo {
public:
  std::string Name;                  // file name, converted to UTF-8
  std::string LongName;              // server's listing line (v3 and below); never parsed
  std::string Path;                  // filled only by listing calls that build paths
  TCvSftpFileAttributes Attributes;  // owned

  void CopyTo(TCvSftpFileInfo* other) const {
    if (!other) return;
    other->Name = Name;
    other->LongName = LongName;
    other->Path = Path;
    Attributes.CopyTo(&other->Attributes);
  }
};

// One byte per character: the low byte of each UTF-16 unit of a UTF-8 text, and back.
std::string SftpNarrowToBytes(const std::string& utf8);
std::string SftpWidenBytes(const std::string& bytes);
