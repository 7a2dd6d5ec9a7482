#pragma once
// qvt profiles add|edit|rm: profiles made, changed and deleted without the desktop program, in
// its Profiles folder and in its file form (one ".qtprof" file named by a new GUID, passwords
// scrambled as the profile editor stores them).
//   qvt profiles add NAME URL [-i KEYFILE] [-C]     password from $QVT_PASSWORD or a prompt
//   qvt profiles edit NAME [URL] [-i KEYFILE] [-C] [--password]
//   qvt profiles rm NAME

#include "cli/lib/CliArgs.h"

namespace qvcli {

class TCliConsole;

// Runs add, edit or rm (o.Args[0]); returns the exit code.
int RunProfileChange(const TCliOptions& o, TCliConsole& console);

}  // namespace qvcli
