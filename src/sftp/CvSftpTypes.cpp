/*
 * Encodes and decodes SFTP wire values in big-endian order. The reader walks a borrowed byte block
 * with a position that moves forward only after Need has confirmed that enough bytes remain, and
 * it raises the invalid-packet error otherwise. The writer appends the same encodings to a vector
 * owned by the caller. A string on the wire is a uint32 count followed by that many raw bytes,
 * with no terminator.
 */
#include "sftp/CvSftpTypes.h"

#include <cstring>

void TCvSftpReader::Fail() { throw ECvSFTPError(SftpError::InvalidPacket, SftpError::InvalidPacketText); }

void TCvSftpReader::Need(std::size_t n) const {
  // The test uses FSize - FPos rather than FPos + n, so a huge n cannot wrap around. FPos never
  // passes FSize, so the subtraction cannot underflow.
  if (n > FSize - FPos) Fail();
}

std::uint8_t TCvSftpReader::Byte() {
  Need(1);
  return FData[FPos++];
}

std::uint16_t TCvSftpReader::UInt16() {
  Need(2);
  // The first byte is the high one: bytes 0x01 0x02 give 0x0102 = 258.
  std::uint16_t v = static_cast<std::uint16_t>((FData[FPos] << 8) | FData[FPos + 1]);
  FPos += 2;
  return v;
}

std::uint32_t TCvSftpReader::UInt32() {
  Need(4);
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | FData[FPos + i];
  FPos += 4;
  return v;
}

std::uint64_t TCvSftpReader::UInt64() {
  Need(8);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | FData[FPos + i];
  FPos += 8;
  return v;
}

std::string TCvSftpReader::String() {
  std::uint32_t n = UInt32();
  // The cap is checked before Raw, so a count above 32768 fails even when the packet really holds
  // that many bytes.
  if (n > kSftpMaxStringLength) Fail();
  return Raw(n);
}

std::string TCvSftpReader::Raw(std::size_t n) {
  Need(n);
  std::string s(reinterpret_cast<const char*>(FData + FPos), n);
  FPos += n;
  return s;
}

void TCvSftpReader::Skip(std::size_t n) {
  Need(n);
  FPos += n;
}

void TCvSftpWriter::UInt16(std::uint16_t v) {
  FOut.push_back(static_cast<std::uint8_t>(v >> 8));
  FOut.push_back(static_cast<std::uint8_t>(v));
}

void TCvSftpWriter::UInt32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) FOut.push_back(static_cast<std::uint8_t>(v >> shift));
}

void TCvSftpWriter::UInt64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) FOut.push_back(static_cast<std::uint8_t>(v >> shift));
}

void TCvSftpWriter::String(const void* data, std::size_t size) {
  UInt32(static_cast<std::uint32_t>(size));
  Raw(data, size);
}

void TCvSftpWriter::Raw(const void* data, std::size_t size) {
  // A zero size returns early, so a null data pointer paired with size 0 is never used in pointer
  // arithmetic.
  if (size == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  FOut.insert(FOut.end(), p, p + size);
}
