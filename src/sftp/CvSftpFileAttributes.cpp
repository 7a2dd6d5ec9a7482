/*
 * Converts one remote file's attributes between their in-memory fields and the SFTP attrs block of
 * a given protocol version. SaveToBuffer writes the fields named in IncludedAttributes into a body
 * and then puts the flags word in front; LoadFromBuffer reads the flags, rebuilds
 * IncludedAttributes from them and reads the fields in the same order. Helpers map UTF-8 text to
 * one byte per character and back, turn seconds plus nanoseconds into day-based date-time values,
 * derive the file kind from either the type byte or the mode bits, and give index-checked access
 * to the ACE and extended lists.
 */
#include "sftp/CvSftpFileAttributes.h"

#include <cmath>

namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid byte stands for itself.
std::uint32_t NextCodePoint(const std::string& s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or any other lead gives 0 and, like a sequence cut off by the end of
  // the text, is returned as itself.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return c;
  }
  // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    // A bad continuation byte makes only the lead byte count, so decoding resumes at the byte
    // after it.
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// Callers here pass single byte values, which always fit in at most two UTF-8 bytes: 0xE9 becomes
// C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void WriteTime(TCvSftpWriter& w, bool subSeconds, std::int64_t seconds, std::uint32_t ns) {
  // With sub-second times the seconds travel as their low 32 bits, unsigned; without, rounded.
  if (subSeconds) {
    w.Int64(static_cast<std::int64_t>(static_cast<std::uint32_t>(seconds)));
    w.UInt32(ns);
  } else {
    // Rounds to the nearest second: 500000000 ns adds one, 499999999 ns does not.
    w.Int64(ns > 499999999u ? seconds + 1 : seconds);
  }
}

}  // namespace

std::string SftpNarrowToBytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = NextCodePoint(utf8, i);
    if (cp > 0xFFFF) {  // a surrogate pair: two UTF-16 units
      cp -= 0x10000;
      out += static_cast<char>(0xD800 + (cp >> 10));
      out += static_cast<char>(0xDC00 + (cp & 0x3FF));
    } else {
      // Characters up to U+FFFF keep only their low byte, so U+00E9 becomes 0xE9 and U+20AC
      // becomes 0xAC.
      out += static_cast<char>(cp & 0xFF);
    }
  }
  return out;
}

std::string SftpWidenBytes(const std::string& bytes) {
  std::string out;
  for (char c : bytes) AppendUtf8(out, static_cast<std::uint8_t>(c));
  return out;
}

// Owner or group alone sets the shared OwnerGroup bit, and UID or GID alone sets UidGid;
// AccessTime and AcModTime share the value 0x8.
std::uint32_t SftpAttributesToRequestFlags(TKvSftpAttributes a) {
  using namespace SftpAttrFlag;
  std::uint32_t f = 0;
  if (a.Contains(saSize)) f |= Size;
  if (a.Contains(saOwner) || a.Contains(saGroup)) f |= OwnerGroup;
  if (a.Contains(saUID) || a.Contains(saGID)) f |= UidGid;
  if (a.Contains(saPermissions)) f |= Permissions;
  if (a.Contains(saATime)) f |= AccessTime;
  if (a.Contains(saCTime)) f |= CreateTime;
  if (a.Contains(saMTime)) f |= ModifyTime;
  if (a.Contains(saACL)) f |= Acl;
  if (a.Contains(saSubSeconds)) f |= SubsecondTimes;
  if (a.Contains(saAttribBits)) f |= Bits;
  if (a.Contains(saASize)) f |= AllocationSize;
  if (a.Contains(saTextHint)) f |= TextHint;
  if (a.Contains(saMimeType)) f |= MimeType;
  if (a.Contains(saLinkCount)) f |= LinkCount;
  if (a.Contains(saUName)) f |= UntranslatedName;
  if (a.Contains(saCATime)) f |= CTime;
  if (a.Contains(saExtended)) f |= Extended;
  return f;
}

double TCvSftpFileAttributes::ToDateTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  // 25569 is the day count from 1899-12-30 to 1970-01-01; nanoseconds are taken modulo 1e9, so
  // they add less than a second. Example: 86400 s and 0 ns give 25570.0.
  return static_cast<double>(seconds) / 86400.0 + 25569.0 +
         static_cast<double>(nanoseconds % 1000000000u) / (86400.0 * 1e9);
}

