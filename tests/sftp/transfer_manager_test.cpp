// Pipelined Read/Write of the engine: byte-identical transfers against OpenSSH's sftp-server over
// pipes, and transcripts against a scripted server for batching, short reads, EOF, errors and
// cancellation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sftp/CvSftpTransferManager.h"
#include "support/SftpTestSupport.h"
#include "support/SftpScriptedServer.h"

namespace fs = std::filesystem;

namespace {

const std::uint8_t* U8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

class PipeTransfer : public TSftpPipeEngineTest {};

}  // namespace

// Sizes around the block sizes of both directions (8192 down, 131072 up for OpenSSH).
class PipeTransferSizes : public PipeTransfer, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PipeTransferSizes, WriteThenReadIsByteIdentical) {
  const std::size_t n = GetParam();
  // The seed follows the size, so each parameter writes different content.
  const std::string content = RandomBytes(n, static_cast<unsigned>(n) + 7);
  TKvBytes h = Sftp.OpenFileSync(P("f.bin"), {fmWrite, fmCreate, fmTruncate});
  // The size fits the int32 length, since the largest case is 8 MiB.
  Sftp.WriteSync(h, 0, U8(content), static_cast<std::int32_t>(n));
  Sftp.CloseHandleSync(h);
  // The result is read straight from the served folder, not through the server.
  ASSERT_EQ(Slurp(Dir / "f.bin"), content);

  // Into caller memory.
  h = Sftp.OpenFileSync(P("f.bin"), {fmRead});
  std::string back(n, '\0');
  // ReadSync returns the number of bytes it read, here the whole file.
  EXPECT_EQ(Sftp.ReadSync(h, 0, reinterpret_cast<std::uint8_t*>(back.data()), static_cast<std::int32_t>(n)),
            static_cast<std::int32_t>(n));
  EXPECT_EQ(back, content);
  // Streamed through OnData, asking for more than there is: EOF ends it without error.
  std::string streamed;
  Sftp.OnData = [&](const std::uint8_t* d, std::size_t k) { streamed.append(reinterpret_cast<const char*>(d), k); };
  // With a null buffer the data arrives only through OnData; asking for 20000 bytes more still
  // returns n, because EOF ends the read early.
  EXPECT_EQ(Sftp.ReadSync(h, 0, nullptr, static_cast<std::int32_t>(n + 20000)), static_cast<std::int32_t>(n));
  EXPECT_EQ(streamed, content);
  Sftp.CloseHandleSync(h);
}

// Covers empty and one byte, just below, at and above 8192, three download blocks, at and above
// 131072, two upload blocks, and 8 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, PipeTransferSizes,
                         ::testing::Values(0u, 1u, 8191u, 8192u, 8193u, 3u * 8192u, 131072u, 131073u, 262144u,
                                           8u << 20));

TEST_F(PipeTransfer, ReadsAtAnOffsetAndReportsProgressUpToTheSize) {
  const std::string content = RandomBytes(100000, 3);
  // Written directly to disk, so the server serves a file it did not create.
  std::ofstream(Dir / "g.bin", std::ios::binary) << content;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  Sftp.OnProgress = [&](std::int64_t t, std::int64_t c, bool&) { progress.emplace_back(t, c); };
  TKvBytes h = Sftp.OpenFileSync(P("g.bin"), {fmRead});
  std::string back(50000, '\0');
  EXPECT_EQ(Sftp.ReadSync(h, 30000, reinterpret_cast<std::uint8_t*>(back.data()), 50000), 50000);
  EXPECT_EQ(back, content.substr(30000, 50000));
  ASSERT_FALSE(progress.empty());
  // Progress counts from the read's start, not from the file's start: the 50000 bytes read from
  // offset 30000 finish at (50000, 50000), not at the file size of 100000.
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{50000}, std::int64_t{50000}));
  // The current count never goes backwards between calls.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].second, progress[i].second);
  Sftp.CloseHandleSync(h);
}

