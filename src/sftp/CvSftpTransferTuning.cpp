#include "sftp/CvSftpTransferTuning.h"

#include <algorithm>

#include "sftp/CvSimpleSFTPClient.h"

std::vector<std::string> SftpTransferTuningOptions() {
  return {SftpTuning::kOptionFast, SftpTuning::kOptionCompatible};
}

bool SftpServerKeepsBlockTable(const TCvSftpClient& e, bool tectia) {
  return tectia || e.WinSSHDServer() || e.WSFTPServer5OrHigher() || e.SSHDServer() || e.TitanMFTServer() ||
         e.ModSftpServer() || e.ChaseHPServer() || e.FSecureServer();
}

void SftpFastParameters(bool upload, bool textMode, const TKvSftpServerLimits& limits, std::int32_t& block,
                        std::int32_t& depth, std::int32_t& growthLimit) {
  const std::uint64_t offered = upload ? limits.MaxWriteLength : limits.MaxReadLength;
  if (limits.Known && offered > 0) {
    // The server's own figure, also below 32 KiB: it would refuse or cut larger requests. The
    // request's header must fit its packet limit too.
    std::uint64_t b = std::min<std::uint64_t>(offered, SftpTuning::kMaxBlock);
    if (limits.MaxPacketLength > 1024) b = std::min<std::uint64_t>(b, limits.MaxPacketLength - 1024);
    block = static_cast<std::int32_t>(std::max<std::uint64_t>(b, 512));
  } else {
    // A larger block the table already sends this server (OpenSSH's 128 KiB writes) stays.
    block = std::max(block, SftpTuning::kDefaultBlock);
  }
  const std::int64_t start = upload ? SftpTuning::kUploadInFlightBytes : SftpTuning::kInFlightBytes;
  const std::int64_t most = upload ? SftpTuning::kUploadMaxInFlightBytes : SftpTuning::kMaxInFlightBytes;
  if (textMode) {
    depth = 1;
    growthLimit = 0;
    return;
  }
  depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(start / block, 1, SftpTuning::kMaxDepth));
  growthLimit = static_cast<std::int32_t>(std::clamp<std::int64_t>(most / block, depth, SftpTuning::kMaxDepth));
}

void ApplySftpTransferTuning(TCvSimpleSFTPClient& client, TKvSftpTransferTuning tuning) {
  TCvSftpClient& e = client.Engine();
  if (tuning == TKvSftpTransferTuning::sttCompatible) {
    e.OnBlockTransferPrepared = nullptr;
    e.ContinuousPipeline = false;
    e.PipelineGrowthLimit = 0;
    e.QueryServerLimits = false;
    client.UploadCallSize = 0;
    client.DownloadCallSize = 0;
    client.DefaultWindowSize = 2048000;
    client.MinWindowSize = 2048;
    return;
  }
  // The window holds what the pipeline keeps in flight with room to spare, and is topped up when
  // half of it is used, so the server never waits for an adjustment.
  client.DefaultWindowSize = static_cast<std::int32_t>(SftpTuning::kWindowBytes);
  client.MinWindowSize = static_cast<std::int32_t>(SftpTuning::kWindowBytes / 2);
  client.UploadCallSize = SftpTuning::kUploadCallBytes;
  client.DownloadCallSize = SftpTuning::kDownloadCallBytes;
  e.QueryServerLimits = true;
  TCvSimpleSFTPClient* c = &client;
  e.OnBlockTransferPrepared = [c](std::int64_t, std::int64_t, TKvSftpTransferDirection direction, bool textMode,
                                  std::int32_t& block, std::int32_t& depth) {
    TCvSftpClient& engine = c->Engine();
    // Settings the owner fixed by hand, and the servers the table names, keep what they got.
    const bool table =
        !engine.AutoAdjustTransferBlock ||
        SftpServerKeepsBlockTable(engine, c->ServerSoftwareName().find("Tectia") != std::string::npos ||
                                              c->ServerSoftwareName().find("SSH Secure Shell") != std::string::npos);
    engine.ContinuousPipeline = !table && !textMode;
    engine.PipelineGrowthLimit = 0;
    if (table || textMode) return;
    SftpFastParameters(direction == tdUpload, textMode, engine.ServerLimits(), block, depth,
                       engine.PipelineGrowthLimit);
  };
}
