#include "remote/RemoteSettings.h"

#include <algorithm>
#include <limits>

#include "remote/RemoteProtocols.h"

namespace qvremote {

namespace {

std::int32_t Bounded(std::int64_t value, std::int64_t factor, std::int64_t most) {
  if (value <= 0) return 0;
  // value is at most INT64_MAX / 2^32 here whenever it came from an int32, so value * factor (at
  // most 1024) stays inside 64 bits; larger inputs are capped before multiplying.
  const std::int64_t capped = std::min<std::int64_t>(value, most / factor + 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>(capped * factor, most));
}

}  // namespace

std::int32_t SpeedLimitBytes(std::int64_t kibPerSecond) {
  return Bounded(kibPerSecond, 1024, std::numeric_limits<std::int32_t>::max());
}

std::int32_t KeepAliveMs(std::int64_t seconds) { return Bounded(seconds, 1000, kMaxKeepAliveSeconds * 1000); }

std::int32_t BufferBytes(std::int64_t kib) { return Bounded(kib, 1024, kMaxBufferBytes); }

bool ResolvePort(int protocol, std::int64_t stored, int& port) {
  if (stored > 65535) return false;
  if (stored > 0) {
    port = static_cast<int>(stored);
    return true;
  }
  const TRemoteProtocolInfo* p = FindProtocol(protocol);
  port = p ? p->DefaultPort : 21;
  return true;
}

}  // namespace qvremote