TEST_F(PipeTransfer, ReadOfAMissingHandleRaisesTheServerStatus) {
  // A handle that was never opened; the server's failure status must surface as ECvSFTPError.
  TKvBytes bogus{'x', 'y'};
  std::uint8_t buf[16];
  try {
    Sftp.ReadSync(bogus, 0, buf, sizeof buf);
    FAIL() << "no error";
  } catch (const ECvSFTPError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    // The failure must be a real error status, not EOF, and the session stays usable afterwards.
    EXPECT_NE(e.ErrorCode, SSH_FX_EOF);
  }
  EXPECT_TRUE(Sftp.Active());
}

// --- scripted transcripts ------------------------------------------------------------------------

namespace {

class Scripted : public ::testing::Test {
protected:
  // Without a version argument the handshake reports version 3. The INIT handler is cleared after
  // OpenSync so each test installs its own OnRequest.
  void OpenAs(const std::string& software, std::uint32_t version = 3) {
    Server.SoftwareName = software;
    Sftp.SynchronousMode = true;
    Sftp.SetChannel(&Server);
    // Opened after SetChannel so that the engine receives ChannelOpened.
    Server.OpenChannel();
    Server.OnRequest = [&, version](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) Server.ReplyVersion(version, {});
    };
    Sftp.OpenSync();
    Server.OnRequest = nullptr;
  }
  // READ and WRITE bodies start with the handle string and a uint64 offset; for READ a uint32
  // length follows.
  static std::uint64_t Offset(const TSftpWirePacket& p) {  // READ/WRITE: string handle, offset
    TCvSftpReader r(p.Body.data(), p.Body.size());
    r.String();
    return r.UInt64();
  }
  static std::uint32_t Length(const TSftpWirePacket& p) {
    TCvSftpReader r(p.Body.data(), p.Body.size());
    r.String();
    r.UInt64();
    return r.UInt32();
  }
  // The file the scripted server serves to READs.
  void ServeFile(const std::string& content, std::size_t maxPerReply = SIZE_MAX) {
    // Offsets at or past the end get EOF; otherwise the reply is the smallest of the requested
    // length, the bytes left and maxPerReply. For a 20000-byte file with a cap of 3000, a READ at
    // 16384 for 8192 gets min(8192, 3616, 3000) = 3000 bytes.
    Server.OnRequest = [this, content, maxPerReply](const TSftpWirePacket& p) {
      if (p.Type != SftpPacket::Read) return;
      Reads.push_back(p);
      const std::uint64_t off = Offset(p);
      if (off >= content.size()) return Server.ReplyStatus(p.Id, SSH_FX_EOF, "End of file");
      const std::size_t n = std::min<std::size_t>({Length(p), content.size() - off, maxPerReply});
      Server.ReplyData(p.Id, content.substr(off, n));
    };
  }

  TSftpScriptedServer Server;
  TCvSftpClient Sftp;
  std::vector<TSftpWirePacket> Reads;
  // The scripted server never checks handles, so this one needs no OPEN.
  TKvBytes H{'h', '1'};
};

}  // namespace

// 1 MiB in 8192-byte blocks is 128 READs, sent as four batches of 32.
TEST_F(Scripted, Depth32Block8192SendsBatchesOf32) {
  OpenAs("OpenSSH_9.6");
  const std::string content = RandomBytes(1 << 20, 11);
  // Replies are held back until the engine pumps; count what was sent before each batch ends.
  std::vector<std::size_t> outstandingAtReply;
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    Reads.push_back(p);
    const std::uint64_t off = Offset(p);
    Server.ReplyData(p.Id, content.substr(off, Length(p)));
  };
  std::string back(content.size(), '\0');
  std::size_t sentWhenFirstReplyCame = 0;
  // Each progress call records how many READs the server had seen at that moment.
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) {
    if (sentWhenFirstReplyCame == 0) sentWhenFirstReplyCame = Reads.size();
    outstandingAtReply.push_back(Reads.size());
  };
  ASSERT_EQ(Sftp.ReadSync(H, 0, reinterpret_cast<std::uint8_t*>(back.data()), static_cast<std::int32_t>(back.size())),
            1 << 20);
  EXPECT_EQ(back, content);
  ASSERT_EQ(Reads.size(), 128u);
  EXPECT_EQ(sentWhenFirstReplyCame, 32u);
  // Reply k of a batch sees exactly the requests of batches up to its own.
  for (std::size_t k = 0; k < outstandingAtReply.size(); ++k)
    EXPECT_EQ(outstandingAtReply[k], (k / 32 + 1) * 32) << "reply " << k;
  for (std::size_t i = 0; i < Reads.size(); ++i) {
    EXPECT_EQ(Offset(Reads[i]), i * 8192);
    EXPECT_EQ(Length(Reads[i]), 8192u);
  }
}