void TCvSftpFileAttributes::FromDateTime(double value, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  // Seconds truncate toward zero, and the nanoseconds come from the fraction of the whole value,
  // as the 25569-day offset is a whole number of seconds. Example: 25570.5 gives 129600 s and 0
  // ns.
  seconds = static_cast<std::int64_t>(std::trunc((value - 25569.0) * 86400.0));
  double ns = std::fmod(std::round(value * 86400.0 * 1e9), 1e9);
  // fmod keeps the sign of its argument, so a negative remainder is moved into the range 0 to 1e9.
  if (ns < 0) ns += 1e9;
  if (!(ns >= 0 && ns < 1e9)) ns = 0;  // NaN or rounding to the bound
  nanoseconds = static_cast<std::uint32_t>(ns);
}

void TCvSftpFileAttributes::CopyTo(TCvSftpFileAttributes* o) const {
  // Null and self are ignored. The copy constructor and assignment both go through here, and the
  // private ACE and extended lists are copied too.
  if (!o || o == this) return;
  o->Size = Size;
  o->AllocationSize = AllocationSize;
  o->Owner = Owner;
  o->Group = Group;
  o->UID = UID;
  o->GID = GID;
  o->ATimeInt64 = ATimeInt64;
  o->MTimeInt64 = MTimeInt64;
  o->CTimeInt64 = CTimeInt64;
  o->CATimeInt64 = CATimeInt64;
  o->IncludedAttributes = IncludedAttributes;
  o->ACLFlags = ACLFlags;
  o->AttribBits = AttribBits;
  o->AttribBitsValid = AttribBitsValid;
  o->ATimeMS = ATimeMS;
  o->CTimeMS = CTimeMS;
  o->CATimeMS = CATimeMS;
  o->FileTypeByte = FileTypeByte;
  o->MTimeMS = MTimeMS;
  o->Permissions = Permissions;
  o->TextHint = TextHint;
  o->MimeType = MimeType;
  o->LinkCount = LinkCount;
  o->UntranslatedName = UntranslatedName;
  o->FACEs = FACEs;
  o->FExtended = FExtended;
}

bool TCvSftpFileAttributes::Directory() const {
  // Either the directory mode bits or the v4+ type byte 2 is enough.
  if ((Permissions & 0xF000) == 0x4000) return true;
  return FileTypeByte == 2;
}

void TCvSftpFileAttributes::SetDirectory(bool v) {
  if (v) {
    // Both the type byte and the mode bits are set, so the v3 and the v4+ layouts both carry the
    // kind.
    FileTypeByte = 2;
    Permissions |= 0x4000;
  } else {
    FileTypeByte = 1;
    Permissions |= 0x8000;
  }
}

TKvSftpFileType TCvSftpFileAttributes::FileType() const {
  // A non-zero type byte wins over the mode. Bytes 1 to 9 index the table at byte - 1, so 2 is
  // ftDirectory and 9 is ftFIFO; larger bytes give ftUnknown.
  if (FileTypeByte != 0) {
    static constexpr TKvSftpFileType byByte[] = {ftFile,   ftDirectory,  ftSymblink,    ftSpecial, ftUnknown,
                                                 ftSocket, ftCharDevice, ftBlockDevice, ftFIFO};
    return FileTypeByte <= 9 ? byByte[FileTypeByte - 1] : ftUnknown;
  }
  // Otherwise the POSIX type bits decide: mode 0100644 masks to 0x8000, a regular file.
  switch (Permissions & 0xF000) {
    case 0x1000: return ftFIFO;
    case 0x2000: return ftCharDevice;
    case 0x4000: return ftDirectory;
    case 0x6000: return ftBlockDevice;
    case 0x8000: return ftFile;
    case 0xA000: return ftSymblink;
    case 0xC000: return ftSocket;
    default: return ftUnknown;
  }
}

void TCvSftpFileAttributes::SetFileType(TKvSftpFileType t) {
  // This is the inverse of the table in FileType, the enum order plus one, so ftDirectory gives 2;
  // Permissions is left unchanged.
  FileTypeByte = static_cast<std::uint8_t>(static_cast<int>(t) + 1);
}

