#pragma once
// Runs the built qvt binary as a child process with its own environment and collects its output.

#include <map>
#include <string>
#include <vector>

struct QvtResult {
  int exitCode = -1;  // exit status; -1 when it did not exit normally
  std::string out;    // stdout
  std::string err;    // stderr
};

// $QV_BINARY_DIR/src/cli/qvt; empty when the variable is not set.
std::string QvtPath();

// env entries replace or add to the inherited environment; an empty value removes the variable.
QvtResult RunQvt(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
