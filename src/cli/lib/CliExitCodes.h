#pragma once
// Exit codes of qvt and the failure kinds they come from. Scripts rely on the numbers: never
// renumber them.

#include <stdexcept>
#include <string>

namespace qvcli {

enum TCliExitCode : int {
  kExitSuccess = 0,         // everything asked for was done (items skipped by --if-exists count as done)
  kExitUsage = 1,           // bad command line, unknown profile, unusable local path
  kExitPartial = 2,         // connected, but at least one item or command failed
  kExitConnection = 3,      // no session: connect, TLS or SSH failure, connection lost before work began
  kExitAuthentication = 4,  // the server refused the login
  kExitTrust = 5,           // the server's key or certificate is not trusted
};

// Why a session could not be used.
enum class TCliFailureKind { Usage, Connection, Authentication, Trust, Operation };

// The error the remote sessions and the runner raise; the message is for the user as it stands.
class ECliError : public std::runtime_error {
public:
  ECliError(TCliFailureKind kind, const std::string& message) : std::runtime_error(message), Kind(kind) {}
  TCliFailureKind Kind;
};

int ExitCodeFor(TCliFailureKind kind);

// The exit-code table as printed by --help and written in the README.
const char* ExitCodeHelp();

}  // namespace qvcli
