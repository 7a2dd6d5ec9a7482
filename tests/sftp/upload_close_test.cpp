// The end of an upload against a scripted version 3 server: with the fast tuning the CLOSE
// leaves right behind the last WRITE (the server here answers no WRITE before it has seen the
// CLOSE), with the block table it follows the last WRITE's answer; either way a CLOSE the server
// refuses (data it could not store at the close) fails the upload instead of passing as done.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpScriptedServer.h"
#include "support/SftpTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct TCloseCase {
  const char* Name;
  bool Fast;                // the fast tuning (streamed upload), else the block table
  bool HoldWrites;          // the server answers no WRITE before the CLOSE came
  std::uint32_t CloseCode;  // the CLOSE's status
  bool Succeeds;
};

const TCloseCase kCases[] = {
    {"FastCloseBehindLastWrite", true, true, SSH_FX_OK, true},
    {"FastRefusedClose", true, true, 4, false},
    {"TableCloseAfterWrites", false, false, SSH_FX_OK, true},
    {"TableRefusedClose", false, false, 4, false},
};

class UploadClose : public ::testing::TestWithParam<TCloseCase> {};

}  // namespace

TEST_P(UploadClose, TheCloseCountsAndWaitsForNothing) {
  const TCloseCase& k = GetParam();
  TTempFolder local("qv_sftp_close_");
  const std::string data = RandomBytes(700000, 41);
  Put(local.Path / "up.bin", data);
  TSftpScriptedServer server;
  server.SoftwareName = "OpenSSH_9.6";
  TCvSimpleSFTPClient c;
  ApplySftpTransferTuning(c, k.Fast ? TKvSftpTransferTuning::sttFast : TKvSftpTransferTuning::sttCompatible);
  std::string written(data.size(), '\0');
  std::vector<std::uint32_t> held;  // WRITEs not answered yet
  bool closed = false;
  std::size_t writesAfterClose = 0;
  server.OnRequest = [&](const TSftpWirePacket& p) {
    using namespace SftpPacket;
    TCvSftpReader r(p.Body.data(), p.Body.size());
    switch (p.Type) {
      case Init: return server.ReplyVersion(3, {});
      case Stat:
      case LStat: return server.ReplyStatus(p.Id, SSH_FX_NO_SUCH_FILE, "No such file");
      case Open: return server.ReplyHandle(p.Id, "h");
      case Write: {
        if (closed) ++writesAfterClose;
        r.String();
        const std::uint64_t at = r.UInt64();
        const std::uint32_t n = r.UInt32();  // data beyond the reader's string bound
        written.replace(at, n, reinterpret_cast<const char*>(r.Current()), n);
        if (!k.HoldWrites) return server.ReplyStatus(p.Id, SSH_FX_OK, "");
        held.push_back(p.Id);
        return;
      }
      case Close:
        closed = true;
        for (const std::uint32_t id : held) server.ReplyStatus(id, SSH_FX_OK, "");
        held.clear();
        return server.ReplyStatus(p.Id, k.CloseCode, k.CloseCode == SSH_FX_OK ? "" : "Failure");
      default: return server.ReplyStatus(p.Id, 8, "Unsupported");
    }
  };
  server.OpenChannel();
  c.SetChannel(&server);
  c.Open();
  bool threw = false;
  try {
    c.UploadFile((local.Path / "up.bin").string(), "/r/up.bin", ftmOverwrite);
  } catch (const ECvSFTPError& e) {
    threw = true;
    EXPECT_EQ(e.ErrorCode, static_cast<int>(k.CloseCode));
  }
  EXPECT_EQ(threw, !k.Succeeds) << k.Name;
  EXPECT_TRUE(closed) << "the handle was not closed";
  EXPECT_EQ(writesAfterClose, 0u) << "data after the CLOSE";
  EXPECT_TRUE(written == data);
  c.Close(true);
}

INSTANTIATE_TEST_SUITE_P(Ends, UploadClose, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCloseCase>& i) { return std::string(i.param.Name); });
