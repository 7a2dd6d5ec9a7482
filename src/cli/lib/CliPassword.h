#pragma once
// Password prompt on the controlling terminal with echo off.

#include <optional>
#include <string>

namespace qvcli {

// Reads one line from /dev/tty after printing prompt there, echo off; nullopt without a terminal.
std::optional<std::string> PromptPassword(const std::string& prompt);

}  // namespace qvcli
