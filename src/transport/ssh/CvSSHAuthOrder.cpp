/*
 * Maps method bits to the names used in RFC 4252 messages and back, then picks the next method to
 * try. The caller turns each USERAUTH_FAILURE list into bits with SSHAuthBitsOf and passes them as
 * listed to SSHNextAuthMethod, together with the methods it allows and the ones it has already
 * dropped.
 */
#include "transport/ssh/CvSSHAuthOrder.h"

const char* SSHAuthMethodName(uint32_t type) {
  switch (type) {
    case SSH_AUTH_TYPE_PUBLICKEY:
    // Both key sources go out under one wire name.
    case SSH_AUTH_TYPE_PUBLICKEY_AGENT: return "publickey";
    case SSH_AUTH_TYPE_PASSWORD: return "password";
    case SSH_AUTH_TYPE_HOSTBASED: return "hostbased";
    case SSH_AUTH_TYPE_KEYBOARD: return "keyboard-interactive";
    case SSH_AUTH_TYPE_GSSAPI_WITH_MIC: return "gssapi-with-mic";
    case SSH_AUTH_TYPE_GSSAPI_KEYEX: return "gssapi-keyex";
    // Combined bits, SSH_AUTH_TYPE_RHOSTS and unknown bits all give an empty name.
    default: return "";
  }
}

uint32_t SSHAuthBitsOf(const std::vector<std::string>& methods) {
  uint32_t bits = 0;
  for (const auto& m : methods) {
    // "publickey" sets both key-source bits, so either source stays eligible; names not matched
    // here add no bit.
    if (m == "publickey") bits |= SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PUBLICKEY_AGENT;
    else if (m == "password") bits |= SSH_AUTH_TYPE_PASSWORD;
    else if (m == "hostbased") bits |= SSH_AUTH_TYPE_HOSTBASED;
    else if (m == "keyboard-interactive") bits |= SSH_AUTH_TYPE_KEYBOARD;
    else if (m == "gssapi-with-mic") bits |= SSH_AUTH_TYPE_GSSAPI_WITH_MIC;
    else if (m == "gssapi-keyex") bits |= SSH_AUTH_TYPE_GSSAPI_KEYEX;
  }
  return bits;
}

uint32_t SSHNextAuthMethod(TKvSSHAuthOrder order, uint32_t allowed, uint32_t dropped, uint32_t listed,
                           const std::array<int32_t, 7>& priorities) {
  const uint32_t usable = allowed & ~dropped & listed;
  if (order == TKvSSHAuthOrder::aoCustom) {
    uint32_t best = 0;
    int32_t bestPrio = 0;
    for (std::size_t i = 0; i < kSSHAuthTable.size(); ++i) {
      if (!(usable & kSSHAuthTable[i])) continue;
      // The strict comparison lets an earlier table entry win a tie, and best == 0 takes the first
      // usable entry whatever its priority; with all priorities 0, GSSAPI_KEYEX wins when it is
      // usable.
      if (best == 0 || priorities[i] > bestPrio) {
        best = kSSHAuthTable[i];
        bestPrio = priorities[i];
      }
    }
    return best;
  }
  // Unlike kSSHAuthTable, this puts PUBLICKEY_AGENT right after PUBLICKEY.
  static constexpr uint32_t kDefault[] = {
      SSH_AUTH_TYPE_GSSAPI_KEYEX,    SSH_AUTH_TYPE_GSSAPI_WITH_MIC, SSH_AUTH_TYPE_KEYBOARD, SSH_AUTH_TYPE_PUBLICKEY,
      SSH_AUTH_TYPE_PUBLICKEY_AGENT, SSH_AUTH_TYPE_PASSWORD,        SSH_AUTH_TYPE_HOSTBASED};
  // Same as kDefault except that KEYBOARD moves to the end.
  static constexpr uint32_t kKbdLast[] = {
      SSH_AUTH_TYPE_GSSAPI_KEYEX, SSH_AUTH_TYPE_GSSAPI_WITH_MIC, SSH_AUTH_TYPE_PUBLICKEY, SSH_AUTH_TYPE_PUBLICKEY_AGENT,
      SSH_AUTH_TYPE_PASSWORD,     SSH_AUTH_TYPE_HOSTBASED,       SSH_AUTH_TYPE_KEYBOARD};
  const uint32_t* list = order == TKvSSHAuthOrder::aoKbdIntLast ? kKbdLast : kDefault;
  for (std::size_t i = 0; i < 7; ++i)
    if (usable & list[i]) return list[i];
  // Also reached when only SSH_AUTH_TYPE_RHOSTS is usable, since neither list contains it.
  return 0;
}
