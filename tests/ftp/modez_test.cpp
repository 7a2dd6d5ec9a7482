// MODE Z stream codec against plain zlib.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPModeZ.h"

namespace {
// The same seed always gives the same bytes. Where rng() % 7 is zero (about one byte in seven) the
// byte is an arbitrary rng() value cut to char; every other byte is 'a', 'b' or 'c'. The data
// compresses well but is not uniform.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return s;
}
}  // namespace

// The size list opens with an empty block and mixes small and large sizes. Each size is also its
// seed, so the blocks differ. Checking after every block shows the inflater already has all data
// sent so far, not just once the stream is finished.
TEST(ModeZ, BlocksInflateOnArrivalAndRoundTrip) {
  TCvFTPDeflater d;
  TCvFTPInflater i;
  d.Init(8);
  i.Init();
  std::string all;
  std::string back;
  for (std::size_t size : {0u, 1u, 65536u, 300000u, 17u}) {
    std::string block = RandomBytes(size, static_cast<unsigned>(size));
    all += block;
    // Partial flush: each block is whole on the other side before the stream ends.
    back += i.Decompress(d.Compress(block));
    EXPECT_EQ(back, all);
  }
  // Finish writes the end of the stream and leaves the deflater uninitialized. After it, Compress
  // would need another Init.
  back += i.Decompress(d.Finish());
  EXPECT_TRUE(i.StreamEnded());
  EXPECT_FALSE(d.Initialized());
  EXPECT_EQ(back, all);
}

TEST(ModeZ, EmptyStreamEndIsAValidZlibStream) {
  TCvFTPDeflater d;
  d.Init(0);  // level 0 sent to the server, 6 used
  // Finish is called with no Compress before it, yet its output must still be a complete zlib
  // stream. Plain uncompress must accept it and yield zero bytes.
  std::string end = d.Finish();
  char out[8];
  uLongf outLen = sizeof out;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out), &outLen, reinterpret_cast<const Bytef*>(end.data()), end.size()),
            Z_OK);
  EXPECT_EQ(outLen, 0u);
}

// zlib packs a million equal bytes into very little input. Decompress must keep inflating until
// all of it is out, not return after one output buffer.
TEST(ModeZ, HighlyCompressedBlockExpandsBeyondOnePortion) {
  std::string plain(1000000, 'z');
  uLongf len = compressBound(plain.size());
  std::string packed(len, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(plain.data()),
                     plain.size()),
            Z_OK);
  packed.resize(len);
  TCvFTPInflater i;
  i.Init();
  EXPECT_EQ(i.Decompress(packed), plain);
}

TEST(ModeZ, Failures) {
  TCvFTPDeflater d;
  TCvFTPInflater i;
  try {
    // Both codecs refuse to work before Init. After Init, a header that is not zlib makes inflate
    // return Z_DATA_ERROR (-3), and the exception message must carry that code.
    d.Compress("x");
    ADD_FAILURE();
  } catch (const ECvFTPSError& e) {
    EXPECT_STREQ(e.what(), "Uninitialized ZLib context");
  }
  EXPECT_THROW(i.Decompress("x"), ECvFTPSError);
  i.Init();
  try {
    i.Decompress("not zlib at all");
    ADD_FAILURE();
  } catch (const ECvFTPZlibError& e) {
    EXPECT_STREQ(e.what(), "Decompression failed, inflate returned [-3]");
  }
}
