/*
 * Wraps zlib streams for MODE Z transfers: each class keeps its z_stream behind a private struct,
 * and a flag records whether zlib currently holds state for it. The compressor is used as Init,
 * then Compress for each block, then Finish. The decompressor is used as Init, then Decompress for
 * each block until the end of the stream has been seen. Reset frees the zlib state at most once
 * per Init, and Init, Finish and both destructors all call it.
 */
#include "ftp/CvFTPModeZ.h"

#include <zlib.h>

#include "ftp/CvFTPErrors.h"

namespace {
// Output buffer per deflate call; output larger than this is collected over further rounds of the
// loop.
constexpr std::size_t kDeflatePortion = 65536;
constexpr std::size_t kInflatePortion = 70000;

[[noreturn]] void DeflateFailed(int rc) {
  throw ECvFTPZlibError("Compression failed, deflate returned [" + std::to_string(rc) + "]", 0);
}
}  // namespace

struct TCvFTPDeflater::TImpl {
  z_stream Z{};
};
struct TCvFTPInflater::TImpl {
  z_stream Z{};
};

TCvFTPDeflater::TCvFTPDeflater() : F(std::make_unique<TImpl>()) {}
TCvFTPDeflater::~TCvFTPDeflater() { Reset(); }

void TCvFTPDeflater::Init(int level) {
  // Frees any stream still open, so calling Init twice does not leak the earlier zlib state.
  Reset();
  F->Z = z_stream{};
  // windowBits 15 gives the zlib header and a 32 KiB window; memLevel 8 is zlib's usual setting.
  int rc = deflateInit2(&F->Z, (level >= 1 && level <= 9) ? level : 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) DeflateFailed(rc);
  FInitialized = true;
}

void TCvFTPDeflater::Reset() {
  if (FInitialized) deflateEnd(&F->Z);
  FInitialized = false;
}

std::string TCvFTPDeflater::Compress(const std::string& block) {
  if (!FInitialized) throw ECvFTPSError(cvftpmsg::kZlibUninitialized, 0);
  std::string out;
  if (block.empty()) return out;  // nothing to flush; deflate would report no progress
  F->Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  F->Z.avail_in = static_cast<uInt>(block.size());
  char portion[kDeflatePortion];
  do {
    F->Z.next_out = reinterpret_cast<Bytef*>(portion);
    F->Z.avail_out = sizeof portion;
    int rc = deflate(&F->Z, Z_PARTIAL_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, e.g. the previous round exactly filled the
    // buffer and nothing was left; it is not a failure.
    if (rc != Z_OK && rc != Z_BUF_ERROR) DeflateFailed(rc);
    out.append(portion, sizeof portion - F->Z.avail_out);
  } while (F->Z.avail_out == 0 || F->Z.avail_in > 0);
  return out;
}

std::string TCvFTPDeflater::Finish() {
  if (!FInitialized) throw ECvFTPSError(cvftpmsg::kZlibUninitialized, 0);
  std::string out;
  char portion[kDeflatePortion];
  F->Z.next_in = nullptr;
  F->Z.avail_in = 0;
  int rc;
  do {
    F->Z.next_out = reinterpret_cast<Bytef*>(portion);
    F->Z.avail_out = sizeof portion;
    rc = deflate(&F->Z, Z_FINISH);
    out.append(portion, sizeof portion - F->Z.avail_out);
  } while (rc == Z_OK);
  // The stream is freed before a possible throw, so a failed Finish still leaves the object
  // uninitialised.
  Reset();
  if (rc != Z_STREAM_END) DeflateFailed(rc);
  return out;
}

TCvFTPInflater::TCvFTPInflater() : F(std::make_unique<TImpl>()) {}
TCvFTPInflater::~TCvFTPInflater() { Reset(); }

void TCvFTPInflater::Init() {
  Reset();
  F->Z = z_stream{};
  int rc = inflateInit2(&F->Z, 15);
  if (rc != Z_OK) throw ECvFTPZlibError("Decompression failed, inflate returned [" + std::to_string(rc) + "]", 0);
  FInitialized = true;
  // A fresh stream accepts input again after an earlier stream ended.
  FEnded = false;
}

void TCvFTPInflater::Reset() {
  if (FInitialized) inflateEnd(&F->Z);
  FInitialized = false;
}

std::string TCvFTPInflater::Decompress(const std::string& block) {
  if (!FInitialized) throw ECvFTPSError(cvftpmsg::kZlibUninitialized, 0);
  std::string out;
  if (FEnded) return out;
  F->Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  F->Z.avail_in = static_cast<uInt>(block.size());
  std::string portion(kInflatePortion, '\0');
  // Also go on while the last portion came back full: inflate may hold more output for input it
  // has already consumed.
  bool outputFull = false;
  while (F->Z.avail_in > 0 || outputFull) {
    F->Z.next_out = reinterpret_cast<Bytef*>(portion.data());
    F->Z.avail_out = static_cast<uInt>(portion.size());
    int rc = inflate(&F->Z, Z_NO_FLUSH);
    std::size_t produced = portion.size() - F->Z.avail_out;
    out.append(portion.data(), produced);
    if (rc == Z_STREAM_END) {
      FEnded = true;
      break;
    }
    if (rc == Z_BUF_ERROR) {
      if (F->Z.avail_in == 0) break;  // nothing was held back after all
      throw ECvFTPSilentAbort();
    }
    if (rc != Z_OK) throw ECvFTPZlibError("Decompression failed, inflate returned [" + std::to_string(rc) + "]", 0);
    // A full buffer may mean inflate has more output for input it already took, so the loop runs
    // again even with avail_in at 0.
    outputFull = F->Z.avail_out == 0;
  }
  return out;
}
