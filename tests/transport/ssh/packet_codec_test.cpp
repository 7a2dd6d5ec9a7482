// Packet codec: round trips through every cipher/MAC pairing, tampering, framing limits.
#include "transport/ssh/CvSSHBuffer.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHPacketCodec.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <string>
#include <tuple>

namespace {

// Fills n bytes from OpenSSL's generator, so keys, IVs and payloads differ on every run; n of 0
// gives an empty buffer.
TKvSecureBytes RandomBytes(std::size_t n) {
  TKvSecureBytes b(n);
  RAND_bytes(b.data(), int(n));
  return b;
}

// One suite parameter; AEAD ciphers carry an empty Mac.
struct TPair {
  std::string Cipher;  // cipher name
  std::string Mac;     // MAC name (ignored for aead)
};

class PacketCodecPairs : public ::testing::TestWithParam<TPair> {
protected:
  // Encoder and decoder get the same key, IV and MAC key, with lengths taken from the cipher and
  // MAC tables; only the last argument of MakePacketCipher differs, true for the encoder and false
  // for the decoder.
  void SetUp() override {
    auto ci = SSHCipherInfo(GetParam().Cipher);
    auto mi = SSHMacInfo(GetParam().Mac);
    key = RandomBytes(ci.KeyLen);
    iv = RandomBytes(ci.IvLen);
    macKey = RandomBytes(mi.KeyLen);
    enc.SetCipher(MakePacketCipher(GetParam().Cipher, GetParam().Mac, key, iv, macKey, true));
    dec.SetCipher(MakePacketCipher(GetParam().Cipher, GetParam().Mac, key, iv, macKey, false));
  }
  TKvSecureBytes key, iv, macKey;
  TCvSSHPacketEncoder enc;
  TCvSSHPacketDecoder dec;
};

TEST_P(PacketCodecPairs, RoundTripOfManySizesFedBytewise) {
  TKvSecureBytes wire;
  std::vector<TKvSecureBytes> sent;
  // Sizes sit around 16-byte block edges and go past 256 KiB; each Encode appends its packet to
  // wire, so wire ends up holding all nine packets back to back.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 70000u, 262144u + 100u}) {
    sent.push_back(RandomBytes(size));
    enc.Encode(sent.back().data(), size, wire);
  }
  // Feed in odd-sized pieces so lengths and bodies straddle calls.
  std::size_t got = 0, pos = 0, step = 1;
  TKvSecureBytes payload;
  while (pos < wire.size()) {
    std::size_t n = std::min(step, wire.size() - pos);
    dec.Feed(wire.data() + pos, n);
    pos += n;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 72, ... and stay within 1..1021, so cuts fall in
    // lengths, bodies and MACs alike.
    step = step * 3 % 1021 + 1;
    // One piece can complete several small packets, so Next is drained until it returns false
    // before more bytes are fed.
    while (dec.Next(payload)) {
      // Stops before sent is indexed past its end if the decoder yields an extra packet.
      ASSERT_LT(got, sent.size());
      EXPECT_EQ(payload, sent[got]) << "packet " << got;
      ++got;
    }
  }
  EXPECT_EQ(got, sent.size());
  // Both sides count one per packet, so equal sequence numbers and nothing buffered show that no
  // packet was dropped, repeated or left half-read.
  EXPECT_EQ(dec.SequenceNumber(), enc.SequenceNumber());
  EXPECT_EQ(dec.Buffered(), 0u);
}

TEST_P(PacketCodecPairs, LentPiecesAreDecodedInPlaceAndTheirRestKept) {
  TKvSecureBytes wire;
  std::vector<TKvSecureBytes> sent;
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 32768u, 70000u, 262144u + 100u, 9u}) {
    sent.push_back(RandomBytes(size));
    enc.Encode(sent.back().data(), size, wire);
  }
  // Each piece lives in a buffer that is overwritten after Keep, as a socket read buffer is; the
  // pieces cut lengths, bodies and tags, and some hold several whole packets.
  std::size_t got = 0, pos = 0, step = 3;
  TKvByteView payload;
  TKvBytes piece;
  while (pos < wire.size()) {
    std::size_t n = std::min(step, wire.size() - pos);
    piece.assign(wire.begin() + std::ptrdiff_t(pos), wire.begin() + std::ptrdiff_t(pos + n));
    pos += n;
    // Steps run 3, 22, 155, 1086, 7603, 53222, 72553, ..., so early pieces split a single header
    // while later ones span several whole packets.
    step = step * 7 % 150001 + 1;
    // The piece is lent so that packets can be decoded in place; each payload view is compared
    // inside the loop, before Keep and the overwrite below.
    dec.Lend(piece.data(), piece.size());
    while (dec.Next(payload)) {
      ASSERT_LT(got, sent.size());
      EXPECT_EQ(TKvSecureBytes(payload.Data, payload.Data + payload.Size), sent[got]) << "packet " << got;
      ++got;
    }
    // Keep must retain any unfinished packet bytes of this piece, because the next line destroys
    // them and the following piece continues that packet.
    dec.Keep();
    // Any byte the decoder still pointed at instead of keeping now reads as 0xA5, which breaks the
    // next MAC check or payload comparison.
    std::fill(piece.begin(), piece.end(), uint8_t(0xA5));
  }
  EXPECT_EQ(got, sent.size());
  EXPECT_EQ(dec.SequenceNumber(), enc.SequenceNumber());
  EXPECT_EQ(dec.Buffered(), 0u);
}

