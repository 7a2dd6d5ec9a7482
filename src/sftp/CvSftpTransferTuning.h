#pragma once
// How the program moves SFTP file contents: the one place that decides, for the session tabs, the
// transfer workers and qvt alike, between the server block table (compatible) and the fast
// settings, applied through the client's own hooks (OnBlockTransferPrepared, the receive window
// settings) and the engine's ContinuousPipeline.
//
// Fast, for every server the block table does not single out: blocks of 32 KiB (which every
// server must accept; a larger block the table already sends the server stays), a continuous
// pipeline deep enough for kInFlightBytes in flight, uploads
// written in calls of kUploadCallBytes so the pipeline keeps going between the file's pieces, and
// a receive window of kWindowBytes refilled when half of it is used. The servers the block table names (WinSSHD,
// WS_FTP, "SSHD", "sshlibSrSshServer", "mod_sftp/0.9", the "sftpfilecontrol" build, F-Secure, and
// Tectia by its transport flag) keep the table in either mode.

#include <cstdint>
#include <string>
#include <vector>

class TCvSftpClient;
class TCvSimpleSFTPClient;

enum class TKvSftpTransferTuning {
  sttFast,        // "fast (recommended)"
  sttCompatible,  // "compatible (fixed block table)"
};

namespace SftpTuning {
constexpr std::int32_t kDefaultBlock = 32768;     // every server takes this
constexpr std::int64_t kInFlightBytes = 8 << 20;  // requested or held back, per download
// Uploads: the server's own receive window caps what can be in flight (2 MiB from OpenSSH); more
// would only wait in our send queue.
constexpr std::int64_t kUploadInFlightBytes = 4 << 20;
constexpr std::int32_t kMaxDepth = 1024;             // requests outstanding at most
constexpr std::int32_t kUploadCallBytes = 16 << 20;  // bytes per upload write call
constexpr std::uint32_t kWindowBytes = 24u << 20;    // added to the receive window each time
constexpr const char* kOptionFast = "fast (recommended)";
constexpr const char* kOptionCompatible = "compatible (fixed block table)";
}  // namespace SftpTuning

// The texts of the "SFTP transfers" setting, in the order of TKvSftpTransferTuning.
std::vector<std::string> SftpTransferTuningOptions();

// Whether the connected server is one the block table singles out (it keeps the table).
bool SftpServerKeepsBlockTable(const TCvSftpClient& engine, bool tectia);

// Block and depth of the fast mode for one transfer (text mode keeps depth 1); block comes in
// as the table's block.
void SftpFastParameters(bool upload, bool textMode, std::int32_t& block, std::int32_t& depth);

// Sets the client up for the mode; call before Open (the window applies to the next connection).
void ApplySftpTransferTuning(TCvSimpleSFTPClient& client, TKvSftpTransferTuning tuning);
