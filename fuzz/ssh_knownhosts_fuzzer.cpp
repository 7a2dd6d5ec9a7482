// libFuzzer target for known_hosts text (a file anyone with write access to ~/.ssh can shape):
// parsing, plain and hashed host matching, wildcard patterns and the verdict for a fixed key.
#include "transport/ssh/CvSSHKeys.h"
#include "transport/ssh/CvSSHKnownHosts.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const TCvSSHKey key = TCvSSHKey::FromOpenSSHLine(
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl fuzz");
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCvSSHKnownHosts kh;
  kh.LoadFromText(text);
  for (const char* host : {"example.org", "127.0.0.1", "::1"})
    for (int port : {22, 2222}) kh.Check(host, port, key);
  // The first line's host field as a pattern against a fixed name.
  const std::string first = text.substr(0, text.find_first_of(" \n"));
  TCvSSHKnownHosts::HostsMatch(first, "[a.example.org]:2222");
  return 0;
}
