/*
 * Wraps the paramiko script as a child process for one test. The constructor only checks for
 * python3, paramiko and ssh-keygen, and clears FAvailable with a reason when one is missing. Start
 * generates a host key in the temporary directory and launches the script with the options. It
 * then waits for a "PORT n" line and sets Port from it. Record reads the record file as "key
 * value" lines into a TScriptRecord, and LogTail returns the end of the script's log.
 */
#include "ScriptServer.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace qvpeers;

namespace {
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  // An empty input gives no items rather than one empty item, so an empty recorded response
  // becomes an empty list.
  if (s.empty()) return out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // Two hex digits per byte, for example "0d0a" gives "\r\n"; an odd final digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
}  // namespace

TScriptServer::TScriptServer(TScriptServerOptions options) : FOptions(std::move(options)) {
  // Checked in order, so Reason names the first missing prerequisite.
  if (access(kPython, X_OK) != 0) {
    FAvailable = false;
    FReason = std::string(kPython) + " is not installed";
  } else if (RunCommand({kPython, "-c", "import paramiko"}).exitCode != 0) {
    FAvailable = false;
    FReason = "paramiko is not installed (Debian package python3-paramiko)";
  } else if (access("/usr/bin/ssh-keygen", X_OK) != 0) {
    FAvailable = false;
    FReason = "ssh-keygen is not installed";
  }
}

TScriptServer::~TScriptServer() { FProc.stop(); }

bool TScriptServer::Start() {
  if (!FAvailable) return false;
  const std::string key = FTemp.file("host_rsa");
  // RSA key of 2048 bits in PEM format, with an empty passphrase.
  auto gen = RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", key});
  if (gen.exitCode != 0) {
    FReason = "ssh-keygen: " + gen.output;
    return false;
  }
  std::vector<std::string> argv{kPython,      SourceRoot() + "/tests/transport/ssh/support/ssh_script_server.py",
                                "--ident",    FOptions.Ident,
                                "--mode",     FOptions.Mode,
                                "--password", FOptions.Password,
                                "--hostkey",  key,
                                "--record",   FTemp.file("record.txt")};
  if (FOptions.LfOnly) argv.push_back("--lf-only");
  if (!FProc.start(argv, FTemp.file("server.log"), true)) {
    FReason = FProc.error();
    return false;
  }
  // Waits up to 20 seconds for the first stdout line, which must start with "PORT ".
  auto line = FProc.readStdoutLine(std::chrono::seconds(20));
  if (!line || line->rfind("PORT ", 0) != 0) {
    FReason = "the script server did not report its port: " + LogTail();
    return false;
  }
  // substr(5) skips "PORT ", so "PORT 40123" sets FPort to 40123.
  FPort = std::stoi(line->substr(5));
  return true;
}

TScriptRecord TScriptServer::Record() const {
  TScriptRecord r;
  std::ifstream in(FTemp.file("record.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    // A line without a space gives an empty value.
    const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "ident_hex") r.Ident = FromHex(value);
    else if (key.rfind("kex_", 0) == 0) r.KexInit[key.substr(4)] = Split(value, ',');
    else if (key == "attempt") r.Attempts.push_back(value);
    else if (key == "response") r.Responses.push_back(Split(value, '|'));
  }
  return r;
}

std::string TScriptServer::LogTail() const { return TailFile(FTemp.file("server.log")); }
