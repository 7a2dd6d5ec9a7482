// Protocol transcripts of the engine against a scripted server: version negotiation with the
// extensions ProFTPD's mod_sftp announces, request encodings of versions 3 to 6, reply dispatch,
// and hostile input.

#include <gtest/gtest.h>

#include "sftp/CvSftpClient.h"
#include "support/SftpScriptedServer.h"

namespace {

using V = TKvSftpVersion;

// Keeps only the hex digits, so spaces can group fields, and turns each pair into one byte:
// "00000005 01" gives 00 00 00 05 01. A lone trailing digit is dropped.
TKvBytes Hex(const std::string& hex) {
  TKvBytes out;
  std::string d;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) d += c;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  return out;
}

// Encodes through the engine's own writer, so expected bodies can be compared byte for byte with
// what the engine sends.
TKvBytes Str(const std::string& s) {
  TKvBytes b;
  TCvSftpWriter(b).String(s);
  return b;
}

// Joins the parts in the order given; the expected bodies below are built from Str, Hex and
// earlier Cat results.
TKvBytes Cat(std::initializer_list<TKvBytes> parts) {
  TKvBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One scripted server and one client shared by the TEST_F bodies. The client's events record into
// the fields below. Tests that need a fresh client build their own pair locally instead.
class Engine : public ::testing::Test {
protected:
  // Every handler is installed before SetChannel, so events raised while the channel is attached
  // are already recorded.
  void Attach(bool sync = true) {
    Sftp.SynchronousMode = sync;
    Sftp.OnError = [this](int c, const std::string& m) { Errors.emplace_back(c, m); };
    Sftp.OnSuccess = [this](const std::string& m) { Successes.push_back(m); };
    Sftp.OnOpenConnection = [this] { ++Opened; };
    Sftp.OnCloseConnection = [this] { ++Closed; };
    Sftp.OnFileAttributes = [this](const TCvSftpFileAttributes& a) { Attrs = a; };
    Sftp.OnDirectoryListing = [this](const std::vector<TCvSftpFileInfo>& l) { Listing = l; };
    Sftp.SetChannel(&Server);
  }
  // Opens at the given version with the given VERSION extensions.
  void OpenAt(std::uint32_t version, std::vector<std::pair<std::string, std::string>> ext = {}) {
    // The handler is replaced before OpenChannel, so the INIT that OpenSync sends is answered with
    // exactly this version and extension list.
    Attach();
    Server.OpenChannel();
    // Only INIT gets a reply; any other request sent while opening stays unanswered.
    Server.OnRequest = [&, version, ext](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) Server.ReplyVersion(version, ext);
    };
    Sftp.OpenSync();
    // Later requests go unanswered until a test installs its own handler.
    // WriteSendsDataAsASecondBlock relies on this to keep its request outstanding.
    Server.OnRequest = nullptr;
  }
  // Answers the next request with STATUS OK and returns its body.
  TSftpWirePacket Last() const { return Server.Received.back(); }
  // Answers every following request, not only the next one, echoing the request's id, until
  // OnRequest is replaced.
  void AnswerOk() {
    Server.OnRequest = [this](const TSftpWirePacket& p) { Server.ReplyStatus(p.Id, 0, "OK"); };
  }

  TSftpScriptedServer Server;
  TCvSftpClient Sftp;
  // Each (code, message) pair from OnError, in arrival order, so a test can check both exact count
  // and content.
  std::vector<std::pair<int, std::string>> Errors;
  std::vector<std::string> Successes;
  std::vector<TCvSftpFileInfo> Listing;
  TCvSftpFileAttributes Attrs;
  // Count OnOpenConnection and OnCloseConnection events.
  int Opened = 0, Closed = 0;
};

}  // namespace

TEST_F(Engine, ProftpdVersion6Negotiation) {
  Server.SoftwareName = "mod_sftp/0.9.9";
  // The ProFTPD helper supplies the extension list; its values are what the later checks on
  // supported, versions and vendor-id compare against.
  OpenAt(6, ProftpdVersionExtensions(6));
  ASSERT_EQ(Server.Received.size(), 1u);
  // INIT has no request id: the length 5 covers the type byte and the four-byte version word.
  EXPECT_EQ(Server.Received[0].Frame, Hex("00000005 01 00000006"));
  EXPECT_TRUE(Sftp.Active());
  EXPECT_EQ(Sftp.Version(), V::kvSFTP6);
  EXPECT_TRUE(Sftp.EffectiveUseUTF8());
  EXPECT_EQ(Sftp.NewLineConvention(), "\n");
  EXPECT_TRUE(Sftp.ModSftpServer());
  EXPECT_FALSE(Sftp.OpenSSHServer());
  const auto& p = Sftp.ExtendedProperties();
  EXPECT_EQ(p.FFilenameCharset, "utf8");
  ASSERT_TRUE(p.FSupportedAvailable);
  EXPECT_TRUE(p.FSupportedExtension.Version2);
  EXPECT_EQ(p.FSupportedExtension.SupportedAttributeMask, 0xFDFDu);
  EXPECT_EQ(p.FSupportedExtension.ExtensionNames.size(), 9u);
  EXPECT_EQ(p.FSupportedExtension.ExtensionNames[4], "version-select");
  ASSERT_TRUE(p.FVersionsAvailable);
  EXPECT_EQ(p.FVersionsExtension.Versions,
            (TKvSftpVersions{V::kvSFTP2, V::kvSFTP3, V::kvSFTP4, V::kvSFTP5, V::kvSFTP6}));
  ASSERT_TRUE(p.FVendorIDAvailable);
  EXPECT_EQ(p.FVendorIDExtension.VendorName, "ProFTPD Project");
  EXPECT_EQ(p.FVendorIDExtension.ProductName, "mod_sftp");
  EXPECT_EQ(p.FVendorIDExtension.ProductVersion, "1.0.1");
  EXPECT_EQ(p.FVendorIDExtension.ProductBuildNumber, 1u);
  // Four VERSION extensions are exposed at indices 0 to 3; index 4 yields nullptr rather than
  // throwing.
  ASSERT_EQ(Sftp.SFTPExtCount(), 4);
  EXPECT_EQ(Sftp.SFTPExt(0)->Name, "newline");
  EXPECT_EQ(Sftp.SFTPExt(4), nullptr);
  // The first request after INIT carries id 1.
  AnswerOk();
  // The request id counter starts at 1 after negotiation, so this REMOVE is the first numbered
  // request.
  Sftp.RemoveFileSync("/x");
  EXPECT_EQ(Last().Id, 1u);
}

