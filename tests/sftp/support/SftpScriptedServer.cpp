/*
 * Plays the server side of an SFTP channel inside the test process. Send collects the engine's
 * bytes, cuts them into length-prefixed frames, records each frame in Received and passes it to
 * OnRequest. The Reply helpers build answers with TSftpPacketBuilder and append them to FToClient.
 * Pump then delivers that queue to the attached events, in ChunkSize pieces. Feed skips the queue,
 * and OpenChannel and PeerClose report the channel's open and close. Nothing is delivered until
 * SetEvents has attached an engine.
 */
#include "support/SftpScriptedServer.h"

TKvBytes TSftpPacketBuilder::Frame(std::uint8_t type) const {
  TKvBytes out;
  TCvSftpWriter w(out);
  // The length counts the type byte plus the body: a 12-byte body gives length 13 and a 17-byte
  // frame.
  w.UInt32(static_cast<std::uint32_t>(FData.size() + 1));
  w.Byte(type);
  w.Raw(FData.data(), FData.size());
  return out;
}

void TSftpScriptedServer::OpenChannel() {
  FOpen = true;
  if (FEvents) FEvents->ChannelOpened();
}

void TSftpScriptedServer::PeerClose() {
  FOpen = false;
  if (FEvents) FEvents->ChannelClosed();
}

void TSftpScriptedServer::Send(const std::uint8_t* data, std::size_t size) {
  ++FSendCalls;
  FFromClient.insert(FFromClient.end(), data, data + size);
  // The length prefix is big-endian; the loop takes several frames from one Send and keeps an
  // incomplete tail for the next Send.
  while (FFromClient.size() >= 4) {
    std::uint32_t len = (std::uint32_t(FFromClient[0]) << 24) | (std::uint32_t(FFromClient[1]) << 16) |
                        (std::uint32_t(FFromClient[2]) << 8) | FFromClient[3];
    // The sum is formed in size_t, so a length near the uint32 maximum cannot wrap around.
    if (FFromClient.size() < 4 + static_cast<std::size_t>(len)) break;
    TSftpWirePacket p;
    p.Frame.assign(FFromClient.begin(), FFromClient.begin() + 4 + len);
    FFromClient.erase(FFromClient.begin(), FFromClient.begin() + 4 + len);
    // Byte 4 is the type, so the reader starts at byte 5; for INIT the uint32 it reads is the
    // version.
    p.Type = p.Frame[4];
    TCvSftpReader r(p.Frame.data() + 5, p.Frame.size() - 5);
    p.Id = r.UInt32();
    // An INIT keeps an empty Body even when bytes follow its version.
    if (p.Type != SftpPacket::Init) p.Body.assign(r.Current(), r.Current() + r.Remaining());
    Received.push_back(p);
    // A reply made inside OnRequest is only queued; the engine sees it at a later Pump, not during
    // its own Send.
    if (OnRequest) OnRequest(Received.back());
  }
}

bool TSftpScriptedServer::Pump() {
  // False tells the caller's loop that nothing was delivered.
  if (FToClient.empty() || !FEvents) return false;
  // With ChunkSize 1000 and 2500 queued bytes, three pumps deliver 1000, 1000 and 500; ChunkSize 0
  // delivers everything at once.
  std::size_t n = ChunkSize ? std::min(ChunkSize, FToClient.size()) : FToClient.size();
  // The bytes are copied out because a deque's storage is not contiguous.
  TKvBytes chunk(FToClient.begin(), FToClient.begin() + static_cast<std::ptrdiff_t>(n));
  FToClient.erase(FToClient.begin(), FToClient.begin() + static_cast<std::ptrdiff_t>(n));
  // The chunk leaves the queue before the callback, so replies to requests the engine sends from
  // inside ChannelData queue behind the bytes still waiting.
  FEvents->ChannelData(chunk.data(), chunk.size());
  return true;
}

void TSftpScriptedServer::Queue(const TKvBytes& bytes) {
  FToClient.insert(FToClient.end(), bytes.begin(), bytes.end());
}

void TSftpScriptedServer::Feed(const TKvBytes& bytes) {
  // Without attached events the bytes are dropped.
  if (FEvents) FEvents->ChannelData(bytes.data(), bytes.size());
}

