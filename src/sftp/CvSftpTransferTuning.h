#pragma once
// How the program moves SFTP file contents: the one place that decides, for the session tabs, the
// transfer workers and qvt alike, between the server block table (compatible) and the fast
// settings, applied through the client's own hooks (OnBlockTransferPrepared, the receive window
// settings) and the engine's ContinuousPipeline.
//
// Fast, for every server the block table does not single out: blocks as large as the server's
// "limits@openssh.com" reply allows (bounded by kMaxBlock), else 32 KiB (which every server must
// accept; a larger block the table already sends the server stays); a continuous pipeline that
// starts with kInFlightBytes in flight and deepens while the round trip, not the link, limits the
// rate, up to kMaxInFlightBytes (uploads likewise with their own figures); uploads written in
// calls of kUploadCallBytes and downloads read in calls of kDownloadCallBytes, so the pipeline
// rarely drains between calls; and a receive window of kWindowBytes, twice the deepest download,
// refilled when half of it is used, so the server never waits for an adjustment. The servers the
// block table names (WinSSHD, WS_FTP, "SSHD", "sshlibSrSshServer", "mod_sftp/0.9", the
// "sftpfilecontrol" build, F-Secure, and Tectia by its transport flag) keep the table in either
// mode.

#include <cstdint>
#include <string>
#include <vector>

class TCvSftpClient;
class TCvSimpleSFTPClient;
struct TKvSftpServerLimits;

enum class TKvSftpTransferTuning {
  sttFast,        // "fast (recommended)"
  sttCompatible,  // "compatible (fixed block table)"
};

namespace SftpTuning {
constexpr std::int32_t kDefaultBlock = 32768;  // every server takes this
constexpr std::int32_t kMaxBlock = 262144;     // largest block taken from the server's limits
// Requested or held back per download, at the start and at most.
constexpr std::int64_t kInFlightBytes = 2 << 20;
constexpr std::int64_t kMaxInFlightBytes = 16 << 20;
// Uploads: the server's own receive window caps what can be on the way (2 MiB from OpenSSH); more
// only waits in our send queue.
constexpr std::int64_t kUploadInFlightBytes = 2 << 20;
constexpr std::int64_t kUploadMaxInFlightBytes = 8 << 20;
constexpr std::int32_t kMaxDepth = 1024;                // requests outstanding at most
constexpr std::int32_t kUploadCallBytes = 16 << 20;     // bytes per upload write call
constexpr std::int32_t kDownloadCallBytes = 256 << 20;  // bytes per download read call
constexpr std::uint32_t kWindowBytes = 32u << 20;       // added to the receive window each time
constexpr const char* kOptionFast = "fast (recommended)";
constexpr const char* kOptionCompatible = "compatible (fixed block table)";
}  // namespace SftpTuning

// The texts of the "SFTP transfers" setting, in the order of TKvSftpTransferTuning.
std::vector<std::string> SftpTransferTuningOptions();

// Whether the connected server is one the block table singles out (it keeps the table).
bool SftpServerKeepsBlockTable(const TCvSftpClient& engine, bool tectia);

// Block, starting depth and the depth's growth limit of the fast mode for one transfer (text mode
// keeps depth 1 and no growth); block comes in as the table's block. limits is the server's
// "limits@openssh.com" reply (Known false when it gave none).
void SftpFastParameters(bool upload, bool textMode, const TKvSftpServerLimits& limits, std::int32_t& block,
                        std::int32_t& depth, std::int32_t& growthLimit);

// Sets the client up for the mode; call before Open (the window applies to the next connection).
void ApplySftpTransferTuning(TCvSimpleSFTPClient& client, TKvSftpTransferTuning tuning);