// One row of the version table: which versions the client enables, what INIT must carry, what the
// server answers, and the expected outcome.
struct AcceptCase {
  std::vector<V> versions;
  std::uint32_t offered;  // INIT version expected
  std::uint32_t server;   // VERSION answered
  bool accepted;
  V negotiated;
};

// Each row uses a fresh client and server. The client offers the highest version it enables and
// accepts answers at or below it. A default list offering 6 accepts 3 or 6 but refuses 0, 1 and 7.
// A list of {1, 3} offers 3 and maps an answer of 0 or 1 to kvSFTP2. {3, 4, 5} offers 5 and
// refuses 6.
TEST_F(Engine, VersionAcceptanceTable) {
  const V all[] = {V::kvSFTP2, V::kvSFTP3, V::kvSFTP4, V::kvSFTP5, V::kvSFTP6};
  std::vector<V> dflt(std::begin(all), std::end(all));
  const AcceptCase cases[] = {
      {dflt, 6, 3, true, V::kvSFTP3},
      {dflt, 6, 6, true, V::kvSFTP6},
      {dflt, 6, 0, false, V::kvSFTP0},
      {dflt, 6, 1, false, V::kvSFTP0},
      {dflt, 6, 7, false, V::kvSFTP0},
      {{V::kvSFTP1, V::kvSFTP3}, 3, 0, true, V::kvSFTP2},
      {{V::kvSFTP1, V::kvSFTP3}, 3, 1, true, V::kvSFTP2},
      {{V::kvSFTP2}, 3, 2, true, V::kvSFTP2},
      {{V::kvSFTP3, V::kvSFTP4, V::kvSFTP5}, 5, 6, false, V::kvSFTP0},
      {{V::kvSFTP3, V::kvSFTP4}, 4, 4, true, V::kvSFTP4},
  };
  for (const auto& c : cases) {
    TSftpScriptedServer server;
    TCvSftpClient sftp;
    std::vector<int> errors;
    sftp.SynchronousMode = true;
    // The default version set is cleared first, so only the row's versions decide what INIT
    // offers.
    sftp.Versions.Clear();
    for (V v : c.versions) sftp.Versions.Include(v);
    sftp.OnError = [&](int code, const std::string&) { errors.push_back(code); };
    sftp.SetChannel(&server);
    server.OpenChannel();
    // Every request, including the INIT, is answered with the row's VERSION; `c` is captured by
    // reference and stays valid for the loop body.
    server.OnRequest = [&](const TSftpWirePacket&) { server.ReplyVersion(c.server, {}); };
    bool ok = sftp.Open();
    ASSERT_EQ(server.Received.size(), 1u);
    EXPECT_EQ(server.Received[0].Id, c.offered) << c.server;
    EXPECT_EQ(ok, c.accepted) << c.server;
    EXPECT_EQ(sftp.Active(), c.accepted) << c.server;
    if (c.accepted) {
      EXPECT_EQ(sftp.Version(), c.negotiated);
      EXPECT_TRUE(errors.empty());
    } else {
      // A refused version raises exactly one error, 100, also kept as the last sync error, and the
      // client closes the channel itself.
      EXPECT_EQ(errors, std::vector<int>{100});
      EXPECT_EQ(sftp.LastSyncError(), 100);
      EXPECT_EQ(sftp.LastSyncComment(), "Unsupported Protocol Version");
      EXPECT_TRUE(server.ClosedByClient());
    }
  }
}

TEST_F(Engine, Version3KeepsLfAndNarrowNamesUnlessUtf8OnV3) {
  // At version 3 the announced "\r\n" newline is ignored and LF is kept; names are not UTF-8 by
  // default.
  OpenAt(3, {{"newline", "\r\n"}});
  EXPECT_EQ(Sftp.NewLineConvention(), "\n");
  EXPECT_FALSE(Sftp.EffectiveUseUTF8());
  TSftpScriptedServer server2;
  TCvSftpClient sftp2;
  sftp2.SynchronousMode = true;
  // With this flag set, version 3 treats names as UTF-8; the test opens a second pair so the
  // fixture's client stays at its defaults.
  sftp2.UseUTF8OnV3 = true;
  sftp2.SetChannel(&server2);
  server2.OpenChannel();
  server2.OnRequest = [&](const TSftpWirePacket&) { server2.ReplyVersion(3, {}); };
  sftp2.OpenSync();
  EXPECT_TRUE(sftp2.EffectiveUseUTF8());
}

