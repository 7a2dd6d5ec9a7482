#pragma once
// The scripted paramiko server (ssh_script_server.py) as a test fixture: one connection, one
// authentication script, and a record of what the client sent on the wire.

#include "PeerProcess.h"

#include <map>
#include <string>
#include <vector>

struct TScriptServerOptions {
  std::string Ident = "SSH-2.0-OpenSSH_9.2p1";  // the server's identification line
  bool LfOnly = false;                          // end it with LF alone
  // kbd-single, kbd-multi, partial, partial-forever (every password or keyboard answer is a
  // partial success, for ever), banner, password
  std::string Mode = "kbd-single";
  std::string Password = "quill-secret";  // the answer the script expects
};

// What the client showed, read from the server's record file.
struct TScriptRecord {
  std::string Ident;                                        // with its line ending
  std::map<std::string, std::vector<std::string>> KexInit;  // "kex", "hostkey", "cipher_cs", ...
  std::vector<std::string> Attempts;                        // methods in the order tried
  std::vector<std::vector<std::string>> Responses;          // keyboard-interactive answers
};

class TScriptServer {
public:
  explicit TScriptServer(TScriptServerOptions options);
  ~TScriptServer();
  // False with Reason() when paramiko or the interpreter is missing (a skip, not a failure).
  bool Available() const { return FAvailable; }
  bool Start();
  int Port() const { return FPort; }
  const std::string& Reason() const { return FReason; }
  TScriptRecord Record() const;
  std::string LogTail() const;

  static constexpr const char* kPython = "/usr/bin/python3";

private:
  TScriptServerOptions FOptions;
  qvpeers::TempDir FTemp{"qv-sshscript"};
  qvpeers::PeerProcess FProc;
  bool FAvailable = true;
  int FPort = 0;
  std::string FReason;
};
