// The continuous pipeline of the transfer engine and the transfer tuning policy, against the
// scripted server: a new READ leaves as soon as one is answered, out-of-order and short replies
// still give the file in order, held-back data counts against the depth (a server that never
// answers one READ cannot make the client buffer without end), the depth that grows while replies
// come back quickly and stops at its limit, which servers keep the block table, and the blocks
// taken from a server's "limits@openssh.com" reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "sftp/CvSftpClient.h"
#include "sftp/CvSftpTransferManager.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpScriptedServer.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::uint64_t Offset(const TSftpWirePacket& p) {
  TCvSftpReader r(p.Body.data(), p.Body.size());
  r.String();
  return r.UInt64();
}

std::uint32_t Length(const TSftpWirePacket& p) {
  TCvSftpReader r(p.Body.data(), p.Body.size());
  r.String();
  r.UInt64();
  return r.UInt32();
}

class Pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    Server.SoftwareName = "OpenSSH_9.6";
    Sftp.SynchronousMode = true;
    Sftp.SetChannel(&Server);
    Server.OpenChannel();
    Server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) Server.ReplyVersion(3, {});
    };
    Sftp.OpenSync();
    Server.OnRequest = nullptr;
    Sftp.AutoAdjustTransferBlock = false;
    Sftp.DownloadBlockSize = 8192;
    Sftp.SetPipelineLength(4);
    Sftp.ContinuousPipeline = true;
  }
  std::string Read(std::size_t size) {
    std::string streamed;
    Sftp.OnData = [&](const std::uint8_t* d, std::size_t n) { streamed.append(reinterpret_cast<const char*>(d), n); };
    EXPECT_EQ(Sftp.ReadSync(H, 0, nullptr, static_cast<std::int32_t>(size)), static_cast<std::int32_t>(size));
    return streamed;
  }

  // The READ of the first block is never answered, every other one at the next pump: the read
  // cannot end by itself, its loop gives up after 200 turns, and nothing was handed out.
  void ReadWithTheFirstBlockMissing(std::size_t blocks, unsigned seed) {
    const std::string content = RandomBytes(blocks * 8192, seed);
    Server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type != SftpPacket::Read) return;
      Reads.push_back(p);
      if (Offset(p) == 0) return;  // the first block never comes
      Server.ReplyData(p.Id, content.substr(Offset(p), Length(p)));
    };
    int pumps = 0;
    Sftp.MessageLoop = [&] {
      Server.Pump();
      return ++pumps < 200;
    };
    std::string streamed;
    Sftp.OnData = [&](const std::uint8_t* d, std::size_t n) { streamed.append(reinterpret_cast<const char*>(d), n); };
    EXPECT_THROW(Sftp.ReadSync(H, 0, nullptr, static_cast<std::int32_t>(content.size())), ECvSFTPError);
    EXPECT_EQ(pumps, 200) << "the wait ended by itself";
    EXPECT_TRUE(streamed.empty());
    Server.OnRequest = nullptr;
    Sftp.MessageLoop = nullptr;
    Sftp.OnData = nullptr;
  }
  // A WRITE's offset and data.
  static std::string WriteData(const TSftpWirePacket& p, std::uint64_t& at) {
    TCvSftpReader r(p.Body.data(), p.Body.size());
    r.String();
    at = r.UInt64();
    return r.Raw(r.UInt32());  // data may be longer than the reader takes a string to be
  }
  // Every reply counts as quick: time stands still while the clock is frozen.
  struct TFrozenClock {
    TFrozenClock() {
      const auto now = std::chrono::steady_clock::now();
      TCvSftpTransferManager::SetGrowthClock([now] { return now; });
    }
    ~TFrozenClock() { TCvSftpTransferManager::SetGrowthClock(nullptr); }
  };

  TSftpScriptedServer Server;
  TCvSftpClient Sftp;
  std::vector<TSftpWirePacket> Reads;
  TKvBytes H{'h', '1'};
};

}  // namespace

TEST_F(Pipeline, ANewRequestLeavesAsSoonAsOneIsAnswered) {
  const std::string content = RandomBytes(16 * 8192, 1);
  std::vector<TSftpWirePacket> held;
  std::vector<std::size_t> sentAtReply;
  // Replies go out one at a time, each at the next pump: the client may refill after each.
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    Reads.push_back(p);
    Server.ReplyData(p.Id, content.substr(Offset(p), Length(p)));
  };
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) { sentAtReply.push_back(Reads.size()); };
  EXPECT_EQ(Read(content.size()), content);
  ASSERT_EQ(Reads.size(), 16u);
  // Reply k has seen the first four requests and one more for each reply before it.
  for (std::size_t k = 0; k < sentAtReply.size(); ++k)
    EXPECT_EQ(sentAtReply[k], std::min<std::size_t>(4 + k, 16)) << "reply " << k;
  for (std::size_t i = 0; i < Reads.size(); ++i) EXPECT_EQ(Offset(Reads[i]), i * 8192) << i;
}