TEST_F(Engine, RemoteCharsetConvertsNamesBothWays) {
  // Set before opening, so it applies to the whole session.
  Sftp.SetRemoteCharset("ISO-8859-1");
  OpenAt(4);
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    Server.ReplyName(p.Id, 4, {{"\xE9t\xE9", "", Hex("00000000 01")}});
  };
  // Outgoing names are converted from UTF-8 to the remote charset and replies back. "caf" + C3 A9
  // is sent as the single byte E9, and the reply bytes E9 't' E9 come back as C3 A9 't' C3 A9.
  EXPECT_EQ(Sftp.RequestAbsolutePathSync("caf\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Last().Body, Str("caf\xE9"));
  // An unknown charset name throws instead of being ignored.
  EXPECT_THROW(Sftp.SetRemoteCharset("no-such-charset"), ECvSFTPError);
}

// One OPEN encoding row. Versions 3 and 4 send one flags word; from version 5 the hex holds the
// desired-access word and then the flags word.
struct OpenCase {
  std::uint32_t version;
  TKvSftpFileOpenModes modes;
  TKvSftpFileOpenAccess access;
  std::string flagsHex;  // the flags word(s) after the file name
};

// Using the v3 open flags of the SFTP drafts, write, create and truncate give 0x02 | 0x08 | 0x10 =
// 0x1A. From version 5, opening an existing file for reading sends access 1 and flags 2, while
// create-with-truncate and open-or-create change only the second word.
TEST_F(Engine, OpenFlagsForEveryVersion) {
  const OpenCase cases[] = {
      {3, {fmRead}, {}, "00000001"},
      {3, {fmWrite, fmCreate, fmTruncate}, {}, "0000001A"},
      {3, {fmWrite, fmTruncate, fmExcl}, {}, "00000002"},  // TRUNC/EXCL only with CREAT
      {3, {fmWrite, fmCreate, fmExcl, fmText}, {}, "0000002A"},
      {3, {fmWrite, fmAppend, fmOpenOrCreate}, {}, "0000000E"},
      {4, {fmRead, fmText}, {}, "00000041"},
      {5, {fmRead}, {}, "00000001 00000002"},
      {5, {fmWrite, fmCreate, fmTruncate}, {}, "00000002 00000001"},
      {5, {fmWrite, fmCreate, fmExcl}, {}, "00000002 00000000"},
      {5, {fmWrite, fmOpenOrCreate}, {}, "00000002 00000003"},
      {5, {fmWrite, fmOpenOrCreate, fmTruncate}, {}, "00000002 00000001"},
      {5, {fmWrite, fmTruncate}, {}, "00000002 00000004"},
      {5,
       {fmWrite, fmAppend, fmAppendAtomic, fmText},
       {faReadLock, faWriteLock, faDeleteLock, faBlockAdvisory},
       "00000006 000001FA"},
      {6, {fmRead, fmNoFollow, fmDeleteOnClose}, {faBlockAdvisory}, "00000001 00000E02"},
  };
  for (const auto& c : cases) {
    TSftpScriptedServer server;
    TCvSftpClient sftp;
    sftp.SynchronousMode = true;
    sftp.SetChannel(&server);
    server.OpenChannel();
    server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) server.ReplyVersion(c.version, {});
      else server.ReplyHandle(p.Id, "H1");
    };
    sftp.OpenSync();
    TKvBytes h = sftp.OpenFileSync("f", c.modes, c.access);
    EXPECT_EQ(h, (TKvBytes{'H', '1'}));
    const TSftpWirePacket& open = server.Received.back();
    EXPECT_EQ(open.Type, SftpPacket::Open);
    // attrs: empty set with the regular-file type from version 4
    TKvBytes attrs = c.version >= 4 ? Hex("00000000 01") : Hex("00000000");
    EXPECT_EQ(open.Body, Cat({Str("f"), Hex(c.flagsHex), attrs})) << c.version << " " << c.flagsHex;
    // A text-handle record exists for a returned handle exactly when fmText was among the open
    // modes.
    EXPECT_EQ(sftp.FindTextHandle(h) != nullptr, c.modes.Contains(fmText));
  }
}

// With auto-adjust off, FDesiredAccess is copied verbatim into the first word of the version 6
// OPEN. It is followed by the flags word and an empty attribute block that carries the
// regular-file type byte.
TEST_F(Engine, DesiredAccessFromPropertiesWhenNotAutoAdjusted) {
  OpenAt(6);
  Sftp.ExtendedProperties().FAutoAdjustDesiredAccess = false;
  Sftp.ExtendedProperties().FDesiredAccess = 0x00100000;  // SYNCHRONIZE
  Server.OnRequest = [&](const TSftpWirePacket& p) { Server.ReplyHandle(p.Id, "h"); };
  Sftp.CreateFileSync("n");
  EXPECT_EQ(Last().Body, Cat({Str("n"), Hex("00100000 00000001 00000000 01")}));
}

// One stat row: the version, whether the engine chooses the attribute flags itself, the set
// requested otherwise, and the flags word expected.
struct StatCase {
  std::uint32_t version;
  bool autoAdjust;
  TKvSftpAttributes requested;
  std::uint32_t flags;
};

