#pragma once
// The sshd the key and agent tests log in to.

#include "Peers.h"

// An sshd that takes public keys only (no password, no keyboard-interactive, no key of its own
// making) and refuses ssh-rsa signatures.
inline qvpeers::SshdOptions KeysOnlySshd() {
  qvpeers::SshdOptions o;
  o.passwordAuth = false;
  o.kbdInteractiveAuth = false;
  o.clientKeyTypes = {};
  o.extraConfig = {"PubkeyAcceptedAlgorithms -ssh-rsa"};
  return o;
}
