#pragma once
// qvt's commands from parsed options to an exit code. Needs a QCoreApplication for the profiles
// and the per-user folders.

#include <string>
#include <vector>

namespace qvcli {

// argv without the program name; returns the process exit code (CliExitCodes.h).
int RunCli(const std::vector<std::string>& argv);

}  // namespace qvcli