// Auto-adjusted flags grow with the version: 0x1FD, 0x3FD, 0x83FD. Otherwise the requested set is
// encoded, but members the version cannot carry are left out. At version 4 the four requested
// members yield only two bits, 0x80000001, and at version 5 three yield 0x201.
TEST_F(Engine, StatRequestFlags) {
  const StatCase cases[] = {
      {4, true, {}, 0x1FD},
      {5, true, {}, 0x3FD},
      {6, true, {}, 0x83FD},
      {4, false, {saSize, saAttribBits, saCATime, saExtended}, 0x80000001},
      {5, false, {saSize, saAttribBits, saCATime}, 0x201},
      {6, false, {saUID, saCATime, saLinkCount}, 0xA000},
  };
  for (const auto& c : cases) {
    TSftpScriptedServer server;
    TCvSftpClient sftp;
    sftp.SynchronousMode = true;
    sftp.ExtendedProperties().FAutoAdjustRequestAttributes = c.autoAdjust;
    sftp.ExtendedProperties().FRequestAttributes = c.requested;
    sftp.SetChannel(&server);
    server.OpenChannel();
    server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) server.ReplyVersion(c.version, {});
      else server.ReplyAttrs(p.Id, Hex("00000000 02"));
    };
    sftp.OpenSync();
    TKvBytes flags;
    // The expected flags word is written with the engine's own writer, so byte order matches what
    // STAT carries.
    TCvSftpWriter(flags).UInt32(c.flags);
    sftp.RequestAttributesSync("p", true);
    EXPECT_EQ(server.Received.back().Type, SftpPacket::Stat);
    EXPECT_EQ(server.Received.back().Body, Cat({Str("p"), flags})) << c.version;
    sftp.RequestAttributesSync("p", false);
    EXPECT_EQ(server.Received.back().Type, SftpPacket::LStat);
    // The handle overload sends FSTAT with the same flags word that the path-based STAT carried.
    sftp.RequestAttributesSync(TKvBytes{'h'});
    EXPECT_EQ(server.Received.back().Type, SftpPacket::FStat);
    EXPECT_EQ(server.Received.back().Body, Cat({Str("h"), flags}));
  }
}

TEST_F(Engine, Version6RequestEncodings) {
  OpenAt(6, ProftpdVersionExtensions(6));
  AnswerOk();
  // Overwrite and native combine into the single rename-flags word 0x00000005 that follows the two
  // names.
  Sftp.ExtendedProperties().FRenameFlags = {rfOverwrite, rfNative};
  Sftp.RenameFileSync("a", "b");
  EXPECT_EQ(Last().Body, Cat({Str("a"), Str("b"), Hex("00000005")}));
  TCvSftpFileAttributes perms;
  perms.Permissions = 0755;
  perms.IncludedAttributes = {saPermissions};
  // 0755 is written as 000001ED after flags 4 and type byte 02.
  Sftp.MakeDirectorySync("d", &perms);
  EXPECT_EQ(Last().Body, Cat({Str("d"), Hex("00000004 02 000001ED")}));
  // MakeDirectorySync writes the directory type into the caller's attribute object, not just into
  // the packet.
  EXPECT_TRUE(perms.Directory());
  // Without attributes, the engine still sends an empty flags word plus the directory type byte.
  Sftp.MakeDirectorySync("e");
  EXPECT_EQ(Last().Body, Cat({Str("e"), Hex("00000000 02")}));
  // Version 6 uses LINK for both kinds; the trailing byte is 1 for a symbolic link and 0 for a
  // hard link. Version 5 sends SYMLINK instead (see Version5SymlinkAndRenameFlags).
  Sftp.CreateSymLinkSync("l", "t");
  EXPECT_EQ(Last().Type, SftpPacket::Link);
  EXPECT_EQ(Last().Body, Cat({Str("l"), Str("t"), Hex("01")}));
  Sftp.CreateHardLinkSync("l2", "t");
  EXPECT_EQ(Last().Body, Cat({Str("l2"), Str("t"), Hex("00")}));
  // Offset 16 and length 32 go out as 64-bit values, followed by the lock mask word 0x240; UNBLOCK
  // below sends no mask.
  Sftp.BlockSync(TKvBytes{'h'}, 16, 32, {faReadLock, faBlockAdvisory});
  EXPECT_EQ(Last().Type, SftpPacket::Block);
  EXPECT_EQ(Last().Body, Cat({Str("h"), Hex("0000000000000010 0000000000000020 00000240")}));
  Sftp.UnblockSync(TKvBytes{'h'}, 16, 32);
  EXPECT_EQ(Last().Body, Cat({Str("h"), Hex("0000000000000010 0000000000000020")}));
  // Setting saSubSeconds makes a 32-bit sub-second field follow the 64-bit seconds. The type byte
  // is 00 because no file type was set.
  TCvSftpFileAttributes times;
  times.MTimeInt64 = 5;
  times.MTimeMS = 7;
  times.IncludedAttributes = {saMTime, saSubSeconds};
  Sftp.SetAttributesByHandleSync(TKvBytes{'h'}, times);
  EXPECT_EQ(Last().Type, SftpPacket::FSetStat);
  EXPECT_EQ(Last().Body, Cat({Str("h"), Hex("00000120 00 0000000000000005 00000007")}));

  // The NAME reply carries two entries; only the first is returned as the resolved path.
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    Server.ReplyName(p.Id, 6, {{"/first", "", Hex("00000000 02")}, {"/second", "", Hex("00000000 02")}});
  };
  EXPECT_EQ(Sftp.RequestAbsolutePathSync("x"), "/first");
  EXPECT_EQ(Last().Body, Str("x"));
  // The extended form adds a control byte (02 for rcStatAlways, 00 for rcNoCheck), then each
  // compose path as its own string.
  Sftp.RequestAbsolutePathExSync("x", rcStatAlways, {});
  EXPECT_EQ(Last().Body, Cat({Str("x"), Hex("02")}));
  Sftp.RequestAbsolutePathExSync("x", rcNoCheck, {"y", "z"});
  EXPECT_EQ(Last().Body, Cat({Str("x"), Hex("00"), Str("y"), Str("z")}));
}

