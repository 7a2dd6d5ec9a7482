// The continuous pipeline of the transfer engine and the transfer tuning policy, against the
// scripted server: a new READ leaves as soon as one is answered, out-of-order and short replies
// still give the file in order, held-back data counts against the depth (a server that never
// answers one READ cannot make the client buffer without end), and which servers keep the block
// table.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sftp/CvSftpClient.h"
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
  const std::string content = RandomBytes(64 * 8192, 3);
  Sftp.SetPipelineLength(8);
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
  EXPECT_EQ(Reads.size(), 8u) << "requests went on while the first one was missing";
  EXPECT_TRUE(streamed.empty());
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
