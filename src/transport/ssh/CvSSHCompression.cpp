#include "transport/ssh/CvSSHCompression.h"

#include "transport/ssh/CvSSHError.h"

TCvSSHCompressor::TCvSSHCompressor(int level) {
  if (level < 0 || level > 9) level = 6;
  if (deflateInit(&FStream, level) != Z_OK) ThrowSSH(SSH_ERR_COMPRESSION, "deflateInit");
}

TCvSSHCompressor::~TCvSSHCompressor() { deflateEnd(&FStream); }

void TCvSSHCompressor::Compress(const uint8_t* in, std::size_t n, TKvSecureBytes& out) {
  out.clear();
  FStream.next_in = const_cast<Bytef*>(in);
  FStream.avail_in = uInt(n);
  uint8_t chunk[16384];
  do {
    FStream.next_out = chunk;
    FStream.avail_out = sizeof chunk;
    int rc = deflate(&FStream, Z_PARTIAL_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) ThrowSSH(SSH_ERR_COMPRESSION, "deflate");
    out.insert(out.end(), chunk, chunk + (sizeof chunk - FStream.avail_out));
  } while (FStream.avail_out == 0);
  OPENSSL_cleanse(chunk, sizeof chunk);
}

TCvSSHDecompressor::TCvSSHDecompressor(std::size_t maxOut) : FMaxOut(maxOut) {
  if (inflateInit(&FStream) != Z_OK) ThrowSSH(SSH_ERR_COMPRESSION, "inflateInit");
}

TCvSSHDecompressor::~TCvSSHDecompressor() { inflateEnd(&FStream); }

void TCvSSHDecompressor::Decompress(const uint8_t* in, std::size_t n, TKvSecureBytes& out) {
  out.clear();
  FStream.next_in = const_cast<Bytef*>(in);
  FStream.avail_in = uInt(n);
  uint8_t chunk[16384];
  for (;;) {
    FStream.next_out = chunk;
    FStream.avail_out = sizeof chunk;
    int rc = inflate(&FStream, Z_SYNC_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - FStream.avail_out));
    if (out.size() > FMaxOut) ThrowSSH(SSH_ERR_COMPRESSION, "payload too large");
    if (rc == Z_BUF_ERROR || (rc == Z_OK && FStream.avail_in == 0 && FStream.avail_out != 0)) break;
    if (rc != Z_OK) ThrowSSH(SSH_ERR_COMPRESSION, "inflate");
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
}