TEST_F(Engine, Version5SymlinkAndRenameFlags) {
  OpenAt(5, ProftpdVersionExtensions(5));
  EXPECT_TRUE(Sftp.ExtendedProperties().FSupportedAvailable);
  EXPECT_FALSE(Sftp.ExtendedProperties().FSupportedExtension.Version2);
  AnswerOk();
  // Version 5 uses the SYMLINK packet with just the two paths and no link-kind byte.
  Sftp.CreateSymLinkSync("l", "t");
  EXPECT_EQ(Last().Type, SftpPacket::SymLink);
  EXPECT_EQ(Last().Body, Cat({Str("l"), Str("t")}));
  // The rename-flags word is still sent at version 5, as zero when no flags are set.
  Sftp.RenameFileSync("a", "b");
  EXPECT_EQ(Last().Body, Cat({Str("a"), Str("b"), Hex("00000000")}));
}

// Each version gets a fresh client and server. The same attribute block answers STAT and fills the
// first READDIR entry, so both parse paths are checked against one encoding.
TEST_F(Engine, ProftpdStyleAttributesAndListingsAtVersions4To6) {
  for (std::uint32_t v : {4u, 5u, 6u}) {
    TSftpScriptedServer server;
    TCvSftpClient sftp;
    std::vector<TCvSftpFileInfo> listing;
    TCvSftpFileAttributes stat;
    sftp.SynchronousMode = true;
    sftp.OnDirectoryListing = [&](const std::vector<TCvSftpFileInfo>& l) { listing = l; };
    sftp.OnFileAttributes = [&](const TCvSftpFileAttributes& a) { stat = a; };
    sftp.SetChannel(&server);
    server.OpenChannel();
    // What mod_sftp writes for a regular file: type, size, owner/group names, mode, times with
    // nanoseconds; v5 adds attrib-bits, v6 allocation size, change time, link count and more.
    TSftpPacketBuilder a;
    std::uint32_t flags = 0x1 | 0x80 | 0x4 | 0x100 | 0x8 | 0x20 | 0x40;
    if (v >= 5) flags |= 0x200;
    if (v >= 6) flags |= 0x400 | 0x8000 | 0x800 | 0x1000 | 0x2000 | 0x4000;
    // The order is flags, type byte, size; from version 6 the allocation size follows the size.
    a.U32(flags).U8(1).U64(1234);
    if (v >= 6) a.U64(4096);
    a.Str("ftpuser").Str("ftpgroup").U32(0100644);
    a.U64(1700000000).U32(123456789);      // atime
    a.U64(1700000500).U32(987654321);      // mtime
    if (v >= 6) a.U64(1700000600).U32(5);  // ctime (attribute change)
    TSftpPacketBuilder acl;
    // The ACL is built separately and embedded as one string; every version is expected to yield
    // one entry whose who-field is OWNER@.
    acl.U32(0).U32(1).U32(0).U32(0).U32(0x1F).Str("OWNER@");
    a.Str(std::string(acl.Data().begin(), acl.Data().end()));
    if (v >= 5) a.U32(0x8);    // attrib-bits: hidden... whatever the server says
    if (v >= 6) a.U32(0xFFF);  // attrib-bits-valid
    if (v >= 6) a.U8(2).Str("application/octet-stream").U32(1).Str("raw\xE9");
    const TKvBytes fileAttrs = a.Data();
    // `listing` is captured by reference, so the READDIR branch sees entries delivered by the
    // previous call.
    server.OnRequest = [&](const TSftpWirePacket& p) {
      switch (p.Type) {
        case SftpPacket::Init: server.ReplyVersion(v, ProftpdVersionExtensions(static_cast<int>(v))); break;
        case SftpPacket::Stat: server.ReplyAttrs(p.Id, fileAttrs); break;
        case SftpPacket::OpenDir: server.ReplyHandle(p.Id, "dir1"); break;
        // The first READDIR returns two entries. Once the listing has arrived, the next one gets
        // status 1, which makes ReadDirectorySync return false.
        case SftpPacket::ReadDir:
          if (listing.empty())
            server.ReplyName(p.Id, static_cast<int>(v), {{"file.bin", "", fileAttrs}, {"sub", "", Hex("00000000 02")}});
          else server.ReplyStatus(p.Id, 1, "End of file");
          break;
        default: server.ReplyStatus(p.Id, 0, "OK");
      }
    };
    sftp.OpenSync();
    ASSERT_EQ(sftp.SFTPVersion(), v);
    sftp.RequestAttributesSync("/file.bin", true);
    EXPECT_EQ(stat.Size, 1234);
    EXPECT_EQ(stat.Owner, "ftpuser");
    EXPECT_EQ(stat.Group, "ftpgroup");
    EXPECT_EQ(stat.MTimeInt64, 1700000500);
    EXPECT_EQ(stat.MTimeMS, 987654321u);
    // Sub-seconds round to the nearest second: 1700000500 with 987654321 ns gives 1700000501,
    // while atime with 123456789 ns stays at 1700000000.
    EXPECT_EQ(stat.MTimeSeconds(), 1700000501);
    EXPECT_EQ(stat.ATimeSeconds(), 1700000000);
    EXPECT_EQ(stat.FileType(), ftFile);
    ASSERT_EQ(stat.ACECount(), 1);
    EXPECT_EQ(stat.ACEs(0)->Who, "OWNER@");
    // Attribute bits are reported as included only where the block carries them, from version 5.
    EXPECT_EQ(stat.IsAttributeIncluded(saAttribBits), v >= 5);
    if (v >= 6) {
      EXPECT_EQ(stat.AllocationSize, 4096);
      EXPECT_EQ(stat.CATimeInt64, 1700000600);
      EXPECT_EQ(stat.TextHint, thKnownBinary);
      EXPECT_EQ(stat.MimeType, "application/octet-stream");
      EXPECT_EQ(stat.LinkCount, 1u);
      EXPECT_EQ(stat.UntranslatedName, "raw\xC3\xA9");
    }
    TKvBytes dir = sftp.OpenDirectorySync("/");
    EXPECT_TRUE(sftp.ReadDirectorySync(dir));
    // The second read ends the directory with false and leaves the already delivered two-entry
    // listing in place.
    EXPECT_FALSE(sftp.ReadDirectorySync(dir));
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].Name, "file.bin");
    EXPECT_EQ(listing[0].LongName, "");
    EXPECT_EQ(listing[0].Attributes.Size, 1234);
    EXPECT_TRUE(listing[1].Attributes.Directory());
  }
}

