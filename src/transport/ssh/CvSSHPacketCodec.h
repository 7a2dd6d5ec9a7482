#pragma once
// Binary packet framing (RFC 4253 section 6) for one direction each:
//   uint32 packet_length | byte padding_length | payload | random padding | MAC or tag
// The encoder takes payloads and appends wire bytes; the decoder is fed wire bytes in any
// pieces and hands out whole payloads. Both count sequence numbers and refuse to let them wrap:
// "sequence_number ... wrap around to zero after every 2^32 packets" is legal in RFC 4253, but
// strict key exchange resets it at each NEWKEYS and the client re-keys long before, so a wrap
// here means something is wrong and ends the connection.

#include "transport/ssh/CvSSHBuffer.h"
#include "transport/ssh/CvSSHCipher.h"
#include "transport/ssh/CvSSHCompression.h"

#include <cstdint>
#include <memory>

// Largest packet_length accepted: 256 KiB of channel data plus headers, padding and margin.
constexpr uint32_t kSSHMaxPacketLength = 256 * 1024 + 4096;
// Largest payload (compressed or not) a packet may carry.
constexpr std::size_t kSSHMaxPayload = kSSHMaxPacketLength - 5;

class TCvSSHPacketEncoder {
public:
  TCvSSHPacketEncoder();
  // Frames one payload and appends the wire bytes to out.
  void Encode(const uint8_t* payload, std::size_t size, TKvSecureBytes& out);
  void SetCipher(std::unique_ptr<TCvSSHPacketCipher> cipher);
  void SetCompressor(std::unique_ptr<TCvSSHCompressor> compressor) { FCompressor = std::move(compressor); }
  bool Compressing() const { return FCompressor != nullptr; }
  uint32_t SequenceNumber() const { return FSeq; }
  void ResetSequenceNumber() { FSeq = 0; }
  uint64_t BytesSinceKeys() const { return FBytesSinceKeys; }
  uint64_t PacketsSinceKeys() const { return FPacketsSinceKeys; }

private:
  std::unique_ptr<TCvSSHPacketCipher> FCipher;    // current protection
  std::unique_ptr<TCvSSHCompressor> FCompressor;  // set once compression is active
  uint32_t FSeq = 0;                              // sequence number of the next packet
  bool FSeqExhausted = false;                     // the last number was used
  uint64_t FBytesSinceKeys = 0;                   // payload bytes under the current keys
  uint64_t FPacketsSinceKeys = 0;                 // packets under the current keys
  TKvSecureBytes FScratch;                        // plaintext packet being built
  TKvSecureBytes FCompressed;                     // compressed payload
};

class TCvSSHPacketDecoder {
public:
  TCvSSHPacketDecoder();
  // Copies received bytes into the decoder.
  void Feed(const uint8_t* data, std::size_t size);
  // Lends received bytes: Next decrypts whole packets straight out of them and copies only the
  // start of a packet that is still incomplete. Keep() must end the loan before the bytes change.
  void Lend(const uint8_t* data, std::size_t size);
  // Copies the lent bytes Next has not consumed and ends the loan.
  void Keep();
  // Takes the next whole packet's payload out of the buffered bytes; false when more bytes are
  // needed. Throws ECvSSHError on bad length or padding (6), failed integrity (8), wrap (11).
  // The view stays valid until the next call of Next, Feed, Lend or SetDecompressor.
  bool Next(TKvByteView& payload);
  // The same into a buffer of the caller's.
  bool Next(TKvSecureBytes& payload);
  // Takes effect for the packet after the one Next returned last.
  void SetCipher(std::unique_ptr<TCvSSHPacketCipher> cipher);
  void SetDecompressor(std::unique_ptr<TCvSSHDecompressor> d) { FDecompressor = std::move(d); }
  bool Decompressing() const { return FDecompressor != nullptr; }
  uint32_t SequenceNumber() const { return FSeq; }
  void ResetSequenceNumber() { FSeq = 0; }
  uint64_t BytesSinceKeys() const { return FBytesSinceKeys; }
  uint64_t PacketsSinceKeys() const { return FPacketsSinceKeys; }
  std::size_t Buffered() const { return FIn.size() - FInPos + FLoanSize - FLoanPos; }

private:
  // Start of the unconsumed bytes and how many of them are contiguous there, with at least need
  // bytes when that many were received: a packet begun in FIn is completed from the loan.
  std::size_t Gather(std::size_t need, const uint8_t*& head);
  void Consume(std::size_t n);

  std::unique_ptr<TCvSSHPacketCipher> FCipher;        // current protection
  std::unique_ptr<TCvSSHDecompressor> FDecompressor;  // set once decompression is active
  TKvSecureBytes FIn;                                 // received bytes not yet consumed
  std::size_t FInPos = 0;                             // first unconsumed byte of FIn
  const uint8_t* FLoan = nullptr;                     // lent bytes (read after those of FIn)
  std::size_t FLoanSize = 0;                          // number of lent bytes
  std::size_t FLoanPos = 0;                           // first unconsumed lent byte
  bool FHaveLength = false;                           // packet_length of the current packet is known
  uint32_t FLength = 0;                               // that packet_length
  uint32_t FSeq = 0;                                  // sequence number of the next packet
  bool FSeqExhausted = false;                         // the last number was used
  uint64_t FBytesSinceKeys = 0;                       // payload bytes under the current keys
  uint64_t FPacketsSinceKeys = 0;                     // packets under the current keys
  TKvSecureBytes FPlain;                              // decrypted packet (grows to the largest seen)
  TKvSecureBytes FInflated;                           // decompressed payload
};