TEST_F(Scripted, ShortDataIsReRequestedAtTheRightOffset) {
  OpenAs("OpenSSH_9.6");
  const std::string content = RandomBytes(20000, 5);
  ServeFile(content, 3000);
  std::string streamed;
  Sftp.OnData = [&](const std::uint8_t* d, std::size_t n) { streamed.append(reinterpret_cast<const char*>(d), n); };
  EXPECT_EQ(Sftp.ReadSync(H, 0, nullptr, 20000), 20000);
  EXPECT_EQ(streamed, content);
  // First batch 0, 8192, 16384; every later READ asks for the rest of an earlier one, starting
  // exactly where that one's 3000 bytes stopped.
  ASSERT_GE(Reads.size(), 6u);
  EXPECT_EQ(Offset(Reads[0]), 0u);
  EXPECT_EQ(Offset(Reads[1]), 8192u);
  EXPECT_EQ(Offset(Reads[2]), 16384u);
  EXPECT_EQ(Offset(Reads[3]), 3000u);
  EXPECT_EQ(Length(Reads[3]), 8192u - 3000u);
  // Each re-request must continue some earlier READ 3000 bytes further on and end where that one
  // ended: after READ 3000 for 5192 comes READ 6000 for 2192.
  for (std::size_t i = 3; i < Reads.size(); ++i) {
    bool rest = false;
    for (std::size_t j = 0; j < i; ++j)
      rest = rest || (Offset(Reads[j]) + 3000 == Offset(Reads[i]) &&
                      Offset(Reads[j]) + Length(Reads[j]) == Offset(Reads[i]) + Length(Reads[i]));
    EXPECT_TRUE(rest) << "READ " << i << " at " << Offset(Reads[i]);
  }
}

TEST_F(Scripted, OutOfOrderDataIsStreamedInOrder) {
  OpenAs("OpenSSH_9.6");
  const std::string content = RandomBytes(4 * 8192, 9);
  // Answer each batch in reverse order once all of it has arrived.
  std::vector<TSftpWirePacket> pending;
  // The engine must order data by offset, not by the order replies arrive.
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    pending.push_back(p);
    if (pending.size() < 4) return;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      Server.ReplyData(it->Id, content.substr(Offset(*it), Length(*it)));
    pending.clear();
  };
  std::string streamed;
  Sftp.OnData = [&](const std::uint8_t* d, std::size_t n) { streamed.append(reinterpret_cast<const char*>(d), n); };
  EXPECT_EQ(Sftp.ReadSync(H, 0, nullptr, static_cast<std::int32_t>(content.size())),
            static_cast<std::int32_t>(content.size()));
  EXPECT_EQ(streamed, content);
}

TEST_F(Scripted, EofMidwayReturnsTheBytesBeforeIt) {
  OpenAs("OpenSSH_9.6");
  const std::string content = RandomBytes(10000, 2);
  ServeFile(content);
  std::string back(40000, '\0');
  // The block at 8192 gets 1808 bytes, and the READ at 10000 gets EOF; the total is 10000 with no
  // error recorded.
  EXPECT_EQ(Sftp.ReadSync(H, 0, reinterpret_cast<std::uint8_t*>(back.data()), 40000), 10000);
  EXPECT_EQ(back.substr(0, 10000), content);
  EXPECT_EQ(Sftp.LastSyncError(), 0);
}

