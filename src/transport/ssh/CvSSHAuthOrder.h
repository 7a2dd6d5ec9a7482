#pragma once
// Which user-authentication method to try next (RFC 4252 5.1: after each failure the server lists
// the methods that "may productively continue"). Pure decision over bits; no I/O.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// AuthenticationTypes bits.
enum : uint32_t {
  SSH_AUTH_TYPE_RHOSTS = 1,
  SSH_AUTH_TYPE_PUBLICKEY = 2,
  SSH_AUTH_TYPE_PASSWORD = 4,
  SSH_AUTH_TYPE_HOSTBASED = 8,
  SSH_AUTH_TYPE_KEYBOARD = 16,
  SSH_AUTH_TYPE_GSSAPI_WITH_MIC = 32,
  SSH_AUTH_TYPE_GSSAPI_KEYEX = 64,
  SSH_AUTH_TYPE_PUBLICKEY_AGENT = 128,
};

enum class TKvSSHAuthOrder { aoDefault, aoKbdIntLast, aoCustom };

// Methods in table order (the order aoCustom breaks ties with).
inline constexpr std::array<uint32_t, 7> kSSHAuthTable = {
    SSH_AUTH_TYPE_GSSAPI_KEYEX, SSH_AUTH_TYPE_GSSAPI_WITH_MIC, SSH_AUTH_TYPE_KEYBOARD,       SSH_AUTH_TYPE_PUBLICKEY,
    SSH_AUTH_TYPE_PASSWORD,     SSH_AUTH_TYPE_HOSTBASED,       SSH_AUTH_TYPE_PUBLICKEY_AGENT};

// Wire name of a method bit ("publickey" for both key sources).
const char* SSHAuthMethodName(uint32_t type);
// Bits of the methods named in a USERAUTH_FAILURE list.
uint32_t SSHAuthBitsOf(const std::vector<std::string>& methods);

// Next method bit, or 0 when none is left: allowed, not dropped, listed by the server.
// priorities are indexed by table position (aoCustom only).
uint32_t SSHNextAuthMethod(TKvSSHAuthOrder order, uint32_t allowed, uint32_t dropped, uint32_t listed,
                           const std::array<int32_t, 7>& priorities);
