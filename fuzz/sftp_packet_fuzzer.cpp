// Arbitrary bytes as channel data into an engine that has accepted a VERSION, and as attribute
// blocks of every version. Nothing may read past a buffer, allocate from a length field, or
// escape as anything but the engine's documented errors.

#include <cstddef>
#include <cstdint>

#include "sftp/CvSftpClient.h"
#include "sftp/CvSftpFileAttributes.h"

namespace {

// A channel that only records what the engine sends.
class TFuzzChannel : public TCvSftpChannel {
public:
  TCvSftpChannelEvents* Events = nullptr;
  bool Open = true;
  void SetEvents(TCvSftpChannelEvents* e) override { Events = e; }
  bool IsOpen() const override { return Open; }
  void Send(const std::uint8_t*, std::size_t) override {}
  void Close() override { Open = false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int version = 2 + data[0] % 5;  // 2..6
  ++data;
  --size;

  for (int v = 2; v <= 6; ++v) {
    TCvSftpFileAttributes a;
    try {
      std::size_t n = a.LoadFromBuffer(data, size, v);
      if (n > size) __builtin_trap();
      (void)a.SaveToBuffer(v);
    } catch (const ECvSFTPError&) {
    }
  }

  TFuzzChannel channel;
  TCvSftpClient sftp;
  sftp.SetChannel(&channel);  // asynchronous mode: the open channel starts the protocol
  static const std::uint8_t versionPacket[] = {0, 0, 0, 5, 2, 0, 0, 0, 0};
  std::uint8_t v[sizeof versionPacket];
  std::copy(std::begin(versionPacket), std::end(versionPacket), v);
  v[8] = static_cast<std::uint8_t>(version);
  channel.Events->ChannelData(v, sizeof v);
  if (!sftp.Active()) __builtin_trap();
  // Some requests outstanding so replies find their ids.
  sftp.OpenDirectory("/");
  sftp.RequestAttributes("/", true);
  sftp.RequestAbsolutePath(".");
  if (version >= 3) sftp.ExtensionCmd("statvfs@openssh.com", {});  // raises below 3
  sftp.SendReadRequest(TKvBytes{'h'}, 0, 1024);
  // Feed in two pieces to exercise reassembly.
  const std::size_t half = size / 2;
  try {
    channel.Events->ChannelData(data, half);
  } catch (const ECvSFTPError& e) {
    if (e.ErrorCode != 5) __builtin_trap();
  }
  try {
    channel.Events->ChannelData(data + half, size - half);
  } catch (const ECvSFTPError& e) {
    if (e.ErrorCode != 5) __builtin_trap();
  }
  return 0;
}
