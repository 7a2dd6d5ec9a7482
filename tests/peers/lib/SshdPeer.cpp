/*
 * Runs OpenSSH's sshd in the foreground on a loopback port, with every file it needs made in this
 * peer's temporary folder: host and client keys, sshd_config, per-user authorized keys and a
 * matching known_hosts. start() first prepares the test account, the keys, the served folder and
 * the authorized keys. It then makes up to three launch attempts, each with a fresh port, a
 * rewritten config and a rewritten known_hosts. authorizeKey() appends to the file that start()
 * creates, so it is meant for use after start().
 */
#include "SshdPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvpeers {

SshdPeer::SshdPeer(SshdOptions options) : options_(std::move(options)) {
  // The checks stop at the first missing piece. Without root, the privilege separation folder
  // /run/sshd must already exist, because only start() as root creates it.
  if (access(kSshdPath, X_OK) != 0) unavailable(std::string(kSshdPath) + " is not installed");
  else if (access(kSftpServerPath, X_OK) != 0) unavailable(std::string(kSftpServerPath) + " is not installed");
  else if (access("/usr/bin/ssh-keygen", X_OK) != 0) unavailable("ssh-keygen is not installed");
  else if (!RunningAsRoot() && access("/run/sshd", F_OK) != 0)
    unavailable("sshd needs /run/sshd, which only root can create");
}

SshdPeer::~SshdPeer() { proc_.stop(); }

// The lookup is over the keys made by start(), so the result is nullptr before start() or for a
// type not listed in the options.
const SshKey* SshdPeer::hostKey(const std::string& type) const { return FindSshKey(hostKeys_, type); }

const SshKey* SshdPeer::clientKey(const std::string& type) const { return FindSshKey(clientKeys_, type); }

// The file is opened in append mode, so the keys written by start() are kept; the path is set by
// start().
void SshdPeer::authorizeKey(const std::string& publicLine) {
  std::ofstream(authorizedKeysPath_, std::ios::app) << publicLine << "\n";
}

// The config embeds port_, so start() calls this again on each attempt after picking a port.
std::string SshdPeer::writeConfig() {
  std::ostringstream c;
  c << "Port " << port_ << "\n";
  c << "ListenAddress 127.0.0.1\n";
  if (options_.listenIpv6) c << "ListenAddress ::1\n";
  // The HostKey lines follow hostKeyTypes order, as hostKeys_ was filled in that order.
  for (const auto& k : hostKeys_) c << "HostKey " << k.privatePath << "\n";
  c << "PidFile " << temp_.file("sshd.pid")
    << "\n"
    // %u: one file per user inside our folder, so the account's own ~/.ssh is never touched.
    << "AuthorizedKeysFile " << temp_.path() << "/authorized_keys/%u\n";
  // -d makes sftp-server start in rootDir_; sftpServerArgs is appended unparsed, for example "-l
  // INFO".
  if (options_.sftpSubsystem)
    c << "Subsystem sftp " << kSftpServerPath << " -d " << rootDir_ << " " << options_.sftpServerArgs << "\n";
  // StrictModes no makes sshd skip its ownership and permission checks on the key files under the
  // temporary folder.
  c << "UsePAM no\n"
    << "StrictModes no\n"
    << "PasswordAuthentication " << (options_.passwordAuth ? "yes" : "no") << "\n"
    << "KbdInteractiveAuthentication " << (options_.kbdInteractiveAuth ? "yes" : "no") << "\n"
    << "PubkeyAuthentication yes\n"
    << "PermitRootLogin no\n"
    << "PermitEmptyPasswords no\n"
    << "UseDNS no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "X11Forwarding no\n"
    << "MaxStartups 64\n"
    << "MaxSessions 32\n"
    << "MaxAuthTries 10\n"
    << "LoginGraceTime 60\n"
    << "LogLevel " << options_.logLevel << "\n";
  // Extra lines are written after all fixed lines.
  for (const auto& line : options_.extraConfig) c << line << "\n";
  std::string path = temp_.file("sshd_config");
  // The config file is written with mode 0600.
  WriteTextFile(path, c.str(), 0600);
  return path;
}

bool SshdPeer::start() {
  if (!available_) return false;
  try {
    // Any throw from here to the end of the try block, including account, key or file errors,
    // becomes a "preparing sshd" failure.
    account_ = EnsureTestAccount();
    // The mkdir result is ignored, so an existing folder is fine.
    if (RunningAsRoot()) mkdir("/run/sshd", 0755);  // privilege separation folder

    std::string keyDir = temp_.subdir("keys");
    hostKeys_.clear();
    // Paths follow the type, for example "rsa" gives keys/ssh_host_rsa_key; the vectors are
    // cleared first, so a second start() does not duplicate entries.
    for (const auto& t : options_.hostKeyTypes) hostKeys_.push_back(MakeSshKey(keyDir + "/ssh_host_" + t + "_key", t));
    clientKeys_.clear();
    for (const auto& t : options_.clientKeyTypes) clientKeys_.push_back(MakeSshKey(keyDir + "/client_" + t, t));

    rootDir_ = temp_.subdir("files");
    // The test account owns the folder, so sftp logins can write in it.
    if (chown(rootDir_.c_str(), account_.uid, account_.gid) != 0)
      return fail("cannot hand " + rootDir_ + " to " + account_.name);

    temp_.subdir("authorized_keys");
    // The file is named after the account, which is what %u in AuthorizedKeysFile expands to.
    authorizedKeysPath_ = temp_.file("authorized_keys/" + account_.name);
    std::string keys;
    // Every generated client key is authorized from the start, one public line each.
    for (const auto& k : clientKeys_) keys += k.publicLine + "\n";
    WriteTextFile(authorizedKeysPath_, keys, 0644);
  } catch (const std::exception& e) {
    return fail(std::string("preparing sshd: ") + e.what());
  }

  logPath_ = temp_.file("sshd.log");
  // A port picked here may be taken before sshd binds it; a fresh one is tried in that case.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    configPath_ = writeConfig();
    knownHostsPath_ = temp_.file("known_hosts");
    // known_hosts lines carry the port, so they are rewritten with each new port.
    WriteTextFile(knownHostsPath_, KnownHostsLines(hostKeys_, port_));
    // -D keeps sshd in the foreground as the tracked child, and -e sends its log to stderr.
    if (!proc_.start({kSshdPath, "-D", "-e", "-f", configPath_}, logPath_)) return fail(proc_.error());
    if (proc_.waitForPort(host_, port_, std::chrono::seconds(10))) {
      started_ = true;
      return true;
    }
    // The failed process is stopped before the next attempt reuses logPath_ and the config path.
    proc_.stop();
  }
  return fail("sshd did not start: " + proc_.error());
}

}  // namespace qvpeers
