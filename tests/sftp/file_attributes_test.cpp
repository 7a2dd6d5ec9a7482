// Attribute block codec for versions 3 to 6: exact wire bytes, round trips, type and time rules,
// and malformed blocks.

#include <gtest/gtest.h>

#include "sftp/CvSftpFileAttributes.h"

namespace {

// Builds bytes from a hex string and skips every character that is not a hex digit, so test
// vectors can be grouped with spaces. Digits are taken in pairs and an odd final digit is dropped,
// so "0A 1" yields the single byte 0x0A.
TKvBytes Hex(const std::string& hex) {
  TKvBytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // The i + 1 bound makes sure a full pair remains before substr reads two digits.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Decodes one attribute block at the given version into a fresh object and can report how many
// bytes LoadFromBuffer consumed. A malformed block does not return here: the tests catch the
// ECvSFTPError that LoadFromBuffer throws.
TCvSftpFileAttributes Load(const TKvBytes& b, int version, std::size_t* consumed = nullptr) {
  TCvSftpFileAttributes a;
  std::size_t n = a.LoadFromBuffer(b.data(), b.size(), version);
  if (consumed) *consumed = n;
  return a;
}

// Gives every member a distinct value and includes every attribute kind, so the round trip test
// can see which fields each version keeps and which it drops. The time fields ending in MS hold
// nanoseconds: 250000000 is a quarter second and 750000000 three quarters, so whole-second
// rounding at version 3 goes down for atime and up for mtime.
TCvSftpFileAttributes FullAttributes() {
  TCvSftpFileAttributes a;
  a.Size = 123456789012LL;
  a.AllocationSize = 4096 * 3;
  a.Owner = "alice@example.com";
  a.Group = "staff@example.com";
  a.UID = 1000;
  a.GID = 100;
  a.Permissions = 0100640;
  a.ATimeInt64 = 1700000000;
  a.ATimeMS = 250000000;
  a.MTimeInt64 = 1700000100;
  a.MTimeMS = 750000000;
  a.CTimeInt64 = 1600000000;
  a.CTimeMS = 1;
  a.CATimeInt64 = 1700000200;
  a.CATimeMS = 999999999;
  a.FileTypeByte = 1;
  a.ACLFlags = 0x1;
  int i = a.AddACE();
  a.ACEs(i)->ACEType = 0;
  a.ACEs(i)->ACEFlags = 0x40;
  a.ACEs(i)->ACEMask = 0x1F;
  a.ACEs(i)->Who = "OWNER@";
  a.AttribBits = 0x4;
  a.AttribBitsValid = 0xFFF;
  a.TextHint = thKnownBinary;
  a.MimeType = "text/plain";
  a.LinkCount = 2;
  a.UntranslatedName = "caf\xC3\xA9";  // é fits one byte
  int e = a.AddExtendedAttribute();
  a.ExtendedAttributes(e)->ExtType = "vendor@example.com";
  // The explicit length of 2 keeps the leading zero byte, which a plain literal would cut off at
  // the NUL.
  a.ExtendedAttributes(e)->ExtData = std::string("\x00\x01", 2);
  // Every kind is included, and the encoder then writes only those the target version can carry.
  for (auto m : {saSize, saOwner, saGroup, saUID, saGID, saPermissions, saATime, saMTime, saCTime, saSubSeconds,
                 saAttribBits, saACL, saExtended, saCATime, saASize, saTextHint, saMimeType, saLinkCount, saUName})
    a.IncludedAttributes.Include(m);
  return a;
}

}  // namespace

// Lookups by an index outside the list return nullptr instead of throwing, both for index 0 on an
// empty list and for a negative index.
TEST(SftpFileAttributes, NewObjectIsEmpty) {
  TCvSftpFileAttributes a;
  EXPECT_TRUE(a.IncludedAttributes.Empty());
  EXPECT_EQ(a.ACECount(), 0);
  EXPECT_EQ(a.ExtendedAttributeCount(), 0);
  EXPECT_EQ(a.AttribBitsValid, 0u);
  EXPECT_EQ(a.ACLFlags, 0u);
  EXPECT_EQ(a.ACEs(0), nullptr);
  EXPECT_EQ(a.ExtendedAttributes(-1), nullptr);
}

// One exact test vector: the protocol version, the block as hex, and the set of attributes that
// decoding must report as included.
struct WireCase {
  const char* name;
  int version;
  std::string hex;
  TKvSftpAttributes included;
};

// Exact blocks: each decodes to the listed members and encodes back to the same bytes.
class SftpAttributeWire : public ::testing::TestWithParam<WireCase> {};

// Checks that the whole block is consumed, that the decoded included set matches, and that
// encoding again reproduces the same bytes, so decoder and encoder agree on field order and
// widths.
TEST_P(SftpAttributeWire, DecodesAndEncodesExactly) {
  const WireCase& c = GetParam();
  TKvBytes wire = Hex(c.hex);
  std::size_t consumed = 0;
  TCvSftpFileAttributes a = Load(wire, c.version, &consumed);
  EXPECT_EQ(consumed, wire.size());
  EXPECT_EQ(a.IncludedAttributes, c.included);
  EXPECT_EQ(a.SaveToBuffer(c.version), wire);
}

// The lambda turns each case's name into the test name suffix. The version 3 vectors have no byte
// between the flag word and the first field, while every version 4 to 6 vector has one type byte
// right after the flags.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SftpAttributeWire,
    ::testing::Values(
        WireCase{"v3_empty", 3, "00000000", {}},
        WireCase{"v3_openssh_file",
                 3,
                 "0000000F 00000000 00000400 000003E8 00000064 000081A4 6553F100 6553F164",
                 {saSize, saUID, saGID, saPermissions, saATime, saMTime}},
        WireCase{"v3_extended", 3, "80000004 000001ED 00000001 00000001 61 00000002 6263", {saPermissions, saExtended}},
        WireCase{"v4_owner_times",
                 4,
                 "000000AD 01 0000000000000010 00000001 61 00000001 62 000001A4"
                 " 000000006553F100 000000006553F164",
                 {saSize, saOwner, saGroup, saPermissions, saATime, saMTime}},
        WireCase{"v5_bits_subsec",
                 5,
                 "00000325 02 0000000000000000 000001ED 000000006553F164 1DCD6500 00000004",
                 {saSize, saPermissions, saMTime, saSubSeconds, saAttribBits}},
        WireCase{"v6_everything_small",
                 6,
                 "0000FD41 01 0000000000000010 0000000000001000 000000000000000A 00000000"
                 " 00000008 00000000 00000000 02 0000000A 746578742F706C61696E 00000003"
                 " 00000001 78",
                 {saSize, saASize, saACL, saSubSeconds, saCATime, saTextHint, saMimeType, saLinkCount, saUName}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Every field survives encode then decode at each version it exists in.
class SftpAttributeRoundTrip : public ::testing::TestWithParam<int> {};

// Encodes the full attribute set at one version and decodes it again. At versions 2 and 3 only
// size, ids, permissions, times and extended pairs survive, and times lose their sub-seconds. From
// 4 up the type byte, owner, group, ctime and ACL are kept. Attribute bits come only from 5, and
// allocation size, attribute-bit validity, CATime, text hint, MIME type, link count and
// untranslated name come only at 6.
TEST_P(SftpAttributeRoundTrip, KeepsEveryFieldOfTheVersion) {
  int v = GetParam();
  TCvSftpFileAttributes in = FullAttributes();
  TKvBytes wire = in.SaveToBuffer(v);
  std::size_t consumed = 0;
  TCvSftpFileAttributes out = Load(wire, v, &consumed);
  EXPECT_EQ(consumed, wire.size());
  EXPECT_EQ(out.Size, in.Size);
  EXPECT_EQ(out.ExtendedAttributeCount(), 1);
  EXPECT_EQ(out.ExtendedAttributes(0)->ExtType, "vendor@example.com");
  EXPECT_EQ(out.ExtendedAttributes(0)->ExtData, std::string("\x00\x01", 2));
  // Version 2 is expected to produce the same layout and results as version 3.
  if (v <= 3) {
    EXPECT_EQ(out.IncludedAttributes,
              (TKvSftpAttributes{saSize, saUID, saGID, saPermissions, saATime, saMTime, saExtended}));
    EXPECT_EQ(out.UID, 1000);
    EXPECT_EQ(out.GID, 100);
    EXPECT_EQ(out.Permissions, 0100640u);
    EXPECT_EQ(out.ATimeInt64, 1700000000);  // 250 ms rounds down
    EXPECT_EQ(out.MTimeInt64, 1700000101);  // 750 ms rounds up
    // After rounding into the seconds, the nanosecond member is left at zero because version 3 has
    // no field for it.
    EXPECT_EQ(out.MTimeMS, 0u);
    return;
  }
  EXPECT_EQ(out.FileTypeByte, 1);
  EXPECT_EQ(out.Owner, in.Owner);
  EXPECT_EQ(out.Group, in.Group);
  EXPECT_EQ(out.Permissions, 0100640u);
  EXPECT_EQ(out.ATimeInt64, in.ATimeInt64);
  EXPECT_EQ(out.ATimeMS, in.ATimeMS);
  EXPECT_EQ(out.MTimeMS, in.MTimeMS);
  EXPECT_EQ(out.CTimeInt64, in.CTimeInt64);
  EXPECT_EQ(out.CTimeMS, 1u);
  EXPECT_EQ(out.ACLFlags, 1u);
  ASSERT_EQ(out.ACECount(), 1);
  EXPECT_EQ(out.ACEs(0)->ACEFlags, 0x40);
  EXPECT_EQ(out.ACEs(0)->ACEMask, 0x1F);
  EXPECT_EQ(out.ACEs(0)->Who, "OWNER@");
  // Attribute bits must be absent exactly below version 5, so encoding at version 4 has to leave
  // them out even though they are included.
  EXPECT_EQ(out.IsAttributeIncluded(saAttribBits), v >= 5);
  if (v >= 5) {
    EXPECT_EQ(out.AttribBits, 4u);
  }
  EXPECT_EQ(out.IsAttributeIncluded(saASize), v >= 6);
  EXPECT_EQ(out.IsAttributeIncluded(saUName), v >= 6);
  if (v >= 6) {
    EXPECT_EQ(out.AllocationSize, in.AllocationSize);
    EXPECT_EQ(out.AttribBitsValid, 0xFFFu);
    EXPECT_EQ(out.CATimeInt64, in.CATimeInt64);
    EXPECT_EQ(out.CATimeMS, in.CATimeMS);
    EXPECT_EQ(out.TextHint, thKnownBinary);
    EXPECT_EQ(out.MimeType, "text/plain");
    EXPECT_EQ(out.LinkCount, 2u);
    EXPECT_EQ(out.UntranslatedName, "caf\xC3\xA9");
  }
}

// Versions 2 through 6 each get a separate instance of the round trip test.
INSTANTIATE_TEST_SUITE_P(Versions, SftpAttributeRoundTrip, ::testing::Values(2, 3, 4, 5, 6));

// Permission word and type byte in, expected file type and Directory() result out.
struct TypeCase {
  std::uint32_t permissions;
  std::uint8_t typeByte;
  TKvSftpFileType type;
  bool directory;
};

// A nonzero type byte decides the type. When the byte is 0 the type comes from the file-type bits
// of the permissions: 040755 is a directory, and 0000644 with no such bits is unknown. The type
// bytes 2, 3 and 9 give directory, symlink and FIFO, while 5 and 10 give unknown. Directory() is
// true only where the type is a directory.
TEST(SftpFileAttributes, FileTypeFromPermissionsOrTypeByte) {
  const TypeCase cases[] = {
      {040755, 0, ftDirectory, true},  {0100644, 0, ftFile, false},       {0120777, 0, ftSymblink, false},
      {0010644, 0, ftFIFO, false},     {0020644, 0, ftCharDevice, false}, {0060644, 0, ftBlockDevice, false},
      {0140755, 0, ftSocket, false},   {0000644, 0, ftUnknown, false},    {0000755, 2, ftDirectory, true},
      {0000644, 3, ftSymblink, false}, {0000644, 9, ftFIFO, false},       {0000644, 10, ftUnknown, false},
      {0000644, 5, ftUnknown, false},
  };
  for (const auto& c : cases) {
    TCvSftpFileAttributes a;
    a.Permissions = c.permissions;
    a.FileTypeByte = c.typeByte;
    // The mode is streamed in octal so that a failure prints it in the same notation as the table.
    EXPECT_EQ(a.FileType(), c.type) << std::oct << c.permissions << " type " << int(c.typeByte);
    EXPECT_EQ(a.Directory(), c.directory) << std::oct << c.permissions;
  }
}

// In octal these permission words are 040755, 0100644 and 0120777, so the directory, file and
// symlink types must all come from the permissions.
TEST(SftpFileAttributes, V3NameEntryTypesComeFromPermissions) {
  // flags PERMISSIONS only, no type byte at version 3
  EXPECT_EQ(Load(Hex("00000004 000041ED"), 3).FileType(), ftDirectory);
  EXPECT_TRUE(Load(Hex("00000004 000041ED"), 3).Directory());
  EXPECT_EQ(Load(Hex("00000004 000081A4"), 3).FileType(), ftFile);
  EXPECT_EQ(Load(Hex("00000004 0000A1FF"), 3).FileType(), ftSymblink);
}

// SetDirectory sets both the type byte and the matching permission type bit: true gives byte 2
// with 0x4000, and false gives byte 1 with 0x8000. SetFileType is checked only for the type byte
// it writes.
TEST(SftpFileAttributes, SettersOfTypeAndDirectory) {
  TCvSftpFileAttributes a;
  a.SetDirectory(true);
  EXPECT_EQ(a.FileTypeByte, 2);
  EXPECT_EQ(a.Permissions, 0x4000u);
  a.IncludedAttributes.Include(saPermissions);
  // permissions sent at version 4 and up never carry 0x4000
  EXPECT_EQ(a.SaveToBuffer(4), Hex("00000004 02 00000000"));
  TCvSftpFileAttributes f;
  f.SetDirectory(false);
  EXPECT_EQ(f.FileTypeByte, 1);
  EXPECT_EQ(f.Permissions, 0x8000u);
  f.SetFileType(ftFIFO);
  EXPECT_EQ(f.FileTypeByte, 9);
  f.SetFileType(ftFile);
  EXPECT_EQ(f.FileTypeByte, 1);
}

// Each getter and setter pair must toggle exactly one bit. Member pointers let one loop run the
// twelve pairs: nine for read, write and execute, and three for setuid, setgid and sticky.
TEST(SftpFileAttributes, PermissionFlags) {
  struct {
    bool (TCvSftpFileAttributes::*get)() const;
    void (TCvSftpFileAttributes::*set)(bool);
    std::uint32_t bit;
  } const flags[] = {
      {&TCvSftpFileAttributes::UserRead, &TCvSftpFileAttributes::SetUserRead, 0x100},
      {&TCvSftpFileAttributes::UserWrite, &TCvSftpFileAttributes::SetUserWrite, 0x80},
      {&TCvSftpFileAttributes::UserExecute, &TCvSftpFileAttributes::SetUserExecute, 0x40},
      {&TCvSftpFileAttributes::GroupRead, &TCvSftpFileAttributes::SetGroupRead, 0x20},
      {&TCvSftpFileAttributes::GroupWrite, &TCvSftpFileAttributes::SetGroupWrite, 0x10},
      {&TCvSftpFileAttributes::GroupExecute, &TCvSftpFileAttributes::SetGroupExecute, 0x8},
      {&TCvSftpFileAttributes::OtherRead, &TCvSftpFileAttributes::SetOtherRead, 0x4},
      {&TCvSftpFileAttributes::OtherWrite, &TCvSftpFileAttributes::SetOtherWrite, 0x2},
      {&TCvSftpFileAttributes::OtherExecute, &TCvSftpFileAttributes::SetOtherExecute, 0x1},
      {&TCvSftpFileAttributes::UIDBit, &TCvSftpFileAttributes::SetUIDBit, 0x800},
      {&TCvSftpFileAttributes::GIDBit, &TCvSftpFileAttributes::SetGIDBit, 0x400},
      {&TCvSftpFileAttributes::StickyBit, &TCvSftpFileAttributes::SetStickyBit, 0x200},
  };
  for (const auto& f : flags) {
    TCvSftpFileAttributes a;
    // Starting from a regular-file mode shows whether a setter also disturbs the type bits,
    // because 0x8000 must remain afterwards.
    a.Permissions = 0x8000;
    (a.*f.set)(true);
    EXPECT_EQ(a.Permissions, 0x8000u | f.bit);
    EXPECT_TRUE((a.*f.get)());
    (a.*f.set)(false);
    EXPECT_EQ(a.Permissions, 0x8000u);
    EXPECT_FALSE((a.*f.get)());
  }
}

// MTimeSeconds rounds by the nanoseconds: 1000 s plus 600000000 ns is past half a second and gives
// 1001, while the raw MTimeInt64 stays 1000. The second block has fewer nanoseconds and stays at
// 1000.
TEST(SftpFileAttributes, SecondsRoundByNanoseconds) {
  // v4 block: MODIFYTIME | SUBSECOND_TIMES, mtime 1000 s + ns
  TCvSftpFileAttributes up = Load(Hex("00000120 01 00000000000003E8 23C34600"), 4);
  EXPECT_EQ(up.MTimeInt64, 1000);
  EXPECT_EQ(up.MTimeMS, 600000000u);
  EXPECT_EQ(up.MTimeSeconds(), 1001);
  TCvSftpFileAttributes down = Load(Hex("00000120 01 00000000000003E8 17D78400"), 4);
  EXPECT_EQ(down.MTimeSeconds(), 1000);
}

// MTime() counts days in which 25569 is 1970-01-01, so 86400 s is day 25570 and the half second
// adds 0.5 / 86400. SetATime converts back: 25570.25 days is 86400 + 21600 s, and its nanoseconds
// are cleared. The cardinal setter keeps 0xFFFFFFFF as an unsigned value, and the cardinal getter
// keeps only the low 32 bits, so 0x100000005 reads as 5.
TEST(SftpFileAttributes, DateTimeAndCardinalForms) {
  TCvSftpFileAttributes a;
  a.MTimeInt64 = 86400;  // 1970-01-02
  a.MTimeMS = 500000000;
  EXPECT_DOUBLE_EQ(a.MTime(), 25570.0 + 0.5 / 86400.0);
  a.SetATime(25569.0 + 1.0 + 0.25);  // 1970-01-02 06:00
  EXPECT_EQ(a.ATimeInt64, 86400 + 21600);
  EXPECT_EQ(a.ATimeMS, 0u);
  a.SetCTimeCardinal(0xFFFFFFFFu);
  EXPECT_EQ(a.CTimeInt64, 4294967295LL);
  a.CATimeInt64 = 0x100000005LL;
  EXPECT_EQ(a.CATimeCardinal(), 5u);
}

// Version 3 carries atime and mtime under a single flag, 0x8, so including only mtime still writes
// an atime, here 0, before the mtime 0x10.
TEST(SftpFileAttributes, V3WithOnlyMTimeWritesBothTimes) {
  TCvSftpFileAttributes a;
  a.MTimeInt64 = 0x10;
  a.IncludedAttributes.Include(saMTime);
  EXPECT_EQ(a.SaveToBuffer(3), Hex("00000008 00000000 00000010"));
}

// With sub-seconds included, the version 4 seconds field keeps only the low word, 2, and is
// followed by the nanoseconds 7. Without sub-seconds the full 64-bit value is written, and
// 600000000 ns rounds 0x100000002 up to 0x100000003.
TEST(SftpFileAttributes, SubsecondEncodingTruncatesSecondsToLow32Bits) {
  TCvSftpFileAttributes a;
  a.ATimeInt64 = 0x100000002LL;
  a.ATimeMS = 7;
  a.IncludedAttributes = {saATime, saSubSeconds};
  EXPECT_EQ(a.SaveToBuffer(4), Hex("00000108 00 0000000000000002 00000007"));
  a.IncludedAttributes = {saATime};
  a.ATimeMS = 600000000;
  EXPECT_EQ(a.SaveToBuffer(4), Hex("00000008 00 0000000100000003"));
}

// At version 4 the flag 0x200 is accepted but no field is read for it, so 9 bytes are consumed (4
// flags, 1 type byte, 4 permissions). At version 5 the flag 0x400 is skipped the same way, giving
// 13 bytes (4, 1, 8). The five flags in the loop must instead fail with 101 "Invalid Packet" at
// both versions 4 and 5.
TEST(SftpFileAttributes, V4IgnoresBitsFieldAndV5RejectsV6Flags) {
  // BITS at v4: no attrib-bits field is read; the permissions follow the type byte directly
  std::size_t n = 0;
  TCvSftpFileAttributes a = Load(Hex("00000204 01 000001A4"), 4, &n);
  EXPECT_EQ(n, 9u);
  EXPECT_FALSE(a.IsAttributeIncluded(saAttribBits));
  EXPECT_EQ(a.Permissions, 0x1A4u);
  // ALLOCATION_SIZE below 6 is ignored, not read
  a = Load(Hex("00000401 01 0000000000000005"), 5, &n);
  EXPECT_EQ(n, 13u);
  EXPECT_EQ(a.Size, 5);
  EXPECT_FALSE(a.IsAttributeIncluded(saASize));
  for (const char* flags : {"00008000", "00000800", "00001000", "00002000", "00004000"}) {
    TKvBytes b = Hex(std::string(flags) + " 01 00000000000000000000000000000000");
    for (int v : {4, 5}) {
      try {
        Load(b, v);
        ADD_FAILURE() << flags << " accepted at " << v;
      } catch (const ECvSFTPError& e) {
        EXPECT_EQ(e.ErrorCode, 101);
        EXPECT_STREQ(e.what(), "Invalid Packet");
      }
    }
  }
}

// At version 6 the allocation size comes right after the size, and the link count comes after the
// permissions: 4 + 1 + 8 + 8 + 4 + 4 = 29 bytes.
TEST(SftpFileAttributes, V6AllocationSizeFollowsSize) {
  // SIZE | ALLOCATION_SIZE | PERMISSIONS | LINK_COUNT
  std::size_t n = 0;
  TCvSftpFileAttributes a = Load(Hex("00002405 01 0000000000000064 0000000000001000 000001A4 00000003"), 6, &n);
  EXPECT_EQ(n, 29u);
  EXPECT_EQ(a.Size, 100);
  EXPECT_EQ(a.AllocationSize, 4096);
  EXPECT_EQ(a.Permissions, 0x1A4u);
  EXPECT_EQ(a.LinkCount, 3u);
}

// Loading replaces the existing ACE list, so the ACE added beforehand is gone after an ACL string
// of length 0. The ACL is still marked as included, and the text hint byte is read right after
// that ACL string.
TEST(SftpFileAttributes, EmptyAclAndTextHintAbove3) {
  TCvSftpFileAttributes a;
  a.AddACE();
  TKvBytes b = Hex("00000840 01 00000000 07");
  EXPECT_EQ(a.LoadFromBuffer(b.data(), b.size(), 6), b.size());
  EXPECT_EQ(a.ACECount(), 0);
  EXPECT_TRUE(a.IsAttributeIncluded(saACL));
  EXPECT_EQ(a.TextHint, thGuessedBinary);
}

// Each truncated or oversized block must raise ECvSFTPError with code 101 instead of reading past
// its end. The cases cut the block at each field in turn, give an extended-pair count of
// 0xFFFFFFFF that cannot fit, give an owner length of 0x8001 (one above the 0x8000 accepted by the
// next test), and give an ACE count that exceeds its ACL string.
TEST(SftpFileAttributes, MalformedBlocksAreInvalidPackets) {
  const std::pair<int, const char*> cases[] = {
      {3, ""},                                        // no flags
      {3, "000000"},                                  // short flags
      {3, "00000001 00000000"},                       // short size
      {3, "0000000C 000001A4 00000001"},              // times cut
      {3, "80000000 00000001 00000001 41"},           // extended pair cut
      {3, "80000000 FFFFFFFF"},                       // huge extended count
      {4, "00000000"},                                // type byte missing
      {4, "00000080 01 00008001 41"},                 // owner longer than the bound
      {4, "00000080 01 00000010 41"},                 // owner past the end
      {4, "00000040 01 00000008 00000000 7FFFFFFF"},  // ACE count past the ACL string
      {4, "00000040 01 00000004 000000"},             // ACL string cut
      {6, "00000800 01"},                             // text hint missing
  };
  for (const auto& [v, hex] : cases) {
    TKvBytes b = Hex(hex);
    try {
      Load(b, v);
      ADD_FAILURE() << "accepted: " << hex;
    } catch (const ECvSFTPError& e) {
      EXPECT_EQ(e.ErrorCode, 101) << hex;
    }
  }
}

// An owner of exactly 32768 bytes loads in full, and the four zero bytes after it decode as an
// empty group.
TEST(SftpFileAttributes, StringOfExactlyTheBoundIsAccepted) {
  TKvBytes b = Hex("00000080 01 00008000");
  b.insert(b.end(), 32768, 'o');
  b.insert(b.end(), {0, 0, 0, 0});
  TCvSftpFileAttributes a = Load(b, 4);
  EXPECT_EQ(a.Owner.size(), 32768u);
  EXPECT_EQ(a.Group, "");
}

// After CopyTo, edits to the source's ACE and extended attribute leave the target unchanged, and
// the target encodes at version 6 to the same bytes as a fresh full set. TCvSftpFileInfo::CopyTo
// carries the name, long name, path and attributes.
TEST(SftpFileAttributes, CopyToIsDeep) {
  TCvSftpFileAttributes a = FullAttributes();
  TCvSftpFileAttributes b;
  a.CopyTo(&b);
  a.ACEs(0)->Who = "changed";
  a.ExtendedAttributes(0)->ExtType = "changed";
  EXPECT_EQ(b.ACEs(0)->Who, "OWNER@");
  EXPECT_EQ(b.ExtendedAttributes(0)->ExtType, "vendor@example.com");
  EXPECT_EQ(b.SaveToBuffer(6), FullAttributes().SaveToBuffer(6));
  a.CopyTo(nullptr);  // a nil target does nothing

  TCvSftpFileInfo info;
  info.Name = "n";
  info.LongName = "-rw-r--r-- 1 a b 0 Jan 1 00:00 n";
  info.Path = "/p/n";
  info.Attributes = FullAttributes();
  TCvSftpFileInfo copy;
  info.CopyTo(&copy);
  EXPECT_EQ(copy.Name, "n");
  EXPECT_EQ(copy.LongName, info.LongName);
  EXPECT_EQ(copy.Path, "/p/n");
  EXPECT_EQ(copy.Attributes.Size, info.Attributes.Size);
}

// AddACE and AddExtendedAttribute return the new entry's index, and removing an index past the end
// changes nothing. A new extended attribute starts with UTF8 set.
TEST(SftpFileAttributes, ACEAndExtendedListEditing) {
  TCvSftpFileAttributes a;
  EXPECT_EQ(a.AddACE(), 0);
  EXPECT_EQ(a.AddACE(), 1);
  a.RemoveACE(5);
  EXPECT_EQ(a.ACECount(), 2);
  a.RemoveACE(0);
  EXPECT_EQ(a.ACECount(), 1);
  a.ClearACEs();
  EXPECT_EQ(a.ACECount(), 0);
  EXPECT_EQ(a.AddExtendedAttribute(), 0);
  EXPECT_TRUE(a.ExtendedAttributes(0)->UTF8);
  a.RemoveExtendedAttribute(1);
  EXPECT_EQ(a.ExtendedAttributeCount(), 1);
  a.ClearExtendedAttributes();
  EXPECT_EQ(a.ExtendedAttributeCount(), 0);
}

// 0x2D is 0x1 | 0x4 | 0x8 | 0x20, so atime and mtime map to separate bits. Owner maps to 0x80 and
// a lone GID maps to 0x2, and the last two checks show that each remaining attribute kind sets its
// own bit.
TEST(SftpFileAttributes, RequestFlagMapping) {
  EXPECT_EQ(SftpAttributesToRequestFlags({saSize, saPermissions, saATime, saMTime}), 0x2Du);
  EXPECT_EQ(SftpAttributesToRequestFlags({saOwner}), 0x80u);
  EXPECT_EQ(SftpAttributesToRequestFlags({saGID}), 0x2u);
  EXPECT_EQ(SftpAttributesToRequestFlags({saCATime, saUName, saExtended}), 0x80004000u | 0x8000u);
  EXPECT_EQ(SftpAttributesToRequestFlags(
                {saCTime, saACL, saSubSeconds, saAttribBits, saASize, saTextHint, saMimeType, saLinkCount}),
            0x10u | 0x40u | 0x100u | 0x200u | 0x400u | 0x800u | 0x1000u | 0x2000u);
}
