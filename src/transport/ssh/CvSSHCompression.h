#pragma once
// zlib compression of packet payloads ("zlib", "zlib@openssh.com"): one deflate stream per
// direction for the life of the keys, each packet ended with Z_PARTIAL_FLUSH (RFC 4253 6.2).

#include "transport/ssh/CvSSHBuffer.h"

#include <zlib.h>

class TCvSSHCompressor {
public:
  explicit TCvSSHCompressor(int level);
  ~TCvSSHCompressor();
  TCvSSHCompressor(const TCvSSHCompressor&) = delete;
  TCvSSHCompressor& operator=(const TCvSSHCompressor&) = delete;
  void Compress(const uint8_t* in, std::size_t n, TKvSecureBytes& out);

private:
  z_stream FStream{};  // deflate state
};

class TCvSSHDecompressor {
public:
  // maxOut bounds the inflated size of one payload (a packet may not expand beyond it).
  explicit TCvSSHDecompressor(std::size_t maxOut);
  ~TCvSSHDecompressor();
  TCvSSHDecompressor(const TCvSSHDecompressor&) = delete;
  TCvSSHDecompressor& operator=(const TCvSSHDecompressor&) = delete;
  void Decompress(const uint8_t* in, std::size_t n, TKvSecureBytes& out);

private:
  z_stream FStream{};   // inflate state
  std::size_t FMaxOut;  // bound per payload
};
