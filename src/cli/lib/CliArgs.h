#pragma once
// The command line of qvt:
//   qvt [options] COMMAND [TARGET] [ARGS...]      TARGET = URL, or left out with -p NAME
// Options may stand anywhere before "--"; "-rv" bundles flags, "-j4" and "-j 4" both work.
// Pure text handling: no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "transport/CvTransferTypes.h"

namespace qvcli {

struct TCliOptions {
  std::string Command;            // ls, get, put, mkdir, rm, mv, profiles
  std::string Target;             // URL text; empty with -p or for profiles
  std::vector<std::string> Args;  // command arguments after the target
  std::string Profile;            // -p NAME
  bool Recursive = false;         // -r
  bool Long = false;              // -l
  bool Json = false;              // --json
  bool Verbose = false;           // -v: session log on stderr
  bool AcceptNew = false;         // trust an unknown key or certificate for this run
  bool SaveTrust = false;         // with AcceptNew: keep it in the trust folders
  bool Implicit = false;          // ftps:// with implicit TLS
  bool PasswordInsecure = false;  // allow the password of the URL
  bool Active = false;            // FTP active mode instead of passive
  bool Help = false;
  bool Version = false;
  int Jobs = 1;                 // -j N: parallel connections for get/put
  std::int64_t LimitRate = 0;   // bytes per second over all connections; 0 = none
  int TimeoutSeconds = 0;       // --timeout: silence before a connection is given up; 0 = default
  bool SftpCompatible = false;  // --sftp-compatible: the fixed SFTP block table, no fast pipeline
  TKvFileTransferMode IfExists = ftmOverwrite;
  std::vector<std::string> Identities;  // -i FILE: SSH private keys, tried in this order
  bool NoAgent = false;                 // --no-agent: leave $SSH_AUTH_SOCK alone
  bool NoKnownHosts = false;            // --no-known-hosts: ignore ~/.ssh/known_hosts
  bool Compress = false;                // -C: ask for compression
  bool SetPassword = false;             // profiles edit --password: ask for a new password
};

// False with a message for the user in error when the command line cannot be used.
bool ParseArguments(const std::vector<std::string>& argv, TCliOptions& options, std::string& error);

// "overwrite" -> ftmOverwrite, "skip", "different-size", "resume"; false for anything else.
bool ParseConflictMode(const std::string& text, TKvFileTransferMode& mode);
const char* ConflictModeName(TKvFileTransferMode mode);

// "500", "64k", "1.5M", "2G" (binary multiples) as bytes per second; false when malformed or 0.
bool ParseRate(const std::string& text, std::int64_t& bytesPerSecond);

// The text of qvt --help.
std::string UsageText();

}  // namespace qvcli