TEST_F(Engine, FilenameCharsetAtVersion6SendsTranslationControl) {
  // Cleared before Attach and opening, so the non-UTF-8 charset the server announces is kept
  // rather than overridden.
  Sftp.UseUTF8 = false;
  Attach();
  Server.OpenChannel();
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) Server.ReplyVersion(6, {{"filename-charset", "ISO-8859-1"}});
    else Server.ReplyStatus(p.Id, 0, "");
  };
  // Inside OpenSync, right after VERSION, the client sends filename-translation-control with a 00
  // byte. The open still succeeds with last sync error 0.
  Sftp.OpenSync();
  ASSERT_EQ(Server.Received.size(), 2u);
  EXPECT_EQ(Server.Received[1].Type, SftpPacket::Extended);
  EXPECT_EQ(Server.Received[1].Body, Cat({Str("filename-translation-control"), Hex("00")}));
  EXPECT_EQ(Sftp.ExtendedProperties().FFilenameCharset, "ISO-8859-1");
  EXPECT_TRUE(Sftp.Active());
  EXPECT_EQ(Sftp.LastSyncError(), 0);
}

TEST_F(Engine, VersionSelectThroughHandler) {
  TKvSftpVersions offered;
  // The handler receives the versions parsed from the "versions" extension and picks one through
  // its reference parameter.
  Sftp.OnVersionSelect = [&](TKvSftpVersions server, TKvSftpVersion& v) {
    offered = server;
    v = V::kvSFTP4;
  };
  Attach();
  Server.OpenChannel();
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) Server.ReplyVersion(3, {{"versions", "3,4,x,6"}});
    else Server.ReplyStatus(p.Id, 0, "");
  };
  Sftp.OpenSync();
  // The unparsable "x" entry is skipped; 3, 4 and 6 remain.
  EXPECT_EQ(offered, (TKvSftpVersions{V::kvSFTP3, V::kvSFTP4, V::kvSFTP6}));
  ASSERT_EQ(Server.Received.size(), 2u);
  // The choice goes out as version-select with the version as a decimal string, and the engine
  // then works at version 4.
  EXPECT_EQ(Server.Received[1].Body, Cat({Str("version-select"), Str("4")}));
  EXPECT_EQ(Sftp.Version(), V::kvSFTP4);
  EXPECT_EQ(Sftp.SFTPVersion(), 4u);
}

TEST_F(Engine, AsynchronousModeReportsThroughEvents) {
  Attach(false);
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) Server.ReplyVersion(3, {});
    else Server.ReplyStatus(p.Id, 2, "No such file");
  };
  // In asynchronous mode the engine sends INIT on its own when the channel opens; nothing is
  // delivered until the server is pumped.
  Server.OpenChannel();  // the engine starts the protocol itself
  EXPECT_EQ(Opened, 0);
  while (Server.Pump()) {
  }
  EXPECT_EQ(Opened, 1);
  // An asynchronous call returns true once the request is queued; a status error arrives only
  // through OnError after pumping.
  EXPECT_TRUE(Sftp.RemoveFile("/nothing"));
  EXPECT_TRUE(Errors.empty());
  while (Server.Pump()) {
  }
  EXPECT_EQ(Errors, (std::vector<std::pair<int, std::string>>{{2, "No such file"}}));
  // Synchronous calls are refused while SynchronousMode is off.
  EXPECT_THROW(Sftp.RemoveFileSync("/x"), ECvSFTPError);
  try {
    Sftp.OpenSync();
  } catch (const ECvSFTPError& e) {
    // The mode refusal carries code -1.
    EXPECT_EQ(e.ErrorCode, -1);
    EXPECT_STREQ(e.what(), "SFTP Client is not in synchronous mode");
  }
}

