/*
 * Maps each failure kind to its fixed exit code, and holds the table text that --help prints. That
 * text has to match the constants in the header by hand.
 */
#include "cli/lib/CliExitCodes.h"

namespace qvcli {

int ExitCodeFor(TCliFailureKind kind) {
  switch (kind) {
    case TCliFailureKind::Usage: return kExitUsage;
    case TCliFailureKind::Connection: return kExitConnection;
    case TCliFailureKind::Authentication: return kExitAuthentication;
    case TCliFailureKind::Trust: return kExitTrust;
    case TCliFailureKind::Operation: return kExitPartial;
  }
  // Reached only for a value outside the listed enumerators, which then counts as a partial
  // failure.
  return kExitPartial;
}

const char* ExitCodeHelp() {
  return "Exit codes:\n"
         "  0  success (items skipped by --if-exists count as success)\n"
         "  1  usage error (bad arguments, unknown profile, unusable local path)\n"
         "  2  partial failure (connected, but at least one item or command failed)\n"
         "  3  connection failure (connect, TLS or SSH failure)\n"
         "  4  authentication failure (login refused, no password available)\n"
         "  5  trust refusal (unknown or changed server key or certificate)\n";
}

}  // namespace qvcli