TEST_P(PacketCodecPairs, AnyFlippedBitIsRejected) {
  TKvSecureBytes msg = RandomBytes(40), wire;
  enc.Encode(msg.data(), msg.size(), wire);
  // Every byte of the wire form, one at a time, on a fresh decoder with the same keys.
  for (std::size_t i = 0; i < wire.size(); ++i) {
    // A fresh decoder per byte starts in the same state the encoder had for this single packet, so
    // the flipped bit is the only difference.
    TCvSSHPacketDecoder d;
    d.SetCipher(MakePacketCipher(GetParam().Cipher, GetParam().Mac, key, iv, macKey, false));
    TKvSecureBytes bad = wire, payload;
    bad[i] ^= 0x01;
    d.Feed(bad.data(), bad.size());
    try {
      bool done = d.Next(payload);
      // A flipped length bit may leave the decoder waiting for bytes that never come.
      EXPECT_FALSE(done) << "tampered byte " << i << " accepted";
    } catch (const ECvSSHError& e) {
      // Either a failed MAC or a refused framing field counts as rejection; any other error code
      // fails.
      EXPECT_TRUE(e.ErrorCode == SSH_ERR_MAC || e.ErrorCode == SSH_ERR_INVALID_PACKET) << e.what();
    }
  }
}

TEST_P(PacketCodecPairs, WrongSequenceNumberIsRejected) {
  TKvSecureBytes msg = RandomBytes(10), wire, skipped, payload;
  // The decoder starts one packet behind the encoder, so the packet it sees was sealed for the
  // next sequence number and must not authenticate.
  enc.Encode(msg.data(), msg.size(), skipped);  // the decoder never sees packet 0
  enc.Encode(msg.data(), msg.size(), wire);
  dec.Feed(wire.data(), wire.size());
  try {
    // Returning false, still waiting, also passes; only returning true fails.
    EXPECT_FALSE(dec.Next(payload));
  } catch (const ECvSSHError& e) {
    EXPECT_TRUE(e.ErrorCode == SSH_ERR_MAC || e.ErrorCode == SSH_ERR_INVALID_PACKET) << e.what();
  }
}

