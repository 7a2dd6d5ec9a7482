// The start of a download against a scripted version 3 server: the STAT that sizes the file and
// the OPEN leave together, so the server sees both before it answers either (it holds its
// answers until then); either may be refused, in any order of the answers, and then the local
// file stays as it was, a handle the OPEN got anyway is closed and no data is read. A resume the
// STAT shows needless closes the unused handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpScriptedServer.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct TOpenCase {
  const char* Name;
  std::uint32_t StatCode;  // SSH_FX_OK: the STAT answers with the file's attributes
  std::uint32_t OpenCode;  // SSH_FX_OK: the OPEN answers with a handle
  bool OpenAnsweredFirst;  // the server answers the OPEN before the STAT
  TKvFileTransferMode Mode;
  bool LocalEqual;     // the local file holds the remote content already (else older content)
  int ExpectedError;   // 0: no error
  bool ExpectRead;     // data is read
  bool ExpectClose;    // the handle is closed
  bool ExpectChanged;  // the local file ends as the remote content
};

constexpr std::uint32_t kDenied = 3;

const TOpenCase kCases[] = {
    {"Download", SSH_FX_OK, SSH_FX_OK, false, ftmOverwrite, false, 0, true, true, true},
    {"OpenAnsweredFirst", SSH_FX_OK, SSH_FX_OK, true, ftmOverwrite, false, 0, true, true, true},
    {"Missing", SSH_FX_NO_SUCH_FILE, SSH_FX_NO_SUCH_FILE, false, ftmOverwrite, false, SSH_FX_NO_SUCH_FILE, false, false,
     false},
    {"StatRefusedOpenGranted", kDenied, SSH_FX_OK, false, ftmOverwrite, false, static_cast<int>(kDenied), false, true,
     false},
    {"StatRefusedOpenGrantedFirst", kDenied, SSH_FX_OK, true, ftmOverwrite, false, static_cast<int>(kDenied), false,
     true, false},
    {"OpenRefused", SSH_FX_OK, kDenied, false, ftmOverwrite, false, static_cast<int>(kDenied), false, false, false},
    {"ResumeOfAWholeFile", SSH_FX_OK, SSH_FX_OK, false, ftmResume, true, 0, false, true, true},
};

TKvBytes FileAttrs(std::int64_t size) {
  TCvSftpFileAttributes a;
  a.Size = size;
  a.Permissions = 0100644;
  a.IncludedAttributes = {saSize, saPermissions};
  return a.SaveToBuffer(3);
}

// Counts the client's waits for input.
struct TCountingServer : TSftpScriptedServer {
  int Pumps = 0;
  bool Pump() override {
    ++Pumps;
    return TSftpScriptedServer::Pump();
  }
};

class DownloadOpen : public ::testing::TestWithParam<TOpenCase> {};

}  // namespace

TEST_P(DownloadOpen, StatAndOpenShareOneRoundTrip) {
  const TOpenCase& k = GetParam();
  TTempFolder local("qv_sftp_open_");
  const std::string remote = RandomBytes(300000, 51);
  const std::string old = k.LocalEqual ? remote : RandomBytes(1000, 52);
  const fs::path target = local.Path / "down.bin";
  Put(target, old);

  TCountingServer server;
  server.SoftwareName = "OpenSSH_9.6";
  std::vector<std::uint8_t> order;    // STAT, OPEN, READ and CLOSE as the server saw them
  std::vector<TSftpWirePacket> held;  // the STAT and the OPEN until both are in
  std::vector<int> pumps;             // the client's waits for input before each of them came
  auto answer = [&](const TSftpWirePacket& p) {
    if (p.Type == SftpPacket::Open) {
      if (k.OpenCode == SSH_FX_OK) return server.ReplyHandle(p.Id, "h");
      return server.ReplyStatus(p.Id, k.OpenCode, "Permission denied");
    }
    if (k.StatCode == SSH_FX_OK) return server.ReplyAttrs(p.Id, FileAttrs(static_cast<std::int64_t>(remote.size())));
    return server.ReplyStatus(p.Id, k.StatCode, k.StatCode == SSH_FX_NO_SUCH_FILE ? "No such file" : "Denied");
  };
  server.OnRequest = [&](const TSftpWirePacket& p) {
    using namespace SftpPacket;
    switch (p.Type) {
      case Init: return server.ReplyVersion(3, {});
      case Stat:
      case LStat:
      case Open:
        order.push_back(p.Type == LStat ? Stat : p.Type);
        pumps.push_back(server.Pumps);
        held.push_back(p);
        if (held.size() < 2) return;
        if (k.OpenAnsweredFirst) std::swap(held[0], held[1]);
        for (const TSftpWirePacket& h : held) answer(h);
        held.clear();
        return;
      case Read: {
        order.push_back(Read);
        TCvSftpReader r(p.Body.data(), p.Body.size());
        r.String();
        const std::uint64_t at = r.UInt64();
        if (at >= remote.size()) return server.ReplyStatus(p.Id, SSH_FX_EOF, "EOF");
        return server.ReplyData(p.Id, remote.substr(at, r.UInt32()));
      }
      case Close: order.push_back(Close); return server.ReplyStatus(p.Id, SSH_FX_OK, "");
      default: return server.ReplyStatus(p.Id, 8, "Unsupported");
    }
  };
  server.OpenChannel();
  TCvSimpleSFTPClient c;
  c.SetChannel(&server);
  c.Open();

  int error = 0;
  try {
    c.DownloadFile("/r/down.bin", target.string(), k.Mode, -1);
  } catch (const ECvSFTPError& e) {
    error = e.ErrorCode;
  }
  // A client that waited for the STAT's answer before it sent the OPEN would have got none.
  EXPECT_TRUE(held.empty()) << "the OPEN never came";
  EXPECT_EQ(error, k.ExpectedError) << k.Name;
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], SftpPacket::Stat) << "the size is asked first";
  EXPECT_EQ(order[1], SftpPacket::Open);
  ASSERT_EQ(pumps.size(), 2u);
  EXPECT_EQ(pumps[0], pumps[1]) << "the client waited for input between the STAT and the OPEN";
  const auto count = [&](std::uint8_t t) { return std::count(order.begin(), order.end(), t); };
  EXPECT_EQ(count(SftpPacket::Read) > 0, k.ExpectRead) << k.Name;
  EXPECT_EQ(count(SftpPacket::Close), k.ExpectClose ? 1 : 0) << k.Name;
  EXPECT_TRUE(Slurp(target) == (k.ExpectChanged ? remote : old)) << "the local file was changed";
  c.Close(true);
}

INSTANTIATE_TEST_SUITE_P(Starts, DownloadOpen, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TOpenCase>& i) { return std::string(i.param.Name); });
