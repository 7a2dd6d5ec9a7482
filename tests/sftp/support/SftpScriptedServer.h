#pragma once
// An in-process scripted SFTP server for protocol transcripts: it records every request the
// engine sends and answers through a per-test script. Replies are queued and delivered when the
// engine pumps, as a real channel would. Includes builders for the packets a ProFTPD mod_sftp
// server sends at versions 4 to 6.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sftp/CvSftpChannel.h"
#include "sftp/CvSftpTypes.h"

struct TSftpWirePacket {
  std::uint8_t Type = 0;  // packet type
  std::uint32_t Id = 0;   // request id (INIT: the version)
  TKvBytes Body;          // bytes after the id (INIT: empty)
  TKvBytes Frame;         // the whole frame, length included
};

// Builds packet bodies in wire order.
class TSftpPacketBuilder {
public:
  TSftpPacketBuilder& U8(std::uint8_t v) {
    W().Byte(v);
    return *this;
  }
  TSftpPacketBuilder& U32(std::uint32_t v) {
    W().UInt32(v);
    return *this;
  }
  TSftpPacketBuilder& U64(std::uint64_t v) {
    W().UInt64(v);
    return *this;
  }
  TSftpPacketBuilder& Str(const std::string& s) {
    W().String(s);
    return *this;
  }
  TSftpPacketBuilder& Bytes(const TKvBytes& b) {
    W().Raw(b.data(), b.size());
    return *this;
  }
  TSftpPacketBuilder& Raw(const std::string& s) {
    W().Raw(s.data(), s.size());
    return *this;
  }
  const TKvBytes& Data() const { return FData; }
  // uint32 length, byte type, the body.
  TKvBytes Frame(std::uint8_t type) const;

private:
  TCvSftpWriter W() { return TCvSftpWriter(FData); }
  TKvBytes FData;
};

class TSftpScriptedServer : public TCvSftpChannel {
public:
  // Answers one request; use the Reply... helpers. Unset: requests stay unanswered.
  std::function<void(const TSftpWirePacket&)> OnRequest;
  std::vector<TSftpWirePacket> Received;  // every request, in order
  std::string SoftwareName;               // reported as the server's software name
  std::size_t ChunkSize = 0;              // deliver replies in pieces of this size (0 = whole)

  void SetEvents(TCvSftpChannelEvents* events) override { FEvents = events; }
  bool IsOpen() const override { return FOpen; }
  void Send(const std::uint8_t* data, std::size_t size) override;
  void Close() override {
    FOpen = false;
    FClosedByClient = true;
  }
  bool Pump() override;
  std::string ServerSoftwareName() const override { return SoftwareName; }

  void OpenChannel();                 // the transport reports the channel open
  void PeerClose();                   // the server closes the channel
  void Queue(const TKvBytes& bytes);  // delivered at the next pump
  void Feed(const TKvBytes& bytes);   // delivered now
  bool ClosedByClient() const { return FClosedByClient; }
  std::size_t SendCalls() const { return FSendCalls; }

  // Reply helpers (queued).
  void ReplyVersion(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& extensions);
  void ReplyStatus(std::uint32_t id, std::uint32_t code, const std::string& message,
                   const std::string& language = "en");
  void ReplyHandle(std::uint32_t id, const std::string& handle);
  void ReplyData(std::uint32_t id, const std::string& data);
  void ReplyAttrs(std::uint32_t id, const TKvBytes& attrs);
  // names: (filename, longname, attrs); longname is written only at version 3 and below.
  void ReplyName(std::uint32_t id, int version,
                 const std::vector<std::tuple<std::string, std::string, TKvBytes>>& names);
  void ReplyExtended(std::uint32_t id, const std::string& data);

private:
  TCvSftpChannelEvents* FEvents = nullptr;  // the attached engine
  bool FOpen = false;                       // channel open
  bool FClosedByClient = false;             // the engine closed it
  TKvBytes FFromClient;                     // partial request frames
  std::deque<std::uint8_t> FToClient;       // queued reply bytes
  std::size_t FSendCalls = 0;               // Send() calls seen
};

// The extensions ProFTPD's mod_sftp announces with VERSION 6: "newline", "supported2",
// "versions", "vendor-id" (plus OpenSSH-style names it also lists).
std::vector<std::pair<std::string, std::string>> ProftpdVersionExtensions(int version);
