// libFuzzer target for private key files: PuTTY ".ppk" versions 2 and 3, openssh-key-v1 and PEM.
// Inputs that name a costly key derivation (Argon2, bcrypt) are tried without a passphrase, so
// the loader's bounds and early refusals are what gets exercised, not the derivation's cost.
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool costly =
      text.find("Key-Derivation") != std::string::npos || text.find("OPENSSH PRIVATE KEY") != std::string::npos;
  for (const char* passphrase : {"", "quill"}) {
    if (costly && *passphrase) continue;
    try {
      TCvSSHKey k = TCvSSHKey::FromPrivateKeyText(text, passphrase);
      k.FingerprintSHA256();
      k.ToOpenSSHLine();
    } catch (const ECvSSHError&) {
    }
  }
  return 0;
}
