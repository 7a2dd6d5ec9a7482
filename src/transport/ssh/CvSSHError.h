#pragma once
// Exception and failure codes of the SSH-2 transport. The owner sees each failure once: the
// transport raises OnError(code) and then throws ECvSSHError with the same code.

#include "base/CvError.h"

#include <string>

// Codes a server can cause; the texts are the messages the user sees.
enum TKvSSHErrorCode : int {
  SSH_ERR_IDENT_INVALID = 1,        // identification line too short or without "-" after the version
  SSH_ERR_PROTOCOL_VERSION = 2,     // protocol version other than "2.0" or "1.99"
  SSH_ERR_INVALID_PACKET = 6,       // malformed transport message, bad length or padding
  SSH_ERR_UNSUPPORTED_CIPHER = 7,   // no common algorithm in one family
  SSH_ERR_MAC = 8,                  // packet integrity check failed
  SSH_ERR_UNEXPECTED_MESSAGE = 9,   // a message that is not legal in the current state
  SSH_ERR_KEX_FAILED = 10,          // bad key-exchange value or host key signature
  SSH_ERR_SEQUENCE_EXHAUSTED = 11,  // packet sequence number would wrap before a re-key
  SSH_ERR_COMPRESSION = 12,         // zlib stream error or inflated payload too large
  SSH_ERR_DISCONNECTED = 13,        // the server sent SSH_MSG_DISCONNECT
  SSH_ERR_CHANNEL = 14,             // channel protocol violation (window overflow, unknown channel)
  SSH_ERR_HOST_KEY_REJECTED = 109,  // the server's host key was rejected
  SSH_ERR_NO_AUTH_METHODS = 114,    // every allowed method failed or none is listed
};

class ECvSSHError : public ECorvaneError {
public:
  explicit ECvSSHError(const std::string& message, int errorCode = 0) : ECorvaneError(message, errorCode) {}
};

// Text for a code, as shown to the user.
const char* SSHErrorText(int code);

// Throws ECvSSHError(SSHErrorText(code) [+ ": " + detail], code). Detail never carries secrets.
[[noreturn]] void ThrowSSH(int code, const std::string& detail = {});
