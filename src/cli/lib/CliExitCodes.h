#pragma once
// Exit codes of qvt and the failure kinds they come from. Scripts rely on the numbers: never
// renumber them.

#include <string>

#include "remote/RemoteErrors.h"

namespace qvcli {

enum TCliExitCode : int {
  kExitSuccess = 0,         // everything asked for was done (items skipped by --if-exists count as done)
  kExitUsage = 1,           // bad command line, unknown profile, unusable local path
  kExitPartial = 2,         // connected, but at least one item or command failed
  kExitConnection = 3,      // no session: connect, TLS or SSH failure, connection lost before work began
  kExitAuthentication = 4,  // the server refused the login
  kExitTrust = 5,           // the server's key or certificate is not trusted
};

// Why a session could not be used, and the error the remote sessions and the runner raise (the
// message is for the user as it stands): the remote layer's own.
using TCliFailureKind = qvremote::TRemoteFailure;
using ECliError = qvremote::ERemoteError;

int ExitCodeFor(TCliFailureKind kind);

// The exit-code table as printed by --help and written in the README.
const char* ExitCodeHelp();

}  // namespace qvcli