void TSftpScriptedServer::ReplyVersion(std::uint32_t version,
                                       const std::vector<std::pair<std::string, std::string>>& extensions) {
  TSftpPacketBuilder b;
  b.U32(version);
  // Each extension is written as two length-prefixed strings, name then data.
  for (const auto& [name, data] : extensions) b.Str(name).Str(data);
  Queue(b.Frame(SftpPacket::Version));
}

void TSftpScriptedServer::ReplyStatus(std::uint32_t id, std::uint32_t code, const std::string& message,
                                      const std::string& language) {
  Queue(TSftpPacketBuilder().U32(id).U32(code).Str(message).Str(language).Frame(SftpPacket::Status));
}

void TSftpScriptedServer::ReplyHandle(std::uint32_t id, const std::string& handle) {
  Queue(TSftpPacketBuilder().U32(id).Str(handle).Frame(SftpPacket::Handle));
}

void TSftpScriptedServer::ReplyData(std::uint32_t id, const std::string& data) {
  Queue(TSftpPacketBuilder().U32(id).Str(data).Frame(SftpPacket::Data));
}

// The attrs bytes must already be encoded; they are appended without a length prefix.
void TSftpScriptedServer::ReplyAttrs(std::uint32_t id, const TKvBytes& attrs) {
  Queue(TSftpPacketBuilder().U32(id).Bytes(attrs).Frame(SftpPacket::Attrs));
}

void TSftpScriptedServer::ReplyName(std::uint32_t id, int version,
                                    const std::vector<std::tuple<std::string, std::string, TKvBytes>>& names) {
  TSftpPacketBuilder b;
  b.U32(id).U32(static_cast<std::uint32_t>(names.size()));
  for (const auto& [name, longName, attrs] : names) {
    b.Str(name);
    // From version 4 on, each entry is only filename and attrs.
    if (version <= 3) b.Str(longName);
    b.Bytes(attrs);
  }
  Queue(b.Frame(SftpPacket::Name));
}

void TSftpScriptedServer::ReplyExtended(std::uint32_t id, const std::string& data) {
  // Unlike ReplyData, the data is appended raw with no length prefix.
  Queue(TSftpPacketBuilder().U32(id).Raw(data).Frame(SftpPacket::ExtendedReply));
}

// Always starts with "newline" and ends with "versions" and "vendor-id". Version 6 and above
// inserts "supported2", version 5 inserts "supported", and lower versions get neither.
std::vector<std::pair<std::string, std::string>> ProftpdVersionExtensions(int version) {
  std::vector<std::pair<std::string, std::string>> ext;
  ext.emplace_back("newline", "\n");
  if (version >= 6) {
    // supported2: attribute mask, attribute bits, open flags, access mask, max read size,
    // open-block vector, block vector, no attribute extensions, then extension names.
    TSftpPacketBuilder s;
    s.U32(0x0000FDFD).U32(0x000007FF).U32(0x0000007F).U32(0x0000003F).U32(0);
    s.Raw(std::string("\x00\x01\x00\x01", 4)).U32(0);
    const char* names[] = {"check-file",          "copy-file",         "space-available",
                           "vendor-id",           "version-select",    "posix-rename@openssh.com",
                           "statvfs@openssh.com", "fsync@openssh.com", "hardlink@openssh.com"};
    // The count of extension names precedes the names themselves.
    s.U32(static_cast<std::uint32_t>(std::size(names)));
    for (const char* n : names) s.Str(n);
    ext.emplace_back("supported2", std::string(s.Data().begin(), s.Data().end()));
  } else if (version == 5) {
    TSftpPacketBuilder s;
    s.U32(0x000003FD).U32(0x000007FF).U32(0x0000007F).U32(0x0000003F).U32(0);
    s.Str("check-file").Str("copy-file");
    ext.emplace_back("supported", std::string(s.Data().begin(), s.Data().end()));
  }
  ext.emplace_back("versions", "2,3,4,5,6");
  TSftpPacketBuilder v;
  // The vendor-id data is three strings followed by a uint64.
  v.Str("ProFTPD Project").Str("mod_sftp").Str("1.0.1").U64(1);
  ext.emplace_back("vendor-id", std::string(v.Data().begin(), v.Data().end()));
  return ext;
}