TEST_F(Pipeline, OutOfOrderAndShortRepliesStillGiveTheFileInOrder) {
  const std::string content = RandomBytes(40 * 8192 + 123, 2);
  std::vector<TSftpWirePacket> pending;
  int replies = 0;
  // Pairs are answered the wrong way round (a last single one when nothing else comes); every
  // seventh reply is short.
  auto answer = [&] {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      const std::uint64_t off = Offset(*it);
      if (off >= content.size()) {
        Server.ReplyStatus(it->Id, SSH_FX_EOF, "End of file");
        continue;
      }
      std::size_t n = std::min<std::size_t>(Length(*it), content.size() - off);
      if (++replies % 7 == 0 && n > 1000) n = 1000;
      Server.ReplyData(it->Id, content.substr(off, n));
    }
    pending.clear();
  };
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    Reads.push_back(p);
    pending.push_back(p);
    if (pending.size() >= 2) answer();
  };
  Sftp.MessageLoop = [&] {
    if (Server.Pump()) return true;
    answer();
    return Server.Pump();
  };
  Sftp.SetPipelineLength(5);  // odd: requests do not pair up evenly
  EXPECT_EQ(Read(content.size()), content);
  // Short replies were asked for again exactly from where they stopped.
  bool reRequested = false;
  for (const auto& r : Reads) reRequested = reRequested || Offset(r) % 8192 == 1000;
  EXPECT_TRUE(reRequested);
}

TEST_F(Pipeline, AReadThatIsNeverAnsweredKeepsTheHeldBackDataWithinTheDepth) {
  Sftp.SetPipelineLength(8);
  ReadWithTheFirstBlockMissing(64, 3);
  EXPECT_EQ(Reads.size(), 8u) << "requests went on while the first one was missing";
}

TEST_F(Pipeline, WithTheSettingOffTheBatchesStay) {
  Sftp.ContinuousPipeline = false;
  const std::string content = RandomBytes(16 * 8192, 4);
  std::vector<std::size_t> sentAtReply;
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    Reads.push_back(p);
    Server.ReplyData(p.Id, content.substr(Offset(p), Length(p)));
  };
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) { sentAtReply.push_back(Reads.size()); };
  EXPECT_EQ(Read(content.size()), content);
  for (std::size_t k = 0; k < sentAtReply.size(); ++k) EXPECT_EQ(sentAtReply[k], (k / 4 + 1) * 4) << k;
}

// --- the tuning policy -----------------------------------------------------------------------

struct PolicyCase {
  const char* Software;
  bool KeepsTable;
};

class TuningPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(TuningPolicy, WhichServersKeepTheBlockTable) {
  const PolicyCase& k = GetParam();
  TSftpScriptedServer server;
  server.SoftwareName = k.Software;
  TCvSimpleSFTPClient c;
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
  EXPECT_EQ(c.DefaultWindowSize, static_cast<std::int32_t>(SftpTuning::kWindowBytes));
  EXPECT_EQ(c.MinWindowSize * 2, c.DefaultWindowSize) << "refilled when half used";
  c.SetChannel(&server);
  server.OpenChannel();
  server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) server.ReplyVersion(3, {});
  };
  c.Open();
  TCvSftpClient& e = c.Engine();
  for (const auto dir : {tdDownload, tdUpload}) {
    std::int32_t block = 0, depth = 0;
    e.TransferParameters(dir, false, block, depth);
    const std::int32_t tableBlock = block, tableDepth = depth;
    e.OnBlockTransferPrepared(0, 1 << 20, dir, false, block, depth);
    if (k.KeepsTable) {
      EXPECT_EQ(block, tableBlock) << k.Software;
      EXPECT_EQ(depth, tableDepth) << k.Software;
      EXPECT_FALSE(e.ContinuousPipeline) << k.Software;
    } else {
      EXPECT_EQ(block, std::max(tableBlock, SftpTuning::kDefaultBlock)) << k.Software;
      EXPECT_EQ(std::int64_t(block) * depth,
                dir == tdUpload ? SftpTuning::kUploadInFlightBytes : SftpTuning::kInFlightBytes)
          << k.Software;
      EXPECT_TRUE(e.ContinuousPipeline) << k.Software;
      EXPECT_EQ(std::int64_t(block) * e.PipelineGrowthLimit,
                dir == tdUpload ? SftpTuning::kUploadMaxInFlightBytes : SftpTuning::kMaxInFlightBytes)
          << k.Software;
    }
    // Text mode keeps one request at a time whatever the server.
    e.OnBlockTransferPrepared(0, 1 << 20, dir, true, block, depth);
    EXPECT_FALSE(e.ContinuousPipeline);
  }
  // The compatible mode takes everything back.
  c.Close(true);
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttCompatible);
  EXPECT_FALSE(c.Engine().OnBlockTransferPrepared);
  EXPECT_EQ(c.DefaultWindowSize, 2048000);
  EXPECT_EQ(c.MinWindowSize, 2048);
  EXPECT_EQ(c.UploadCallSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, TuningPolicy,
                         ::testing::Values(PolicyCase{"OpenSSH_9.6", false}, PolicyCase{"mod_sftp/1.0.0", false},
                                           PolicyCase{"WinSSHD", true}, PolicyCase{"WS_FTP-SSH_7.5", true},
                                           PolicyCase{"SSHD", true}, PolicyCase{"sshlibSrSshServer", true},
                                           PolicyCase{"mod_sftp/0.9.9", true},
                                           PolicyCase{"OpenSSH_6.2p2+sftpfilecontrol-v1.3", true},
                                           PolicyCase{"F-Secure SSH 5.2", true}, PolicyCase{"SSH Tectia Server", true}),
                         [](const auto& testCase) {
                           std::string n = testCase.param.Software;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(TuningOptions, TheSettingsTexts) {
  EXPECT_EQ(SftpTransferTuningOptions(),
            (std::vector<std::string>{"fast (recommended)", "compatible (fixed block table)"}));
}

// --- depth growth ----------------------------------------------------------------------------

namespace {

struct GrowthCase {
  const char* Name;
  std::int32_t Limit;           // PipelineGrowthLimit (the depth starts at 4)
  std::size_t MostOutstanding;  // requests outstanding at most
};

class PipelineGrowth : public Pipeline, public ::testing::WithParamInterface<GrowthCase> {};

}  // namespace

TEST_P(PipelineGrowth, QuickRepliesDeepenThePipelineUpToItsLimit) {
  const GrowthCase& k = GetParam();
  const TFrozenClock frozen;
  const std::string content = RandomBytes(256 * 8192, 5);
  Sftp.PipelineGrowthLimit = k.Limit;
  std::size_t answered = 0, mostOutstanding = 0;
  std::vector<std::size_t> sentBeforeFirstReply;
  // Every READ is answered at the next pump: no reply waits behind another.
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Read) return;
    Reads.push_back(p);
    mostOutstanding = std::max(mostOutstanding, Reads.size() - answered);
    Server.ReplyData(p.Id, content.substr(Offset(p), Length(p)));
  };
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) {
    if (answered++ == 0) sentBeforeFirstReply.push_back(Reads.size());
  };
  EXPECT_EQ(Read(content.size()), content);
  EXPECT_EQ(mostOutstanding, k.MostOutstanding) << "from a depth of 4 up to the limit, and no further";
  // The next call on the same handle starts at the depth reached.
  EXPECT_EQ(Sftp.LearnedDepth(H, tdDownload), k.Limit);
  Reads.clear();
  answered = mostOutstanding = 0;
  EXPECT_EQ(Read(content.size()), content);
  ASSERT_EQ(sentBeforeFirstReply.size(), 2u);
  EXPECT_EQ(sentBeforeFirstReply[1], k.MostOutstanding);
}

INSTANTIATE_TEST_SUITE_P(Limits, PipelineGrowth,
                         ::testing::Values(GrowthCase{"Fixed", 0, 4}, GrowthCase{"UpTo32", 32, 32}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(Pipeline, AGrowingPipelineWithAReadNeverAnsweredStaysWithinItsLimit) {
  const TFrozenClock frozen;
  // The other replies come at once, so the depth grows; all that arrives after the missing first
  // block is held back. What is held back and outstanding stays within the limit.
  Sftp.PipelineGrowthLimit = 16;
  ReadWithTheFirstBlockMissing(256, 7);
  EXPECT_EQ(Reads.size(), 16u) << "grew to the limit, then waited for the missing block";
}

TEST_F(Pipeline, UploadsDeepenTheirPipelineToo) {
  const TFrozenClock frozen;
  const std::string content = RandomBytes(128 * 8192, 8);
  Sftp.UploadBlockSize = 8192;
  Sftp.PipelineGrowthLimit = 24;
  std::string written(content.size(), '\0');
  std::size_t writes = 0, answered = 0, mostOutstanding = 0;
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Write) return;
    std::uint64_t at = 0;
    const std::string data = WriteData(p, at);
    written.replace(at, data.size(), data);
    ++writes;
    mostOutstanding = std::max(mostOutstanding, writes - answered);
    Server.ReplyStatus(p.Id, SSH_FX_OK, "");
  };
  Sftp.OnProgress = [&](std::int64_t, std::int64_t, bool&) { ++answered; };
  Sftp.WriteSync(H, 0, reinterpret_cast<const std::uint8_t*>(content.data()),
                 static_cast<std::int32_t>(content.size()));
  EXPECT_EQ(written, content);
  EXPECT_EQ(mostOutstanding, 24u);
}