// 3 AEAD ciphers plus 6 ciphers times 7 MACs give 45 pairs.
std::vector<TPair> AllPairs() {
  std::vector<TPair> v;
  for (const char* aead : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"})
    v.push_back({aead, ""});
  for (const char* c : {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes256-cbc", "3des-cbc"})
    for (const char* m : {"hmac-sha2-256", "hmac-sha2-512", "hmac-sha2-256-etm@openssh.com",
                          "hmac-sha2-512-etm@openssh.com", "hmac-sha1", "hmac-sha1-96", "hmac-md5-96"})
      v.push_back({c, m});
  return v;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// aes128-ctr with hmac-sha1 is named aes128_ctr_hmac_sha1.
INSTANTIATE_TEST_SUITE_P(All, PacketCodecPairs, ::testing::ValuesIn(AllPairs()), [](const auto& testCase) {
  std::string n = testCase.param.Cipher + "_" + testCase.param.Mac;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// With no cipher set the encoder writes the bare RFC 4253 layout. For this 4-byte payload, 4
// length bytes + 1 + 4 = 9 bytes need at least 4 padding bytes and a multiple of 8, so the
// smallest packet has 7 padding bytes, packet_length 12 and 16 bytes on the wire.
TEST(PacketCodec, PlainFramingFollowsTheRfcLayout) {
  TCvSSHPacketEncoder e;
  TKvSecureBytes wire;
  const uint8_t payload[] = {20, 1, 2, 3};
  e.Encode(payload, sizeof payload, wire);
  // packet_length | padding_length | payload | padding, a multiple of 8, padding at least 4.
  ASSERT_GE(wire.size(), 16u);
  EXPECT_EQ(wire.size() % 8, 0u);
  // packet_length is big-endian and excludes its own 4 bytes.
  uint32_t len = (uint32_t(wire[0]) << 24) | (uint32_t(wire[1]) << 16) | (uint32_t(wire[2]) << 8) | wire[3];
  EXPECT_EQ(len + 4, wire.size());
  EXPECT_GE(wire[4], 4);
  EXPECT_EQ(std::size_t(wire[4]) + 1 + sizeof payload, len);
  EXPECT_EQ(0, memcmp(wire.data() + 5, payload, sizeof payload));
}

TEST(PacketCodec, OversizedOrMisalignedLengthsAreRefusedBeforeWaiting) {
  struct TCase {
    uint32_t Length;  // announced packet_length
    const char* Why;  // what is wrong
  };
  // Each length alone is invalid: past the maximum, near the top of uint32, zero, or 13, where 13
  // + 4 is not a multiple of 8. The decoder gets only 8 bytes, so it must refuse from the header
  // instead of waiting for a body.
  for (TCase c : {TCase{kSSHMaxPacketLength + 4, "too long"}, TCase{0xFFFFFFF4u, "huge"}, TCase{0, "zero"},
                  TCase{13, "not a multiple of 8"}}) {
    TCvSSHPacketDecoder d;
    // Four big-endian length bytes, padding length 4, then zeros.
    uint8_t head[8] = {uint8_t(c.Length >> 24), uint8_t(c.Length >> 16), uint8_t(c.Length >> 8), uint8_t(c.Length), 4};
    d.Feed(head, sizeof head);
    TKvSecureBytes payload;
    try {
      d.Next(payload);
      ADD_FAILURE() << c.Why << " accepted";
    } catch (const ECvSSHError& e) {
      EXPECT_EQ(e.ErrorCode, SSH_ERR_INVALID_PACKET) << c.Why;
    }
  }
}

TEST(PacketCodec, PaddingShorterThanFourIsRefused) {
  // Length 12 and 16 bytes in all satisfy the block rule, so only the padding length of 3 is
  // wrong: the payload would be bytes 1..8 and the padding 9..11.
  uint8_t pkt[16] = {0, 0, 0, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  TCvSSHPacketDecoder d;
  d.Feed(pkt, sizeof pkt);
  TKvSecureBytes payload;
  EXPECT_THROW(d.Next(payload), ECvSSHError);
}

TEST(PacketCodec, CompressedRoundTrip) {
  TCvSSHPacketEncoder e;
  TCvSSHPacketDecoder d;
  // Payloads of 0 to 19000 bytes, each a single repeated letter, total 190000 bytes, yet the wire
  // must stay under 20000.
  e.SetCompressor(std::make_unique<TCvSSHCompressor>(6));
  // The decompressor's argument caps the output size; kSSHMaxPayload lets every packet here
  // through.
  d.SetDecompressor(std::make_unique<TCvSSHDecompressor>(kSSHMaxPayload));
  TKvSecureBytes wire, payload;
  std::vector<TKvSecureBytes> sent;
  for (int i = 0; i < 20; ++i) {
    TKvSecureBytes m(1000 * i, uint8_t('a' + i));
    sent.push_back(m);
    e.Encode(m.data(), m.size(), wire);
  }
  d.Feed(wire.data(), wire.size());
  for (const auto& m : sent) {
    ASSERT_TRUE(d.Next(payload));
    EXPECT_EQ(payload, m);
  }
  EXPECT_LT(wire.size(), 20000u);  // repetitive text shrinks
}

TEST(PacketCodec, DecompressionBombIsRefused) {
  TCvSSHPacketEncoder e;
  TCvSSHPacketDecoder d;
  e.SetCompressor(std::make_unique<TCvSSHCompressor>(9));
  // 5000 zero bytes shrink to a short packet, but inflating them passes the 1000-byte cap, which
  // must raise SSH_ERR_COMPRESSION rather than return the payload.
  d.SetDecompressor(std::make_unique<TCvSSHDecompressor>(1000));
  TKvSecureBytes m(5000, 0), wire, payload;
  e.Encode(m.data(), m.size(), wire);
  d.Feed(wire.data(), wire.size());
  try {
    d.Next(payload);
    ADD_FAILURE() << "bomb accepted";
  } catch (const ECvSSHError& ex) {
    EXPECT_EQ(ex.ErrorCode, SSH_ERR_COMPRESSION);
  }
}

TEST(SSHBuffer, ReadersStopAtTheEnd) {
  TCvSSHWriter w;
  w.PutUInt32(7);
  w.PutString("abc");
  // Names are joined with commas and not escaped, so the reader splits "b,c" and gets three names.
  w.PutNameList({"a", "b,c"});
  const uint8_t mag[] = {0x00, 0x80, 0x01};
  // The leading zero is dropped and, as 0x80 has its high bit set, the RFC 4251 mpint form adds a
  // zero sign byte; the reader strips it and returns the 2-byte magnitude 0x80 0x01.
  w.PutMPIntUnsigned(mag, sizeof mag);
  TCvSSHReader r(w.Data());
  EXPECT_EQ(r.GetUInt32(), 7u);
  EXPECT_EQ(r.GetString().Str(), "abc");
  EXPECT_EQ(r.GetNameList(), (std::vector<std::string>{"a", "b", "c"}));
  auto m = r.GetMPIntUnsigned();
  ASSERT_EQ(m.Size, 2u);
  EXPECT_EQ(m.Data[0], 0x80);
  EXPECT_TRUE(r.AtEnd());
  // Reading past the end throws instead of returning a default.
  EXPECT_THROW(r.GetByte(), ECvSSHError);
  // A string whose count runs past the end.
  const uint8_t bad[] = {0, 0, 0, 9, 'x'};
  // The count says 9 bytes but only one follows, so GetString must throw rather than read past the
  // buffer.
  TCvSSHReader r2(bad, sizeof bad);
  EXPECT_THROW(r2.GetString(), ECvSSHError);
}

}  // namespace
