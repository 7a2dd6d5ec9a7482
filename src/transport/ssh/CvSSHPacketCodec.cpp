#include "transport/ssh/CvSSHPacketCodec.h"

#include "transport/ssh/CvSSHError.h"

#include <openssl/rand.h>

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
  if (FInPos > 0 && FInPos == FIn.size()) {
    FIn.clear();
    FInPos = 0;
  } else if (FInPos > 65536) {
    FIn.erase(FIn.begin(), FIn.begin() + std::ptrdiff_t(FInPos));
    FInPos = 0;
  }
  FIn.insert(FIn.end(), data, data + size);
}

bool TCvSSHPacketDecoder::Next(TKvSecureBytes& payload) {
  const std::size_t avail = FIn.size() - FInPos;
  const uint8_t* head = FIn.data() + FInPos;
  if (!FHaveLength) {
    if (avail < FCipher->LengthBytesNeeded()) return false;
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
  if (avail < wire) return false;
  if (!FCipher->Open(FSeq, head, wire, FPlain)) ThrowSSH(SSH_ERR_MAC);
  FInPos += wire;
  FHaveLength = false;
  const uint8_t pad = FPlain[4];
  if (pad < 4 || std::size_t(pad) + 1 > FLength) ThrowSSH(SSH_ERR_INVALID_PACKET, "bad padding");
  const std::size_t payloadLen = FLength - 1 - pad;
  if (FDecompressor) {
    FDecompressor->Decompress(FPlain.data() + 5, payloadLen, payload);
  } else {
    payload.assign(FPlain.begin() + 5, FPlain.begin() + 5 + std::ptrdiff_t(payloadLen));
  }
  FBytesSinceKeys += FLength;
  ++FPacketsSinceKeys;
  if (FSeq == UINT32_MAX) FSeqExhausted = true;
  ++FSeq;
  return true;
}