TKvSftpACE* TCvSftpFileAttributes::ACEs(int i) {
  // Any index out of range, negative ones included, gives nullptr.
  return i >= 0 && i < ACECount() ? &FACEs[static_cast<std::size_t>(i)] : nullptr;
}
const TKvSftpACE* TCvSftpFileAttributes::ACEs(int i) const {
  return i >= 0 && i < ACECount() ? &FACEs[static_cast<std::size_t>(i)] : nullptr;
}
// Returns the index of the new default entry, which is always the last one.
int TCvSftpFileAttributes::AddACE() {
  FACEs.emplace_back();
  return ACECount() - 1;
}
void TCvSftpFileAttributes::RemoveACE(int i) {
  // Removing shifts later entries down by one index; an invalid index does nothing.
  if (i >= 0 && i < ACECount()) FACEs.erase(FACEs.begin() + i);
}

TKvSftpExtendedAttribute* TCvSftpFileAttributes::ExtendedAttributes(int i) {
  return i >= 0 && i < ExtendedAttributeCount() ? &FExtended[static_cast<std::size_t>(i)] : nullptr;
}
const TKvSftpExtendedAttribute* TCvSftpFileAttributes::ExtendedAttributes(int i) const {
  return i >= 0 && i < ExtendedAttributeCount() ? &FExtended[static_cast<std::size_t>(i)] : nullptr;
}
int TCvSftpFileAttributes::AddExtendedAttribute() {
  FExtended.emplace_back();
  return ExtendedAttributeCount() - 1;
}
void TCvSftpFileAttributes::RemoveExtendedAttribute(int i) {
  if (i >= 0 && i < ExtendedAttributeCount()) FExtended.erase(FExtended.begin() + i);
}

namespace F = SftpAttrFlag;

