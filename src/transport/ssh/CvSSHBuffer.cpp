/*
 * Encodes and decodes the SSH wire types. TCvSSHWriter appends big-endian values into its wiping
 * buffer. TCvSSHReader walks a borrowed byte range with FPos, checking each read with Need before
 * it moves, and returns views into those bytes rather than copies. The name-list helpers convert
 * between comma lists and vectors for both classes.
 */
#include "transport/ssh/CvSSHBuffer.h"

#include "transport/ssh/CvSSHError.h"

namespace {
// Longest string the transport accepts inside a message; packets are bounded well below this.
constexpr std::size_t kMaxString = 1u << 20;
}  // namespace

void TCvSSHWriter::PutUInt32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  // Big-endian, most significant byte first.
  FData.insert(FData.end(), b, b + 4);
}

void TCvSSHWriter::PutUInt64(uint64_t v) {
  // The high word goes first, which gives a big-endian 64-bit value.
  PutUInt32(uint32_t(v >> 32));
  PutUInt32(uint32_t(v));
}

void TCvSSHWriter::PutRaw(const void* data, std::size_t size) {
  auto p = static_cast<const uint8_t*>(data);
  // A zero size inserts nothing, so data may then be null.
  if (size) FData.insert(FData.end(), p, p + size);
}

void TCvSSHWriter::PutString(const void* data, std::size_t size) {
  PutUInt32(uint32_t(size));
  PutRaw(data, size);
}

void TCvSSHWriter::PutNameList(const std::vector<std::string>& names) { PutString(JoinNameList(names)); }

void TCvSSHWriter::PutMPIntUnsigned(const uint8_t* magnitude, std::size_t size) {
  // Zero bytes are stripped first, so an all-zero or empty magnitude is encoded as a zero-length
  // string, the mpint form of 0.
  while (size > 0 && *magnitude == 0) {
    ++magnitude;
    --size;
  }
  // A 0x00 byte keeps a set top bit from reading as a sign. For example, 00 80 01 is stripped to
  // 80 01 and sent with length 3 as 00 80 01.
  bool pad = size > 0 && (magnitude[0] & 0x80);
  PutUInt32(uint32_t(size + (pad ? 1 : 0)));
  if (pad) PutByte(0);
  PutRaw(magnitude, size);
}

void TCvSSHReader::Need(std::size_t n) const {
  // Compares against the remaining bytes instead of computing FPos + n, which cannot overflow.
  if (n > FSize - FPos) ThrowSSH(SSH_ERR_INVALID_PACKET, "truncated message");
}

uint8_t TCvSSHReader::GetByte() {
  Need(1);
  return FData[FPos++];
}

uint32_t TCvSSHReader::GetUInt32() {
  Need(4);
  const uint8_t* p = FData + FPos;
  FPos += 4;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t TCvSSHReader::GetUInt64() {
  uint64_t hi = GetUInt32();
  return (hi << 32) | GetUInt32();
}

TKvByteView TCvSSHReader::GetRaw(std::size_t size) {
  Need(size);
  TKvByteView v{FData + FPos, size};
  FPos += size;
  return v;
}

TKvByteView TCvSSHReader::GetString() { return GetString(kMaxString); }

TKvByteView TCvSSHReader::GetString(std::size_t maxSize) {
  uint32_t n = GetUInt32();
  // The length is checked against the cap before Need, so an oversized length claim is reported as
  // too long and not as truncated.
  if (n > maxSize) ThrowSSH(SSH_ERR_INVALID_PACKET, "string too long");
  return GetRaw(n);
}

std::vector<std::string> TCvSSHReader::GetNameList() {
  TKvByteView v = GetString();
  return SplitNameList(v.Str());
}

TKvByteView TCvSSHReader::GetMPIntUnsigned() {
  TKvByteView v = GetString();
  // The sign check comes before stripping, so 00 80 is accepted as the magnitude 80 while 80 alone
  // is rejected.
  if (v.Size > 0 && (v.Data[0] & 0x80)) ThrowSSH(SSH_ERR_INVALID_PACKET, "negative mpint");
  while (v.Size > 0 && v.Data[0] == 0) {
    ++v.Data;
    --v.Size;
  }
  return v;
}

void TCvSSHReader::ExpectEnd() const {
  if (!AtEnd()) ThrowSSH(SSH_ERR_INVALID_PACKET, "trailing bytes");
}

std::vector<std::string> SplitNameList(std::string_view list) {
  std::vector<std::string> out;
  // An empty string yields no names. Other input keeps empty entries: "a,,b" gives "a", "", "b"
  // and "a," gives "a", "".
  if (list.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    out.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string JoinNameList(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) {
    // The comma is decided by whether s is still empty, so an empty first name adds no separator:
    // {"", "b"} becomes "b".
    if (!s.empty()) s += ',';
    s += n;
  }
  return s;
}
