#include "transport/ssh/CvSSHPacketCodec.h"

#include "transport/ssh/CvSSHError.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

TCvSSHPacketEncoder::TCvSSHPacketEncoder() : FCipher(MakeNoneCipher()) {}

void TCvSSHPacketEncoder::SetCipher(std::unique_ptr<TCvSSHPacketCipher> cipher) {
  FCipher = std::move(cipher);
  FBytesSinceKeys = 0;
  FPacketsSinceKeys = 0;
}

void TCvSSHPacketEncoder::Encode(const uint8_t* payload, std::size_t size, TKvSecureBytes& out) {
  if (FSeqExhausted) ThrowSSH(SSH_ERR_SEQUENCE_EXHAUSTED);
  if (FCompressor) {
    FCompressor->Compress(payload, size, FCompressed);
    payload = FCompressed.data();
    size = FCompressed.size();
  }
  if (size > kSSHMaxPayload) ThrowSSH(SSH_ERR_INVALID_PACKET, "payload too large");
  // "random padding: Arbitrary-length padding, such that the total length of (packet_length ||
  //  padding_length || payload || random padding) is a multiple of the cipher block size or 8,
  //  whichever is larger ... at least four bytes"; the etm and aead layouts leave the length out.
  const std::size_t block = FCipher->BlockSize();
  const std::size_t aligned = 1 + size + (FCipher->LengthOutsideBlocks() ? 0 : 4);
  std::size_t pad = block - aligned % block;
  if (pad < 4) pad += block;
  while (4 + 1 + size + pad < 16) pad += block;
  const std::size_t packetLength = 1 + size + pad;
  FScratch.resize(4 + packetLength);
  uint8_t* p = FScratch.data();
  p[0] = uint8_t(packetLength >> 24);
  p[1] = uint8_t(packetLength >> 16);
  p[2] = uint8_t(packetLength >> 8);
  p[3] = uint8_t(packetLength);
  p[4] = uint8_t(pad);
  if (size) std::memcpy(p + 5, payload, size);
  if (RAND_bytes(p + 5 + size, int(pad)) != 1) ThrowSSH(SSH_ERR_KEX_FAILED, "random");
  FCipher->Seal(FSeq, p, FScratch.size(), out);
  FBytesSinceKeys += packetLength;
  ++FPacketsSinceKeys;
  if (FSeq == UINT32_MAX) FSeqExhausted = true;
  ++FSeq;
}

TCvSSHPacketDecoder::TCvSSHPacketDecoder() : FCipher(MakeNoneCipher()) {}

void TCvSSHPacketDecoder::SetCipher(std::unique_ptr<TCvSSHPacketCipher> cipher) {
  FCipher = std::move(cipher);
  FBytesSinceKeys = 0;
  FPacketsSinceKeys = 0;
}

void TCvSSHPacketDecoder::Feed(const uint8_t* data, std::size_t size) {
  Keep();
  if (FInPos > 0 && FInPos == FIn.size()) {
    FIn.clear();
    FInPos = 0;
  } else if (FInPos > 65536) {
    FIn.erase(FIn.begin(), FIn.begin() + std::ptrdiff_t(FInPos));
    FInPos = 0;
  }
  FIn.insert(FIn.end(), data, data + size);
}

void TCvSSHPacketDecoder::Lend(const uint8_t* data, std::size_t size) {
  Keep();
  FLoan = data;
  FLoanSize = size;
  FLoanPos = 0;
}

void TCvSSHPacketDecoder::Keep() {
  if (!FLoan) return;
  const uint8_t* rest = FLoan + FLoanPos;
  const std::size_t n = FLoanSize - FLoanPos;
  FLoan = nullptr;
  FLoanSize = FLoanPos = 0;
  if (n) Feed(rest, n);
}

std::size_t TCvSSHPacketDecoder::Gather(std::size_t need, const uint8_t*& head) {
  std::size_t own = FIn.size() - FInPos;
  if (own == 0) {
    head = FLoan + FLoanPos;
    return FLoanSize - FLoanPos;
  }
  if (own < need && FLoanPos < FLoanSize) {
    const std::size_t take = std::min(need - own, FLoanSize - FLoanPos);
    FIn.insert(FIn.end(), FLoan + FLoanPos, FLoan + FLoanPos + take);
    FLoanPos += take;
    own += take;
  }
  head = FIn.data() + FInPos;
  return own;
}

void TCvSSHPacketDecoder::Consume(std::size_t n) {
  if (FInPos < FIn.size()) {
    FInPos += n;  // Gather kept the whole packet in FIn
    if (FInPos == FIn.size()) {
      FIn.clear();
      FInPos = 0;
    }
  } else {
    FLoanPos += n;
  }
}

bool TCvSSHPacketDecoder::Next(TKvSecureBytes& payload) {
  TKvByteView v;
  if (!Next(v)) return false;
  payload.assign(v.Data, v.Data + v.Size);
  return true;
}

bool TCvSSHPacketDecoder::Next(TKvByteView& payload) {
  const uint8_t* head = nullptr;
  if (!FHaveLength) {
    if (Gather(FCipher->LengthBytesNeeded(), head) < FCipher->LengthBytesNeeded()) return false;
    if (FSeqExhausted) ThrowSSH(SSH_ERR_SEQUENCE_EXHAUSTED);
    FLength = FCipher->OpenLength(FSeq, head);
    // Checked before anything else is read, so a bad length cannot make us wait for or process
    // an attacker-chosen amount of data.
    const std::size_t block = FCipher->BlockSize();
    const std::size_t aligned = FLength + (FCipher->LengthOutsideBlocks() ? 0 : 4);
    if (FLength < 5 || FLength > kSSHMaxPacketLength || aligned % block != 0)
      ThrowSSH(SSH_ERR_INVALID_PACKET, "bad packet length");
    FHaveLength = true;
  }
  const std::size_t wire = 4 + std::size_t(FLength) + FCipher->TagSize();
  if (Gather(wire, head) < wire) return false;
  const std::size_t plainSize = 4 + std::size_t(FLength);
  if (FPlain.size() < plainSize) FPlain.resize(plainSize);
  if (!FCipher->Open(FSeq, head, wire, FPlain.data())) ThrowSSH(SSH_ERR_MAC);
  Consume(wire);
  FHaveLength = false;
  const uint8_t pad = FPlain[4];
  if (pad < 4 || std::size_t(pad) + 1 > FLength) ThrowSSH(SSH_ERR_INVALID_PACKET, "bad padding");
  const std::size_t payloadLen = FLength - 1 - pad;
  if (FDecompressor) {
    FDecompressor->Decompress(FPlain.data() + 5, payloadLen, FInflated);
    payload = {FInflated.data(), FInflated.size()};
  } else {
    payload = {FPlain.data() + 5, payloadLen};
  }
  FBytesSinceKeys += FLength;
  ++FPacketsSinceKeys;
  if (FSeq == UINT32_MAX) FSeqExhausted = true;
  ++FSeq;
  return true;
}
