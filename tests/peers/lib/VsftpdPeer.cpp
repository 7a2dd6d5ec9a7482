/*
 * Runs a vsftpd binary unpacked under the source root, which needs root, and logs the test account
 * in through a PAM service file it installs when absent. start() prepares the account, the PAM
 * file, the served folder, the empty secure-chroot folder and, for TLS, a certificate. It then
 * makes up to three attempts, each writing vsftpd.conf with a fresh port, launching the binary and
 * waiting for the port.
 */
#include "VsftpdPeer.h"

#include <unistd.h>

#include <sstream>

namespace qvpeers {

// The binary comes from the source tree's .deps folder, not from the system.
std::string VsftpdPeer::BinaryPath() { return SourceRoot() + "/.deps/vsftpd/usr/sbin/vsftpd"; }

// The checks stop at the first failure, and the openssl binary is required only when TLS is asked
// for.
VsftpdPeer::VsftpdPeer(VsftpdOptions options) : options_(std::move(options)) {
  if (access(BinaryPath().c_str(), X_OK) != 0)
    unavailable(BinaryPath() + " is missing (scripts/install-deps.sh unpacks it)");
  else if (!RunningAsRoot()) unavailable("vsftpd checks local passwords through PAM, which needs root");
  else if (tls() && access("/usr/bin/openssl", X_OK) != 0)
    unavailable("/usr/bin/openssl is needed for the server certificate");
}

VsftpdPeer::~VsftpdPeer() { proc_.stop(); }

// An existing readable file is kept unchanged, whatever its content.
bool VsftpdPeer::ensurePamService() {
  std::string path = std::string("/etc/pam.d/") + kPamService;
  if (access(path.c_str(), R_OK) == 0) return true;
  // Written to a unique name and renamed, so parallel tests never see half a file.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  try {
    WriteTextFile(tmp,
                  "# Installed by the Quillvane test fixtures (tests/peers): local password\n"
                  "# check for the vsftpd test server.\n"
                  "auth     required pam_unix.so\n"
                  "account  required pam_unix.so\n"
                  "session  required pam_permit.so\n",
                  0644);
  } catch (const std::exception&) {
    return false;
  }
  // rename() puts the finished file in place in one step, replacing any file that appeared
  // meanwhile.
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool VsftpdPeer::start() {
  if (!available_) return false;
  try {
    account_ = EnsureTestAccount();
  } catch (const std::exception& e) {
    return fail(std::string("test account: ") + e.what());
  }
  // The PAM service must exist before vsftpd runs, as the config names it in pam_service_name.
  if (!ensurePamService()) return fail(std::string("cannot install /etc/pam.d/") + kPamService);
  rootDir_ = temp_.subdir("files");
  // The test account owns the served folder, so its logins can write there.
  if (chown(rootDir_.c_str(), account_.uid, account_.gid) != 0)
    return fail("cannot hand " + rootDir_ + " to " + account_.name);
  // Must exist, be empty and not be writable by the login user.
  std::string emptyDir = temp_.subdir("empty");
  if (tls()) {
    try {
      cert_ = MakeTlsCert(temp_.path(), "server");
    } catch (const std::exception& e) {
      return fail(std::string("server certificate: ") + e.what());
    }
  }
  logPath_ = temp_.file("vsftpd.log");

  // Only a port that never answers leads to another attempt; a launch failure returns at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    std::ostringstream c;
    auto yn = [](bool b) { return b ? "YES" : "NO"; };
    c << "listen=YES\n"
      << "listen_ipv6=NO\n"
      << "listen_address=127.0.0.1\n"
      << "listen_port=" << port_ << "\n"
      << "background=NO\n"
      << "anonymous_enable=NO\n"
      << "local_enable=YES\n"
      << "write_enable=YES\n"
      << "local_umask=022\n"
      << "local_root=" << rootDir_ << "\n"
      << "chroot_local_user=" << yn(options_.chroot) << "\n"
      << "allow_writeable_chroot=YES\n"
      << "secure_chroot_dir=" << emptyDir << "\n"
      << "pam_service_name=" << kPamService << "\n"
      << "userlist_enable=NO\n"
      // The sandbox and namespaces need kernel features containers often lack.
      << "seccomp_sandbox=NO\n"
      << "isolate=NO\n"
      << "isolate_network=NO\n"
      << "nopriv_user=nobody\n"
      << "ftpd_banner=Quillvane test peer ready\n"
      << "use_localtime=NO\n"
      << "pasv_enable=YES\n"
      << "port_enable=YES\n"
      << "connect_from_port_20=NO\n"
      << "max_clients=64\n"
      << "max_per_ip=64\n"
      << "xferlog_enable=YES\n"
      << "xferlog_std_format=NO\n"
      << "log_ftp_protocol=YES\n"
      << "vsftpd_log_file=" << logPath_ << "\n";
    // The passive range is written only when the low end is positive.
    if (options_.passivePortLow > 0)
      c << "pasv_min_port=" << options_.passivePortLow << "\n"
        << "pasv_max_port=" << options_.passivePortHigh << "\n";
    // Implicit TLS always forces TLS logins, whatever forceTlsLogin says.
    if (tls()) {
      c << "ssl_enable=YES\n"
        << "rsa_cert_file=" << cert_.certPath << "\n"
        << "rsa_private_key_file=" << cert_.keyPath << "\n"
        << "ssl_ciphers=" << options_.sslCiphers << "\n"
        << "ssl_tlsv1=YES\n"
        << "ssl_sslv2=NO\n"
        << "ssl_sslv3=NO\n"
        << "implicit_ssl=" << yn(implicitTls()) << "\n"
        << "force_local_logins_ssl=" << yn(options_.forceTlsLogin || implicitTls()) << "\n"
        << "force_local_data_ssl=" << yn(options_.forceTlsData) << "\n"
        << "require_ssl_reuse=" << yn(options_.requireSessionReuse) << "\n"
        << "debug_ssl=YES\n";
    } else {
      c << "ssl_enable=NO\n";
    }
    // Extra lines go after every fixed setting.
    for (const auto& line : options_.extraConfig) c << line << "\n";
    configPath_ = temp_.file("vsftpd.conf");
    // The file is rewritten on each attempt because listen_port changes.
    WriteTextFile(configPath_, c.str(), 0600);

    // The binary gets the config path as its only argument.
    if (!proc_.start({BinaryPath(), configPath_}, logPath_)) return fail(proc_.error());
    if (proc_.waitForPort(host_, port_, std::chrono::seconds(10))) {
      started_ = true;
      return true;
    }
    // The failed process is stopped before the next attempt picks another port.
    proc_.stop();
  }
  return fail("vsftpd did not start: " + proc_.error());
}

}  // namespace qvpeers
