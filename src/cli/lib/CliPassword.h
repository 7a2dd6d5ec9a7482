#pragma once
// Password prompt on the controlling terminal with echo off.

#include <optional>
#include <string>

namespace qvcli {

// Reads one line from /dev/tty after printing prompt there, echo off from before the prompt shows
// until the line has been read (also when a signal ends the program meanwhile); nullopt without a
// terminal.
std::optional<std::string> PromptPassword(const std::string& prompt);

}  // namespace qvcli
