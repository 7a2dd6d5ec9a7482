// qvt: the command-line front end on the same protocol clients, profiles and trust folders as the
// GUI.

#include <csignal>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "cli/lib/CliRun.h"

int main(int argc, char** argv) {
  // A server that closes a socket must give an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  return qvcli::RunCli(args);
}