TKvBytes TCvSftpFileAttributes::SaveToBuffer(int version) const {
  // The body is built first because the flags word that precedes it is known only after each field
  // has been chosen; the field order here must match LoadFromBuffer.
  TKvBytes body;
  TCvSftpWriter w(body);
  std::uint32_t flags = 0;
  auto has = [&](TKvSftpAttribute a) { return IncludedAttributes.Contains(a); };

  if (version <= 3) {
    if (has(saSize)) {
      w.Int64(Size);
      flags |= F::Size;
    }
    // v3 has one flag for both ids, so either one writes UID and GID together; the times likewise
    // travel as a pair of 32-bit seconds, each rounded by its nanoseconds.
    if (has(saUID) || has(saGID)) {
      w.UInt32(static_cast<std::uint32_t>(UID));
      w.UInt32(static_cast<std::uint32_t>(GID));
      flags |= F::UidGid;
    }
    if (has(saPermissions)) {
      w.UInt32(Permissions);
      flags |= F::Permissions;
    }
    if (has(saATime) || has(saMTime)) {
      w.UInt32(static_cast<std::uint32_t>(ATimeSeconds()));
      w.UInt32(static_cast<std::uint32_t>(MTimeSeconds()));
      flags |= F::AcModTime;
    }
  } else {
    // The type byte is written in every v4+ block, 0 included, and no flag governs it.
    w.Byte(FileTypeByte);
    if (has(saSize)) {
      w.Int64(Size);
      flags |= F::Size;
    }
    if (version >= 6 && has(saASize)) {
      w.Int64(AllocationSize);
      flags |= F::AllocationSize;
    }
    if (has(saOwner) || has(saGroup)) {
      w.String(Owner);
      w.String(Group);
      flags |= F::OwnerGroup;
    }
    if (has(saPermissions)) {
      // The 0x4000 bit is masked out of the mode here; the type byte written above carries the
      // kind.
      w.UInt32(Permissions & ~0x4000u);
      flags |= F::Permissions;
    }
    bool sub = has(saSubSeconds);
    // The flag follows saSubSeconds alone, even when no time is included, and then each time
    // written below carries its nanoseconds.
    if (sub) flags |= F::SubsecondTimes;
    if (has(saATime)) {
      WriteTime(w, sub, ATimeInt64, ATimeMS);
      flags |= F::AccessTime;
    }
    if (has(saCTime)) {
      WriteTime(w, sub, CTimeInt64, CTimeMS);
      flags |= F::CreateTime;
    }
    if (has(saMTime)) {
      WriteTime(w, sub, MTimeInt64, MTimeMS);
      flags |= F::ModifyTime;
    }
    if (version >= 6 && has(saCATime)) {
      WriteTime(w, sub, CATimeInt64, CATimeMS);
      flags |= F::CTime;
    }
    if (has(saACL)) {
      // The ACL travels as one length-prefixed string holding the flags, the count and the
      // entries.
      TKvBytes acl;
      TCvSftpWriter a(acl);
      a.UInt32(ACLFlags);
      a.UInt32(static_cast<std::uint32_t>(FACEs.size()));
      for (const auto& e : FACEs) {
        a.UInt32(static_cast<std::uint32_t>(e.ACEType));
        a.UInt32(static_cast<std::uint32_t>(e.ACEFlags));
        a.UInt32(static_cast<std::uint32_t>(e.ACEMask));
        a.String(e.Who);
      }
      w.String(acl);
      flags |= F::Acl;
    }
    // A field the version lacks is left out silently, along with its flag; v6 adds the
    // attrib-bits-valid word.
    if (version >= 5 && has(saAttribBits)) {
      w.UInt32(AttribBits);
      if (version >= 6) w.UInt32(AttribBitsValid);
      flags |= F::Bits;
    }
    if (version >= 6 && has(saTextHint)) {
      w.Byte(static_cast<std::uint8_t>(TextHint));
      flags |= F::TextHint;
    }
    if (version >= 6 && has(saMimeType)) {
      w.String(SftpNarrowToBytes(MimeType));
      flags |= F::MimeType;
    }
    if (version >= 6 && has(saLinkCount)) {
      w.UInt32(LinkCount);
      flags |= F::LinkCount;
    }
    if (version >= 6 && has(saUName)) {
      w.String(SftpNarrowToBytes(UntranslatedName));
      flags |= F::UntranslatedName;
    }
  }
  // EXTENDED closes the block in every version.
  if (has(saExtended)) {
    w.UInt32(static_cast<std::uint32_t>(FExtended.size()));
    for (const auto& e : FExtended) {
      w.String(e.ExtType);
      w.String(e.ExtData);
    }
    flags |= F::Extended;
  }

  TKvBytes out;
  TCvSftpWriter head(out);
  head.UInt32(flags);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::size_t TCvSftpFileAttributes::LoadFromBuffer(const std::uint8_t* buffer, std::size_t size, int version) {
  TCvSftpReader r(buffer, size);
  std::uint32_t flags = r.UInt32();
  // Only the set and the lists are reset; fields whose flag is absent keep their earlier values.
  IncludedAttributes.Clear();
  FExtended.clear();
  auto add = [&](TKvSftpAttribute a) { IncludedAttributes.Include(a); };

  if (version <= 3) {
    if (flags & F::Size) add(saSize);
    if (flags & F::UidGid) add(saUID), add(saGID);
    if (flags & F::Permissions) add(saPermissions);
    if (flags & F::AcModTime) add(saATime), add(saMTime);
    if (flags & F::Extended) add(saExtended);
    if (flags & F::Size) Size = r.Int64();
    if (flags & F::UidGid) {
      // The cast keeps the bit pattern, so 0xFFFFFFFE becomes -2.
      UID = static_cast<std::int32_t>(r.UInt32());
      GID = static_cast<std::int32_t>(r.UInt32());
    }
    if (flags & F::Permissions) Permissions = r.UInt32();
    if (flags & F::AcModTime) {
      // v3 times are unsigned 32-bit seconds, stored without sign extension, and carry no
      // nanoseconds.
      ATimeInt64 = r.UInt32();
      ATimeMS = 0;
      MTimeInt64 = r.UInt32();
      MTimeMS = 0;
    }
  } else {
    FACEs.clear();
    constexpr std::uint32_t v6Only = F::CTime | F::TextHint | F::MimeType | F::LinkCount | F::UntranslatedName;
    // A v6-only flag in an older block rejects the whole block, while Bits and AllocationSize are
    // only cleared, so they are neither added to the set nor read.
    if (version < 6 && (flags & v6Only)) TCvSftpReader::Fail();
    if (version < 5) flags &= ~F::Bits;
    if (version < 6) flags &= ~F::AllocationSize;
    if (flags & F::Size) add(saSize);
    if (flags & F::OwnerGroup) add(saOwner), add(saGroup);
    if (flags & F::Permissions) add(saPermissions);
    if (flags & F::SubsecondTimes) add(saSubSeconds);
    if (flags & F::AccessTime) add(saATime);
    if (flags & F::CreateTime) add(saCTime);
    if (flags & F::ModifyTime) add(saMTime);
    if (flags & F::Acl) add(saACL);
    if (flags & F::Bits) add(saAttribBits);
    if (flags & F::AllocationSize) add(saASize);
    if (flags & F::CTime) add(saCATime);
    if (flags & F::TextHint) add(saTextHint);
    if (flags & F::MimeType) add(saMimeType);
    if (flags & F::LinkCount) add(saLinkCount);
    if (flags & F::UntranslatedName) add(saUName);
    if (flags & F::Extended) add(saExtended);

    bool sub = (flags & F::SubsecondTimes) != 0;
    auto readTime = [&](std::int64_t& s, std::uint32_t& ns) {
      s = r.Int64();
      ns = sub ? r.UInt32() : 0;
    };
    // In v4+ the type byte comes before every flagged field, matching SaveToBuffer.
    FileTypeByte = r.Byte();
    if (flags & F::Size) Size = r.Int64();
    if (flags & F::AllocationSize) AllocationSize = r.Int64();
    if (flags & F::OwnerGroup) {
      Owner = r.String();
      Group = r.String();
    }
    if (flags & F::Permissions) Permissions = r.UInt32();
    if (flags & F::AccessTime) readTime(ATimeInt64, ATimeMS);
    if (flags & F::CreateTime) readTime(CTimeInt64, CTimeMS);
    if (flags & F::ModifyTime) readTime(MTimeInt64, MTimeMS);
    if (flags & F::CTime) readTime(CATimeInt64, CATimeMS);
    if (flags & F::Acl) {
      std::string acl = r.String();
      // An empty ACL string is accepted; it leaves the entry list empty and ACLFlags unchanged.
      if (!acl.empty()) {
        TCvSftpReader a(reinterpret_cast<const std::uint8_t*>(acl.data()), acl.size());
        ACLFlags = a.UInt32();
        std::uint32_t count = a.UInt32();
        // Each entry takes at least 16 bytes, so the count cannot claim more than the string holds.
        if (count > a.Remaining() / 16) TCvSftpReader::Fail();
        // With 40 bytes left after the count, at most 2 entries pass the check above.
        for (std::uint32_t i = 0; i < count; ++i) {
          TKvSftpACE e;
          e.ACEType = static_cast<std::int32_t>(a.UInt32());
          e.ACEFlags = static_cast<std::int32_t>(a.UInt32());
          e.ACEMask = static_cast<std::int32_t>(a.UInt32());
          e.Who = a.String();
          FACEs.push_back(std::move(e));
        }
      }
    }
    if (flags & F::Bits) {
      AttribBits = r.UInt32();
      if (version >= 6) AttribBitsValid = r.UInt32();
    }
    if (flags & F::TextHint) {
      std::uint8_t h = r.Byte();
      // Hint values above 3 fall back to guessed binary.
      TextHint = h > 3 ? thGuessedBinary : static_cast<TKvSftpTextHint>(h);
    }
    // The MIME type and the untranslated name arrive as one byte per character and are widened to
    // UTF-8.
    if (flags & F::MimeType) MimeType = SftpWidenBytes(r.String());
    if (flags & F::LinkCount) LinkCount = r.UInt32();
    if (flags & F::UntranslatedName) UntranslatedName = SftpWidenBytes(r.String());
  }
  if (flags & F::Extended) {
    std::uint32_t count = r.UInt32();
    if (count > r.Remaining() / 8) TCvSftpReader::Fail();  // each pair takes at least 8 bytes
    for (std::uint32_t i = 0; i < count; ++i) {
      TKvSftpExtendedAttribute e;
      e.ExtType = r.String();
      e.ExtData = r.String();
      FExtended.push_back(std::move(e));
    }
  }
  // Returns the bytes consumed, so a caller can go on parsing whatever follows the block.
  return r.Position();
}
