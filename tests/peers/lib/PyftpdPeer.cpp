/*
 * Runs the pyftpdlib test server script under the system python as a child process serving a
 * temporary folder. The constructor checks the interpreter, the packages and the script, and
 * start() returns false without doing anything when they are not all there. start() then builds
 * the command line from the options, makes a certificate first when TLS is on, and launches the
 * process. It learns the port from the script's first stdout line and waits until that port
 * accepts connections before it counts as started.
 */
#include "PyftpdPeer.h"

#include <unistd.h>

namespace qvpeers {

namespace {

const char* kDistPackages = "/usr/lib/python3/dist-packages";

}  // namespace

// QV_PEERS_DIR, when defined at build time, names the folder holding the script; otherwise the
// script is looked up under SourceRoot() in the source tree.
std::string PyftpdPeer::ScriptPath() {
#ifdef QV_PEERS_DIR
  return std::string(QV_PEERS_DIR) + "/pyftpd_server.py";
#else
  return SourceRoot() + "/tests/peers/pyftpd_server.py";
#endif
}

PyftpdPeer::PyftpdPeer(PyftpdOptions options) : options_(std::move(options)) {
  // Only IPv6 changes the host; otherwise host_ keeps the base class's default, which is also what
  // waitForPort() polls later.
  if (options_.ipv6) host_ = "::1";
  // The else-if chain stops at the first missing prerequisite, so only one reason is given;
  // pyOpenSSL and the openssl binary are checked only when TLS is asked for.
  if (access(kPythonPath, X_OK) != 0) unavailable(std::string(kPythonPath) + " is not installed");
  else if (access((std::string(kDistPackages) + "/pyftpdlib").c_str(), F_OK) != 0)
    unavailable("pyftpdlib is not installed for the system python (package python3-pyftpdlib)");
  else if (tls() && access((std::string(kDistPackages) + "/OpenSSL").c_str(), F_OK) != 0)
    unavailable("pyOpenSSL is not installed for the system python (package python3-openssl)");
  else if (tls() && access("/usr/bin/openssl", X_OK) != 0)
    unavailable("/usr/bin/openssl is needed for the server certificate");
  else if (access(ScriptPath().c_str(), R_OK) != 0) unavailable(ScriptPath() + " is missing");
}

PyftpdPeer::~PyftpdPeer() { proc_.stop(); }

bool PyftpdPeer::start() {
  if (!available_) return false;
  // The folder the server serves, handed to the script as --root.
  rootDir_ = temp_.subdir("files");
  logPath_ = temp_.file("pyftpd.log");
  // Port "0" lets the kernel choose a free port, so no other process can take the port between
  // choosing it and binding it.
  std::vector<std::string> argv = {kPythonPath,
                                   ScriptPath(),
                                   "--root",
                                   rootDir_,
                                   "--user",
                                   options_.user,
                                   "--password",
                                   options_.password,
                                   "--host",
                                   host_,
                                   "--port",
                                   "0",
                                   "--banner",
                                   options_.banner,
                                   "--auth-failed-delay",
                                   std::to_string(options_.authFailedDelay)};
  // The range is passed only when the low end is positive, as "low-high", for example
  // "30000-30009"; the high end is passed as given.
  if (options_.passivePortLow > 0)
    argv.insert(argv.end(), {"--passive-ports",
                             std::to_string(options_.passivePortLow) + "-" + std::to_string(options_.passivePortHigh)});
  if (tls()) {
    try {
      // The certificate and key go into this peer's temporary folder; any exception from making
      // them becomes the start failure reason.
      cert_ = MakeTlsCert(temp_.path(), "server");
    } catch (const std::exception& e) {
      return fail(std::string("server certificate: ") + e.what());
    }
    // The mode follows implicitTls(): Implicit gives "implicit", and Explicit gives "explicit".
    argv.insert(argv.end(),
                {"--tls", implicitTls() ? "implicit" : "explicit", "--cert", cert_.certPath, "--key", cert_.keyPath});
    if (options_.tlsControlRequired) argv.push_back("--tls-control-required");
    if (options_.tlsDataRequired) argv.push_back("--tls-data-required");
    if (!options_.tlsCiphers.empty()) argv.insert(argv.end(), {"--tls-ciphers", options_.tlsCiphers});
  }
  if (!options_.scriptPath.empty()) argv.insert(argv.end(), {"--script", options_.scriptPath});
  if (options_.verbose) argv.push_back("--verbose");

  // The system interpreter with its own packages only; no byte code next to the sources.
  if (!proc_.start(argv, logPath_, true, {{"PYTHONUNBUFFERED", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}},
                   {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE"}))
    return fail(proc_.error());
  // The server binds port 0 and announces the port it got: "PORT <n>".
  auto line = proc_.readStdoutLine(std::chrono::seconds(15));
  // rfind(prefix, 0) == 0 tests whether the line starts with "PORT "; a missing line (timeout or
  // exit) and any other text both fail, and the text is added to the reason.
  if (!line || line->rfind("PORT ", 0) != 0)
    return fail("pyftpd_server.py did not report its port" + (line ? ": " + *line : std::string()));
  // substr(5) skips "PORT ", so "PORT 40213" gives 40213.
  port_ = std::stoi(line->substr(5));
  // The port line only says the script bound the port; this also waits up to 5 s for the port to
  // accept connections on host_.
  if (!proc_.waitForPort(host_, port_, std::chrono::seconds(5))) return fail("pyftpd_server.py: " + proc_.error());
  // started_ is set only after the port is known and reachable.
  started_ = true;
  return true;
}

}  // namespace qvpeers
