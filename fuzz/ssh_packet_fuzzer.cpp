// libFuzzer target for the SSH transport's input side: the binary packet decoder (plain, AEAD and
// compressed), the wire readers, public key and signature blobs, and the client's dispatch of
// whatever packets arrive right after the server's identification line.
#include "transport/ssh/CvSSHBuffer.h"
#include "transport/ssh/CvSSHClient.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/ssh/CvSSHPacketCodec.h"

#include <cstddef>
#include <cstdint>

namespace {

void ParseMessage(const TKvSecureBytes& p) {
  try {
    TCvSSHReader r(p);
    r.GetByte();
    r.GetRaw(16);
    for (int i = 0; i < 10; ++i) r.GetNameList();
    r.GetBool();
    r.GetUInt32();
  } catch (const ECvSSHError&) {
  }
  try {
    TCvSSHKey k = TCvSSHKey::FromBlob(p.data(), p.size());
    uint8_t data[4] = {1, 2, 3, 4};
    k.Verify(k.KeyType(), data, sizeof data, p.data(), p.size());
    k.FingerprintSHA256();
  } catch (const ECvSSHError&) {
  }
}

void Decode(TCvSSHPacketDecoder& d, const uint8_t* data, std::size_t size) {
  try {
    d.Feed(data, size);
    TKvSecureBytes payload;
    for (int i = 0; i < 64 && d.Next(payload); ++i) ParseMessage(payload);
  } catch (const ECvSSHError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
    case 0: {
      TCvSSHPacketDecoder d;
      Decode(d, data, size);
      break;
    }
    case 1: {
      // Fixed keys: the fuzzer cannot forge tags, but length decryption and bounds are exercised.
      TKvSecureBytes key(64, 0x42), iv(12, 0x24), none;
      TCvSSHPacketDecoder d;
      d.SetCipher(MakePacketCipher(size % 2 ? "chacha20-poly1305@openssh.com" : "aes128-gcm@openssh.com", "", key, iv,
                                   none, false));
      Decode(d, data, size);
      break;
    }
    case 2: {
      TCvSSHPacketDecoder d;
      d.SetDecompressor(std::make_unique<TCvSSHDecompressor>(kSSHMaxPayload));
      Decode(d, data, size);
      break;
    }
    default: {
      TCvSSHClient c;
      c.OnKeyValidate = [](const TCvSSHKey&, bool& v) { v = false; };
      c.Open();
      static const char kIdent[] = "SSH-2.0-OpenSSH_9.2\r\n";
      try {
        c.Feed(reinterpret_cast<const uint8_t*>(kIdent), sizeof kIdent - 1);
        c.Feed(data, size);
      } catch (const ECvSSHError&) {
      }
      break;
    }
  }
  return 0;
}