// Before any channel exists, the synchronous form throws code 6, the asynchronous form returns
// false and reports 6 through OnError, and nothing reaches the server.
TEST_F(Engine, NotConnectedAndUnsupportedExtension) {
  Attach();
  try {
    Sftp.RemoveFileSync("/x");
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 6);
    EXPECT_STREQ(e.what(), "SFTP component not connected");
  }
  EXPECT_FALSE(Sftp.RemoveFile("/x"));
  EXPECT_EQ(Errors.back().first, 6);
  EXPECT_TRUE(Server.Received.empty());

  TSftpScriptedServer server;
  TCvSftpClient sftp;
  sftp.SynchronousMode = true;
  sftp.SetChannel(&server);
  server.OpenChannel();
  // Negotiates version 2 so the extension command below is refused.
  server.OnRequest = [&](const TSftpWirePacket&) { server.ReplyVersion(2, {}); };
  sftp.OpenSync();
  try {
    // At version 2 the extended request is refused with code 8.
    sftp.ExtensionCmdSync("statvfs@openssh.com", Str("/"));
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 8);
    EXPECT_STREQ(e.what(), "Unsupported operation");
  }
  TKvBytes h{'h'};
  EXPECT_FALSE(sftp.TextSeek(h, 1));
  EXPECT_EQ(sftp.LastSyncError(), 104);
}

TEST_F(Engine, ExtendedRepliesAndTextSeek) {
  OpenAt(6);
  std::string reply;
  // Receives the raw bytes that follow the request id in EXTENDED_REPLY.
  Sftp.OnExtendedReply = [&](const std::uint8_t* d, std::size_t n) {
    reply.assign(reinterpret_cast<const char*>(d), n);
  };
  Server.OnRequest = [&](const TSftpWirePacket& p) { Server.ReplyExtended(p.Id, "\x01\x02"); };
  Sftp.ExtensionCmdSync("home-directory", Str("me"));
  EXPECT_EQ(reply, "\x01\x02");
  EXPECT_EQ(Last().Body, Cat({Str("home-directory"), Str("me")}));
  TKvBytes plain{'p'};
  EXPECT_FALSE(Sftp.TextSeek(plain, 3));
  EXPECT_EQ(Errors.back(), (std::pair<int, std::string>{105, "The supplied handle is not a text file handle"}));
}

// The default buffer is 131072. Values below 65536 are ignored, 65536 is accepted, and changes
// made while the connection is active are ignored.
TEST_F(Engine, StatusWithoutMessageAndBufferSizeRules) {
  EXPECT_EQ(Sftp.SftpBufferSize(), 131072);
  Sftp.SetSftpBufferSize(65535);
  EXPECT_EQ(Sftp.SftpBufferSize(), 131072);
  Sftp.SetSftpBufferSize(65536);
  EXPECT_EQ(Sftp.SftpBufferSize(), 65536);
  OpenAt(3);
  Sftp.SetSftpBufferSize(200000);  // ignored while active
  EXPECT_EQ(Sftp.SftpBufferSize(), 65536);
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    // The STATUS carries only the id and code 4, with no message or language tag; the exception
    // text is then empty and the connection stays open.
    Server.Queue(TSftpPacketBuilder().U32(p.Id).U32(4).Frame(SftpPacket::Status));
  };
  try {
    Sftp.RemoveFileSync("x");
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 4);
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_TRUE(Sftp.Active());
}

TEST_F(Engine, ReassemblesRepliesDeliveredByteByByte) {
  // Every reply is delivered one byte at a time, so the engine must reassemble frames across
  // reads.
  Server.ChunkSize = 1;
  OpenAt(6, ProftpdVersionExtensions(6));
  EXPECT_EQ(Sftp.Version(), V::kvSFTP6);
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    Server.ReplyStatus(999, 0, "stray");                              // unmatched STATUS: ignored
    Server.Queue(TSftpPacketBuilder().U32(p.Id).Raw("x").Frame(77));  // unknown type: dropped
    Server.ReplyHandle(p.Id, "hh");
  };
  // Despite the unmatched STATUS and the frame of unknown type 77 arriving first, the HANDLE is
  // matched to its request, and neither extra frame raises any success or error event.
  EXPECT_EQ(Sftp.OpenDirectorySync("/"), (TKvBytes{'h', 'h'}));
  EXPECT_TRUE(Successes.empty());
  EXPECT_TRUE(Errors.empty());
}

struct BadReply {
  const char* what;
  std::string hex;
};

