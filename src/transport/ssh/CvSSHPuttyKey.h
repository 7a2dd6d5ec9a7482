#pragma once
// PuTTY private key files (".ppk", format versions 2 and 3): the text container, its integrity
// MAC and its optional "aes256-cbc" encryption (SHA-1 key derivation in version 2, Argon2 in
// version 3). The key itself is built by TCvSSHKey from the blobs returned here.

#include "transport/ssh/CvSSHBuffer.h"

#include <string>

struct TKvPuttyKeyParts {
  std::string Algorithm;       // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string Comment;         // the "Comment" header
  TKvBytes PublicBlob;         // the public key's wire blob
  TKvSecureBytes PrivateBlob;  // the decrypted private fields (padding included)
};

// Whether the text starts like a PuTTY key file of any version.
bool SSHIsPuttyKeyText(const std::string& text);
// Parses and checks a version 2 or 3 file. Throws ECvSSHError(6) for any other version, a
// malformed file, a missing or wrong passphrase, or a failed integrity check.
TKvPuttyKeyParts SSHReadPuttyKeyFile(const std::string& text, const std::string& passphrase);
