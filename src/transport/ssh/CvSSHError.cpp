#include "transport/ssh/CvSSHError.h"

const char* SSHErrorText(int code) {
  switch (code) {
    case SSH_ERR_IDENT_INVALID: return "Invalid server identification";
    case SSH_ERR_PROTOCOL_VERSION: return "Unsupported protocol version";
    case SSH_ERR_INVALID_PACKET: return "Invalid packet";
    case SSH_ERR_UNSUPPORTED_CIPHER: return "Unsupported cipher";
    case SSH_ERR_MAC: return "Corrupted MAC on input";
    case SSH_ERR_UNEXPECTED_MESSAGE: return "Unexpected message";
    case SSH_ERR_KEX_FAILED: return "Key exchange failed";
    case SSH_ERR_SEQUENCE_EXHAUSTED: return "Packet sequence number exhausted";
    case SSH_ERR_COMPRESSION: return "Compression error";
    case SSH_ERR_DISCONNECTED: return "Disconnected by server";
    case SSH_ERR_CHANNEL: return "Channel protocol error";
    case SSH_ERR_HOST_KEY_REJECTED: return "Host key not verifiable";
    case SSH_ERR_NO_AUTH_METHODS: return "No more authentication methods available";
    default: return "SSH error";
  }
}

void ThrowSSH(int code, const std::string& detail) {
  std::string text = SSHErrorText(code);
  if (!detail.empty()) text += ": " + detail;
  throw ECvSSHError(text, code);
}