TEST_F(Scripted, ErrorStatusFailsTheReadEvenAfterSomeData) {
  OpenAs("OpenSSH_9.6");
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    // Status 4 answers only the second block; every other block gets full data.
    if (Offset(p) == 8192) Server.ReplyStatus(p.Id, 4, "Failure here");
    else Server.ReplyData(p.Id, std::string(Length(p), 'a'));
  };
  std::string streamed;
  Sftp.OnData = [&](const std::uint8_t* d, std::size_t n) { streamed.append(reinterpret_cast<const char*>(d), n); };
  try {
    Sftp.ReadSync(H, 0, nullptr, 4 * 8192);
    FAIL() << "no error";
  } catch (const ECvSFTPError& e) {
    // The status code and message of the failed reply become the exception's code and text.
    EXPECT_EQ(e.ErrorCode, 4);
    EXPECT_STREQ(e.what(), "Failure here");
  }
  // Only what precedes the failed block reaches the consumer.
  EXPECT_EQ(streamed, std::string(8192, 'a'));
  // A failed status ends the read but not the session.
  EXPECT_TRUE(Sftp.Active());
}

TEST_F(Scripted, CancelFromProgressEndsWith106) {
  OpenAs("OpenSSH_9.6");
  ServeFile(RandomBytes(1 << 20, 1));
  int calls = 0;
  // cancel is set on exactly the third progress call, while the first batch of 32 is still being
  // answered.
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool& cancel) { cancel = ++calls == 3; };
  std::string back(1 << 20, '\0');
  try {
    Sftp.ReadSync(H, 0, reinterpret_cast<std::uint8_t*>(back.data()), 1 << 20);
    FAIL() << "no error";
  } catch (const ECvSFTPError& e) {
    // Cancelling surfaces as error 106 with a fixed message.
    EXPECT_EQ(e.ErrorCode, 106);
    EXPECT_STREQ(e.what(), "Synchronous operation has been cancelled");
  }
  EXPECT_EQ(Reads.size(), 32u);  // the batch in flight, nothing after it
}

TEST_F(Scripted, UploadToOpenSshWritesOne131072BlockAtATime) {
  OpenAs("OpenSSH_9.6");
  std::vector<TSftpWirePacket> writes;
  std::size_t maxOutstanding = 0, outstanding = 0;
  // Each WRITE raises the outstanding count and each OK status lowers it through OnSuccess, so
  // maxOutstanding shows the pipeline depth the engine used.
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Write) return;
    writes.push_back(p);
    maxOutstanding = std::max(maxOutstanding, ++outstanding);
    Server.ReplyStatus(p.Id, 0, "OK");
  };
  Sftp.OnSuccess = [&](const std::string&) { --outstanding; };
  const std::string data = RandomBytes(300000, 4);
  Sftp.WriteSync(H, 1000, U8(data), static_cast<std::int32_t>(data.size()));
  // 300000 bytes split into 131072, 131072 and 37856; the last WRITE starts at 1000 + 262144.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(maxOutstanding, 1u);
  EXPECT_EQ(Offset(writes[0]), 1000u);
  EXPECT_EQ(Length(writes[0]), 131072u);
  EXPECT_EQ(Offset(writes[2]), 1000u + 262144u);
  EXPECT_EQ(Length(writes[2]), 300000u - 262144u);
}

TEST_F(Scripted, WriteFailureRaisesTheServerStatus) {
  // The server name matches no row of the flavour table; the failure at offset 32768 relies on
  // 32768-byte upload blocks.
  OpenAs("SomeServer_1.0");
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Write)
      Server.ReplyStatus(p.Id, Offset(p) == 32768 ? 3 : 0, Offset(p) == 32768 ? "Denied" : "OK");
  };
  const std::string data(100000, 'z');
  try {
    Sftp.WriteSync(H, 0, U8(data), static_cast<std::int32_t>(data.size()));
    FAIL() << "no error";
  } catch (const ECvSFTPError& e) {
    EXPECT_EQ(e.ErrorCode, 3);
    EXPECT_STREQ(e.what(), "Denied");
  }
}

// Software is the server name given to OpenAs; the other fields are the expected block size and
// depth per direction.
struct FlavourCase {
  const char* Software;
  std::int32_t DownBlock, DownDepth, UpBlock, UpDepth;
};