// Each reply is fed right after a request is outstanding with id 1.
TEST_F(Engine, MalformedRepliesCloseWithInvalidPacket) {
  const BadReply cases[] = {
      {"length 0", "00000000"},
      {"length 8388352", "007FFF00"},
      {"top bit", "80000010"},
      {"status cut", "00000006 65 00000001 00"},
      {"status message past end", "00000011 65 00000001 00000000 00000010 41424344"},
      {"handle longer than bound", "0000000A 66 00000001 00008001 4142"},
      {"handle of unknown id", "0000000B 66 00000063 00000002 6868"},
      {"data past end", "0000000D 67 00000001 00000010 41424344"},
      {"name count past end", "0000000D 68 00000001 00FFFFFF 00000000"},
      {"attrs cut", "00000007 69 00000001 0000"},
      {"version after open", "00000005 02 00000003"},
  };
  // A fresh pair per case, so the close from one case cannot affect the next.
  for (const auto& c : cases) {
    TSftpScriptedServer server;
    TCvSftpClient sftp;
    std::vector<std::pair<int, std::string>> errors;
    int closed = 0;
    sftp.SynchronousMode = true;
    sftp.OnError = [&](int code, const std::string& m) { errors.emplace_back(code, m); };
    sftp.OnCloseConnection = [&] { ++closed; };
    sftp.SetChannel(&server);
    server.OpenChannel();
    server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) server.ReplyVersion(3, {});
      else server.Queue(Hex(c.hex));
    };
    sftp.OpenSync();
    try {
      sftp.RequestAttributesSync("/x", true);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ECvSFTPError& e) {
      EXPECT_EQ(e.ErrorCode, 101) << c.what;
      EXPECT_STREQ(e.what(), "Invalid Packet") << c.what;
    }
    // Every malformed reply ends the same way: one error 101, one close event, an inactive client
    // and a client-side close of the channel.
    EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{101, "Invalid Packet"}})) << c.what;
    EXPECT_EQ(closed, 1) << c.what;
    EXPECT_FALSE(sftp.Active()) << c.what;
    EXPECT_TRUE(server.ClosedByClient()) << c.what;
  }
}

TEST_F(Engine, LengthAndStringBoundsAcceptTheirLimits) {
  OpenAt(3);
  // A frame of 8388351 bytes is legal: the engine waits for the rest instead of failing.
  Server.Feed(Hex("007FFEFF 65"));
  // Only the length and type have arrived; the engine keeps waiting without error.
  EXPECT_TRUE(Sftp.Active());
  EXPECT_TRUE(Errors.empty());

  // Reopens the fixture's client at version 3 against the same server for the second bound.
  OpenAt(3);
  std::string big(32768, 'n');
  // A 32768-byte status message is accepted and passed whole into the exception text.
  Server.OnRequest = [&](const TSftpWirePacket& p) { Server.ReplyStatus(p.Id, 4, big); };
  try {
    Sftp.RemoveFileSync("x");
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 4);
    EXPECT_EQ(std::string(e.what()).size(), 32768u);
  }
  EXPECT_TRUE(Sftp.Active());
}

TEST_F(Engine, ExtendedReplyWithUnknownIdRaisesInvalidRequestId) {
  OpenAt(4);
  try {
    // The exception comes straight out of Feed, because the reply is dispatched while being fed.
    Server.Feed(TSftpPacketBuilder().U32(42).Raw("zz").Frame(SftpPacket::ExtendedReply));
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_STREQ(e.what(), "Invalid request id");
  }
  // Unlike malformed frames, an unknown EXTENDED_REPLY id leaves the connection open.
  EXPECT_TRUE(Sftp.Active());
}

TEST_F(Engine, ChannelFailuresEndTheConnection) {
  OpenAt(3);
  // The server closes its end instead of answering, so the waiting sync call fails with 103 and
  // one close event is raised.
  Server.OnRequest = [&](const TSftpWirePacket&) { Server.PeerClose(); };
  try {
    Sftp.RequestAttributesSync("/x", true);
    ADD_FAILURE();
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 103);
  }
  EXPECT_EQ(Closed, 1);

  TSftpScriptedServer s2;
  TCvSftpClient c2;
  std::vector<int> errors;
  c2.SynchronousMode = true;
  c2.OnError = [&](int code, const std::string&) { errors.push_back(code); };
  c2.SetChannel(&s2);
  s2.OpenChannel();
  s2.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) s2.ReplyVersion(3, {});
  };
  c2.OpenSync();
  // A channel error reported through the event interface gives error 102, "Tunnel Error", and ends
  // the connection.
  c2.Events().ChannelError(1);
  EXPECT_EQ(errors, std::vector<int>{102});
  EXPECT_EQ(c2.LastSyncComment(), "Tunnel Error");
  EXPECT_FALSE(c2.Active());

  TSftpScriptedServer s3;
  TCvSftpClient c3;
  errors.clear();
  c3.SynchronousMode = true;
  c3.OnError = [&](int code, const std::string&) { errors.push_back(code); };
  c3.SetChannel(&s3);
  s3.OpenChannel();
  // The tunnel closes while REMOVE DIR is outstanding, so the pending call ends without an error.
  s3.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) s3.ReplyVersion(3, {});
    else c3.Events().ChannelTunnelClosed();
  };
  c3.OpenSync();
  EXPECT_NO_THROW(c3.RemoveDirectorySync("/d"));  // closed without error: the call ends with 0
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(c3.Active());
}

TEST_F(Engine, WriteSendsDataAsASecondBlock) {
  OpenAt(3);
  const std::string data = "payload";
  std::size_t before = Server.SendCalls();
  // Nothing answers the WRITE, because OpenAt cleared OnRequest, so the request stays outstanding.
  auto id = Sftp.SendWriteRequest(TKvBytes{'h'}, 5, reinterpret_cast<const std::uint8_t*>(data.data()), 7);
  ASSERT_TRUE(id);
  // The header and the data go out in two separate Send calls.
  EXPECT_EQ(Server.SendCalls(), before + 2);
  EXPECT_EQ(Last().Type, SftpPacket::Write);
  // The handle, the 64-bit offset 5 and then the data as a length-prefixed string, byte-identical
  // to Str("payload").
  EXPECT_EQ(Last().Body, Cat({Str("h"), Hex("0000000000000005"), Str("payload")}));
  // The unanswered WRITE is the only outstanding request.
  EXPECT_EQ(Sftp.OutstandingRequestCount(), 1u);
}
