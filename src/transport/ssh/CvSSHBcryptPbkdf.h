#pragma once
// bcrypt_pbkdf, the key derivation of passphrase-protected "openssh-key-v1" files (OpenBSD's
// PBKDF2-like construction over an expensive Blowfish key schedule with SHA-512).

#include <cstddef>
#include <cstdint>

// Derives keyLen bytes; false for bad arguments (no rounds, empty salt, key longer than 1024 bytes).
bool SSHBcryptPbkdf(const char* pass, std::size_t passLen, const uint8_t* salt, std::size_t saltLen, uint8_t* key,
                    std::size_t keyLen, unsigned rounds);