class Flavours : public Scripted, public ::testing::WithParamInterface<FlavourCase> {};

TEST_P(Flavours, BlockSizeAndDepthFollowTheServer) {
  const auto& c = GetParam();
  OpenAs(c.Software);
  std::int32_t b = 0, d = 0;
  Sftp.TransferParameters(tdDownload, false, b, d);
  EXPECT_EQ(std::make_pair(b, d), std::make_pair(c.DownBlock, c.DownDepth));
  Sftp.TransferParameters(tdUpload, false, b, d);
  EXPECT_EQ(std::make_pair(b, d), std::make_pair(c.UpBlock, c.UpDepth));
  // Whatever the server name, upload with the flag set gives block 16384 and depth 1.
  Sftp.TransferParameters(tdUpload, true, b, d);
  EXPECT_EQ(std::make_pair(b, d), std::make_pair(16384, 1));
}

// Each row pairs a server software name with its expected download and upload block sizes and
// depths.
INSTANTIATE_TEST_SUITE_P(Table, Flavours,
                         ::testing::Values(FlavourCase{"OpenSSH_9.6", 8192, 32, 131072, 1},
                                           FlavourCase{"WinSSHD", 16384, 4, 131072, 1},
                                           FlavourCase{"WS_FTP-SSH_7.1", 16384, 1, 32768, 8},
                                           FlavourCase{"SSHD", 16384, 1, 32768, 1},
                                           FlavourCase{"1.0 sshlibSrSshServer", 16384, 1, 32768, 1},
                                           FlavourCase{"mod_sftp/0.9.9", 16384, 1, 6144, 1},
                                           FlavourCase{"OpenSSH_6.2p2+sftpfilecontrol-v1.3", 16384, 1, 16384, 1},
                                           FlavourCase{"3.2.9 F-Secure SSH", 8192, 32, 32768, 1},
                                           FlavourCase{"mod_sftp", 8192, 32, 32768, 8}));

TEST_F(Scripted, WithoutAutoAdjustmentTheSettingsApply) {
  OpenAs("OpenSSH_9.6");
  Sftp.AutoAdjustTransferBlock = false;
  Sftp.DownloadBlockSize = 1000;
  // As the checks below show, an upload size of 0 falls back to 32768 while the download size of
  // 1000 is kept.
  Sftp.UploadBlockSize = 0;
  Sftp.SetPipelineLength(0);  // ignored
  Sftp.SetPipelineLength(3);
  std::int32_t b = 0, d = 0;
  Sftp.TransferParameters(tdDownload, false, b, d);
  EXPECT_EQ(std::make_pair(b, d), std::make_pair(1000, 3));
  Sftp.TransferParameters(tdUpload, false, b, d);
  EXPECT_EQ(std::make_pair(b, d), std::make_pair(32768, 3));
  // With the flag set, download depth is 1 even though the pipeline length is 3.
  Sftp.TransferParameters(tdDownload, true, b, d);
  EXPECT_EQ(d, 1);
}

TEST(LineEnds, HeldBackBytesJoinTheNextChunk) {
  std::string cache;
  const std::string a = "one\r", b = "\ntwo\r\n\r";
  // A trailing "\r" may begin "\r\n", so it is held in cache instead of being output.
  std::string out = SftpConvertLineEnds(cache, U8(a), a.size(), "\r\n", "\n", false);
  EXPECT_EQ(out, "one");
  EXPECT_EQ(cache, "\r");
  // The held "\r" joins "\ntwo\r\n\r": both pairs become "\n", and the new trailing "\r" is held
  // again.
  out += SftpConvertLineEnds(cache, U8(b), b.size(), "\r\n", "\n", false);
  EXPECT_EQ(out, "one\ntwo\n");
  // The last call, with no data and the final flag set, flushes the held "\r" unchanged and
  // empties the cache.
  out += SftpConvertLineEnds(cache, nullptr, 0, "\r\n", "\n", true);
  EXPECT_EQ(out, "one\ntwo\n\r");
  EXPECT_TRUE(cache.empty());
}