// --- the server's limits ---------------------------------------------------------------------

namespace {

std::string Be64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
  return s;
}

struct LimitsCase {
  const char* Name;
  bool Offered;  // VERSION names "limits@openssh.com"
  std::uint64_t Packet, Read, Write;
  std::int32_t DownBlock, UpBlock;  // blocks the fast tuning then uses
};

class ServerLimits : public ::testing::TestWithParam<LimitsCase> {};

}  // namespace

TEST_P(ServerLimits, BlocksFollowTheServersLimits) {
  const LimitsCase& k = GetParam();
  TSftpScriptedServer server;
  server.SoftwareName = "OpenSSH_9.6";
  TCvSimpleSFTPClient c;
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
  c.SetChannel(&server);
  server.OpenChannel();
  int limitRequests = 0;
  const std::string file = RandomBytes(300000, 9);
  std::uint32_t largestRead = 0, largestWrite = 0;
  server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Init) {
      std::vector<std::pair<std::string, std::string>> ext = {{"posix-rename@openssh.com", "1"}};
      if (k.Offered) ext.emplace_back("limits@openssh.com", "1");
      server.ReplyVersion(3, ext);
    } else if (p.Type == SftpPacket::Extended) {
      TCvSftpReader r(p.Body.data(), p.Body.size());
      ASSERT_EQ(r.String(), "limits@openssh.com");
      ++limitRequests;
      server.ReplyExtended(p.Id, Be64(k.Packet) + Be64(k.Read) + Be64(k.Write) + Be64(64));
    } else if (p.Type == SftpPacket::Read) {
      largestRead = std::max(largestRead, Length(p));
      const std::uint64_t at = Offset(p);
      if (at >= file.size()) return server.ReplyStatus(p.Id, SSH_FX_EOF, "");
      server.ReplyData(p.Id, file.substr(at, Length(p)));
    } else if (p.Type == SftpPacket::Write) {
      TCvSftpReader r(p.Body.data(), p.Body.size());
      r.String();
      r.UInt64();
      largestWrite = std::max(largestWrite, r.UInt32());
      server.ReplyStatus(p.Id, SSH_FX_OK, "");
    }
  };
  c.Open();
  TCvSftpClient& e = c.Engine();
  EXPECT_EQ(limitRequests, k.Offered ? 1 : 0) << "asked only when offered";
  // The opening does not wait for the answer; the first transfer does, and its requests on the
  // wire are no larger than the limits allow.
  const TKvBytes h{'h'};
  std::string got(file.size(), '\0');
  EXPECT_EQ(e.ReadSync(h, 0, reinterpret_cast<std::uint8_t*>(got.data()), static_cast<std::int32_t>(file.size())),
            static_cast<std::int32_t>(file.size()));
  EXPECT_TRUE(got == file);
  e.WriteSync(h, 0, reinterpret_cast<const std::uint8_t*>(file.data()), static_cast<std::int32_t>(file.size()));
  EXPECT_EQ(largestRead, static_cast<std::uint32_t>(k.DownBlock));
  EXPECT_EQ(largestWrite, static_cast<std::uint32_t>(k.UpBlock));
  EXPECT_EQ(e.ServerLimits().Known, k.Offered);
  for (const auto dir : {tdDownload, tdUpload}) {
    std::int32_t block = 0, depth = 0;
    e.TransferParameters(dir, false, block, depth);
    e.OnBlockTransferPrepared(0, 1 << 20, dir, false, block, depth);
    EXPECT_EQ(block, dir == tdDownload ? k.DownBlock : k.UpBlock) << k.Name;
    EXPECT_GE(e.PipelineGrowthLimit, depth);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ServerLimits,
    ::testing::Values(
        // OpenSSH's own figures: 256 KiB packets, reads and writes of 255 KiB.
        LimitsCase{"OpenSSH", true, 262144, 261120, 261120, 261120, 261120},
        // Small limits are honoured, below the 32 KiB every server otherwise gets.
        LimitsCase{"Small", true, 34000, 10000, 12000, 10000, 12000},
        // Larger than sensible: bounded at 256 KiB, and by the packet limit less room for the header.
        LimitsCase{"Huge", true, 0, 1u << 24, 1u << 24, 262144, 262144},
        LimitsCase{"PacketBound", true, 100000, 200000, 200000, 98976, 98976},
        // Not offered: 32 KiB reads, OpenSSH's 128 KiB writes from the table.
        LimitsCase{"NotOffered", false, 0, 0, 0, 32768, 131072}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// --- streamed writes -------------------------------------------------------------------------

TEST_F(Pipeline, AStreamedWriteTakesItsDataInFileOrderAndStopsWhereTheSourceEnds) {
  // The source has less than the call asks for (a file that shrank): the data ends there, with
  // no request behind it and no error.
  const std::string content = RandomBytes(20 * 8192 + 100, 10);
  Sftp.UploadBlockSize = 8192;
  std::string written;
  std::uint64_t end = 0;
  Server.OnRequest = [&](const TSftpWirePacket& p) {
    if (p.Type != SftpPacket::Write) return;
    std::uint64_t at = 0;
    const std::string data = WriteData(p, at);
    if (written.size() < at + data.size()) written.resize(at + data.size());
    written.replace(at, data.size(), data);
    end = std::max<std::uint64_t>(end, at + data.size());
    Server.ReplyStatus(p.Id, SSH_FX_OK, "");
  };
  std::size_t taken = 0, calls = 0;
  auto fill = [&](std::uint8_t* d, std::size_t n) {
    ++calls;
    const std::size_t k = std::min(n, content.size() - taken);
    std::memcpy(d, content.data() + taken, k);
    taken += k;
    return k;
  };
  Sftp.WriteStreamSync(H, 0, static_cast<std::int64_t>(content.size() + 5 * 8192), fill);
  EXPECT_TRUE(written == content);
  EXPECT_EQ(end, content.size());
  EXPECT_EQ(calls, 21u) << "one fill per block, none after the source ended";
}

// The limits question is not waited for while opening, so its answer (or a refusal) comes in
// while the owner's next call waits for its own reply: that call still gets its own answer and
// result, and a transfer after a refusal uses the 32 KiB blocks every server takes.
TEST(ServerLimitsAnswer, ArrivesDuringTheNextCallWithoutTouchingIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "answered");
    TSftpScriptedServer server;
    server.SoftwareName = "OpenSSH_9.6";
    TCvSimpleSFTPClient c;
    ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
    c.SetChannel(&server);
    server.OpenChannel();
    std::uint32_t largestRead = 0;
    const std::string file = RandomBytes(100000, 10);
    server.OnRequest = [&](const TSftpWirePacket& p) {
      if (p.Type == SftpPacket::Init) {
        server.ReplyVersion(3, {{"limits@openssh.com", "1"}});
      } else if (p.Type == SftpPacket::Extended) {
        if (refused) server.ReplyStatus(p.Id, 8, "not here");  // SSH_FX_OP_UNSUPPORTED
        else server.ReplyExtended(p.Id, Be64(262144) + Be64(261120) + Be64(261120) + Be64(64));
      } else if (p.Type == SftpPacket::RealPath) {
        server.ReplyName(p.Id, 3, {{"/home/u", "", TKvBytes{0, 0, 0, 0}}});
      } else if (p.Type == SftpPacket::Read) {
        largestRead = std::max(largestRead, Length(p));
        const std::uint64_t at = Offset(p);
        if (at >= file.size()) return server.ReplyStatus(p.Id, SSH_FX_EOF, "");
        server.ReplyData(p.Id, file.substr(at, Length(p)));
      }
    };
    c.Open();
    // Both the limits reply and the REALPATH reply are queued now, the limits reply first.
    EXPECT_EQ(c.RequestAbsolutePath("."), "/home/u");
    EXPECT_EQ(c.Engine().LastSyncError(), 0);
    EXPECT_EQ(c.Engine().ServerLimits().Known, !refused);
    const TKvBytes h{'h'};
    std::string got(file.size(), '\0');
    EXPECT_EQ(
        c.Engine().ReadSync(h, 0, reinterpret_cast<std::uint8_t*>(got.data()), static_cast<std::int32_t>(file.size())),
        static_cast<std::int32_t>(file.size()));
    EXPECT_TRUE(got == file);
    EXPECT_EQ(largestRead, refused ? 32768u : 100000u);
  }
}
