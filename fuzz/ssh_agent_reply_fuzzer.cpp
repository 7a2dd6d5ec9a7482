// libFuzzer target for SSH agent replies (whatever listens on $SSH_AUTH_SOCK answers): the
// identities answer with its key blobs, and a sign response for each algorithm asked for.
#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    for (const TCvSSHKey& k : TCvSSHAgentClient::ParseIdentitiesAnswer(data, size)) k.FingerprintSHA256();
  } catch (const ECvSSHError&) {
  }
  for (const char* alg : {"ssh-ed25519", "rsa-sha2-512", "ecdsa-sha2-nistp256"}) {
    try {
      TCvSSHAgentClient::ParseSignResponse(data, size, alg);
    } catch (const ECvSSHError&) {
    }
  }
  return 0;
}
