#pragma once
// Packet protection of one direction: encryption plus integrity, in the three layouts SSH uses.
//   classic  (aes*-ctr, aes*-cbc, 3des-cbc with hmac-*):  Enc(len|padlen|payload|pad) || MAC(seq|plain)
//   etm      (same ciphers with hmac-*-etm@openssh.com):  len || Enc(padlen|payload|pad) || MAC(seq|len|cipher)
//   aead     (aes*-gcm@openssh.com, chacha20-poly1305@openssh.com): length authenticated with the packet
// The packet codec feeds whole packets in and out; it never sees keys. Tags are compared with
// CRYPTO_memcmp; key material lives in wiped buffers and OpenSSL contexts freed on destruction.

#include "transport/ssh/CvSSHBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

class TCvSSHPacketCipher {
public:
  virtual ~TCvSSHPacketCipher() = default;
  // Multiple the padded packet must reach (at least 8).
  virtual std::size_t BlockSize() const = 0;
  // Bytes of MAC or tag following each packet.
  virtual std::size_t TagSize() const = 0;
  // True when the length field is outside the block alignment (etm and aead layouts).
  virtual bool LengthOutsideBlocks() const = 0;
  // Wire bytes the decoder needs before OpenLength can tell the packet length.
  virtual std::size_t LengthBytesNeeded() const = 0;
  // Protects one plaintext packet (length field included) and appends the wire bytes to out.
  virtual void Seal(uint32_t seq, const uint8_t* packet, std::size_t size, TKvSecureBytes& out) = 0;
  // Returns packet_length from the first LengthBytesNeeded() wire bytes.
  virtual uint32_t OpenLength(uint32_t seq, const uint8_t* head) = 0;
  // Checks and decrypts a whole wire packet (4 + packet_length + TagSize() bytes) into plain,
  // which has room for 4 + packet_length bytes (length field included). False when the
  // integrity check fails; plain is then unspecified.
  virtual bool Open(uint32_t seq, const uint8_t* wire, std::size_t size, uint8_t* plain) = 0;
};

// Facts about a cipher or MAC name; zero sizes for names this build cannot provide.
struct TKvSSHCipherInfo {
  std::size_t KeyLen = 0;     // bytes of key
  std::size_t IvLen = 0;      // bytes of IV derived for it
  std::size_t BlockSize = 0;  // cipher block (8 minimum for padding)
  bool Aead = false;          // integrity included; no MAC is negotiated
};
struct TKvSSHMacInfo {
  std::size_t KeyLen = 0;  // bytes of MAC key
  std::size_t Len = 0;     // bytes of MAC sent
  bool Etm = false;        // encrypt-then-MAC layout
};

bool SSHCipherAvailable(const std::string& name);
bool SSHMacAvailable(const std::string& name);
TKvSSHCipherInfo SSHCipherInfo(const std::string& name);
TKvSSHMacInfo SSHMacInfo(const std::string& name);

// The protection of the initial unencrypted state.
std::unique_ptr<TCvSSHPacketCipher> MakeNoneCipher();
// Builds one direction. macName is ignored for aead ciphers. Throws ECvSSHError for unknown names.
std::unique_ptr<TCvSSHPacketCipher> MakePacketCipher(const std::string& cipherName, const std::string& macName,
                                                     const TKvSecureBytes& key, const TKvSecureBytes& iv,
                                                     const TKvSecureBytes& macKey, bool encrypt);
