/*
 * Builds and runs ProFTPD fixtures. The constructors only check that the binary, the needed
 * modules and the helper tools exist, and mark the fixture unavailable otherwise. Each flavour's
 * start() first calls prepareAccount(), which writes the passwd and group files and the served
 * folder. It then builds its module-specific configuration text and hands it to launch(). launch()
 * adds the common configuration and runs proftpd, retrying on fresh ports. The account step must
 * come first because the common configuration points at those files.
 */
#include "ProftpdPeer.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>

namespace qvpeers {

namespace {

// Checks for a readable shared object, e.g. "mod_tls" becomes kModulePath + "/mod_tls.so".
bool ModuleExists(const std::string& name) {
  return access((std::string(ProftpdPeerBase::kModulePath) + "/" + name + ".so").c_str(), R_OK) == 0;
}

}  // namespace

// Starts nothing; the binary is checked first, then each module in order, and only the first
// missing one is named in reason().
ProftpdPeerBase::ProftpdPeerBase(const ProftpdCommonOptions& common, const std::vector<std::string>& modules)
    : common_(common) {
  if (access(kProftpdPath, X_OK) != 0) {
    unavailable(std::string(kProftpdPath) + " is not installed (package proftpd-core)");
    return;
  }
  for (const auto& m : modules)
    if (!ModuleExists(m)) {
      unavailable(std::string(kModulePath) + "/" + m + ".so is missing (package proftpd-mod-crypto)");
      return;
    }
}

// Stops the server in this body, before the TestServer members, including the temporary folder
// with its configuration and logs, are destroyed.
ProftpdPeerBase::~ProftpdPeerBase() { proc_.stop(); }

// The main log tail is always included; the module log only once a flavour's start() has set
// moduleLogPath_.
std::string ProftpdPeerBase::logs() const {
  std::string out = "--- " + logPath_ + " ---\n" + logTail();
  if (!moduleLogPath_.empty()) out += "\n--- " + moduleLogPath_ + " ---\n" + TailFile(moduleLogPath_);
  return out;
}

// EnsureTestAccount may throw; the error is turned into fail() so callers only see false plus
// reason().
bool ProftpdPeerBase::prepareAccount() {
  try {
    account_ = EnsureTestAccount();
  } catch (const std::exception& e) {
    return fail(std::string("test account: ") + e.what());
  }
  user_ = kTestAccountName;
  password_ = kTestAccountPassword;
  rootDir_ = temp_.subdir("files");
  // Only a root process can chown; without root the folder stays owned by the current user, who is
  // then also the daemon user.
  if (RunningAsRoot() && chown(rootDir_.c_str(), account_.uid, account_.gid) != 0)
    return fail("cannot hand " + rootDir_ + " to uid " + std::to_string(account_.uid));
  // passwd(5) layout; the login's home is the served folder.
  std::ostringstream pw;
  // One passwd(5) line, e.g. "<user>:<hash>:1001:1001:Quillvane test:<temp>/files:/bin/sh", with
  // the password hashed by CryptPassword.
  pw << user_ << ":" << CryptPassword(password_) << ":" << account_.uid << ":" << account_.gid
     << ":Quillvane test:" << rootDir_ << ":/bin/sh\n";
  WriteTextFile(temp_.file("ftpd.passwd"), pw.str(), 0600);
  // A single group with the account's gid, whose only member is the test login.
  WriteTextFile(temp_.file("ftpd.group"), user_ + ":x:" + std::to_string(account_.gid) + ":" + user_ + "\n", 0600);
  return true;
}

bool ProftpdPeerBase::launch(const std::string& moduleConfig, const std::vector<std::string>& loadModules) {
  logPath_ = temp_.file("proftpd.log");
  // As root the daemon drops to nobody/nogroup, or nobody/nobody where no nogroup group exists.
  // Without root it keeps the current effective user and group, falling back to nobody/nogroup
  // when the name lookup fails.
  std::string daemonUser = "nobody", daemonGroup = "nogroup";
  if (!RunningAsRoot()) {
    passwd* pw = getpwuid(geteuid());
    group* gr = getgrgid(getegid());
    daemonUser = pw ? pw->pw_name : "nobody";
    daemonGroup = gr ? gr->gr_name : "nogroup";
  } else if (!getgrnam("nogroup")) {
    daemonGroup = "nobody";
  }
  // FreePort's port can be taken before proftpd binds it, so each of the three attempts picks a
  // new port and rewrites the whole configuration. After the third failure, the last process error
  // is reported.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    std::ostringstream c;
    c << "ModulePath " << kModulePath << "\n";
    for (const auto& m : loadModules) c << "LoadModule " << m << ".c\n";
    c << "ServerType standalone\n"
      << "ServerName \"Quillvane test peer\"\n"
      << "ServerIdent on \"Quillvane test peer ready\"\n"
      << "DefaultServer on\n"
      << "UseIPv6 " << (common_.listenIpv6 ? "on" : "off") << "\n"
      << "DefaultAddress 127.0.0.1" << (common_.listenIpv6 ? " ::1" : "")
      << "\n"
      // Only the loopback addresses above, never the wildcard address.
      << "SocketBindTight on\n"
      << "Port " << port_ << "\n"
      << "User " << daemonUser << "\n"
      << "Group " << daemonGroup << "\n"
      << "PidFile " << temp_.file("proftpd.pid") << "\n"
      << "ScoreboardFile " << temp_.file("proftpd.scoreboard") << "\n"
      << "DelayTable " << temp_.file("proftpd.delay") << "\n"
      << "SystemLog " << logPath_ << "\n"
      << "<IfModule mod_ident.c>\n  IdentLookups off\n</IfModule>\n"
      << "UseReverseDNS off\n"
      << "WtmpLog off\n"
      << "TransferLog none\n"
      << "AuthUserFile " << temp_.file("ftpd.passwd") << "\n"
      << "AuthGroupFile " << temp_.file("ftpd.group") << "\n"
      << "AuthOrder mod_auth_file.c\n"
      << "RequireValidShell off\n"
      << "MaxInstances 64\n"
      << "MaxLoginAttempts 10\n"
      << "TimeoutIdle 600\n"
      << "Umask 022\n"
      << "AllowOverwrite on\n"
      << "AllowStoreRestart on\n"
      << "AllowRetrieveRestart on\n";
    // The chroot to the login's home is only configured under root, since chroot needs that
    // privilege.
    if (RunningAsRoot()) c << "DefaultRoot ~\n";
    // Flavour lines follow the common part, and extraConfig lines come last.
    c << moduleConfig;
    for (const auto& line : common_.extraConfig) c << line << "\n";
    configPath_ = temp_.file("proftpd.conf");
    WriteTextFile(configPath_, c.str(), 0600);

    // -n keeps proftpd in the foreground, so the tracked pid is the server itself and stop() can
    // end it.
    std::vector<std::string> argv = {kProftpdPath, "-n", "-c", configPath_};
    if (common_.debugLevel > 0) argv.insert(argv.end(), {"-d", std::to_string(common_.debugLevel)});
    // A failure to spawn is returned at once without further port attempts.
    if (!proc_.start(argv, logPath_)) return fail(proc_.error());
    if (proc_.waitForPort(host_, port_, std::chrono::seconds(10))) {
      started_ = true;
      return true;
    }
    // The process is stopped before the next attempt so two servers never share the config and log
    // files.
    proc_.stop();
  }
  return fail("proftpd did not start: " + proc_.error());
}

// ---------------------------------------------------------------------------------------------
ProftpdFtpPeer::ProftpdFtpPeer(ProftpdFtpOptions options)
    : ProftpdPeerBase(options, options.tls != ProftpdFtpOptions::Tls::None ? std::vector<std::string>{"mod_tls"}
                                                                           : std::vector<std::string>{}),
      options_(std::move(options)) {
  // Checked only when the base constructor found everything else.
  if (available_ && tls() && access("/usr/bin/openssl", X_OK) != 0)
    unavailable("/usr/bin/openssl is needed for the server certificate");
}

bool ProftpdFtpPeer::DeflateModuleAvailable() { return ModuleExists("mod_deflate"); }

bool ProftpdFtpPeer::start() {
  if (!available_) return false;
  if (!prepareAccount()) return false;
  std::vector<std::string> modules;
  std::ostringstream m;
  // The range is written only when passivePortLow is positive; passivePortHigh is passed through
  // as given.
  if (options_.passivePortLow > 0)
    m << "PassivePorts " << options_.passivePortLow << " " << options_.passivePortHigh << "\n";
  if (tls()) {
    try {
      if (!options_.serverCertPath.empty()) {
        cert_.certPath = options_.serverCertPath;
        cert_.keyPath = options_.serverKeyPath;
      } else {
        cert_ = MakeTlsCert(temp_.path(), "server", "127.0.0.1", options_.certKeyType);
      }
    } catch (const std::exception& e) {
      return fail(std::string("server certificate: ") + e.what());
    }
    moduleLogPath_ = temp_.file("tls.log");
    modules.push_back("mod_tls");
    m << "<IfModule mod_tls.c>\n"
      << "  TLSEngine on\n"
      << "  TLSLog " << moduleLogPath_ << "\n"
      << "  TLSProtocol " << options_.tlsProtocols << "\n";
    // Any key type other than "ec" gets the RSA directives.
    if (options_.certKeyType == "ec")
      m << "  TLSECCertificateFile " << cert_.certPath << "\n"
        << "  TLSECCertificateKeyFile " << cert_.keyPath << "\n";
    else
      m << "  TLSRSACertificateFile " << cert_.certPath << "\n"
        << "  TLSRSACertificateKeyFile " << cert_.keyPath << "\n";
    if (!options_.tlsCipherSuite.empty()) m << "  TLSCipherSuite " << options_.tlsCipherSuite << "\n";
    if (options_.verifyClientCa.empty()) m << "  TLSVerifyClient off\n";
    else m << "  TLSVerifyClient on\n  TLSCACertificateFile " << options_.verifyClientCa << "\n";
    m << "  TLSRenegotiate none\n"
      << "  TLSRequired " << (options_.tlsRequired ? "on" : "off") << "\n";
    // Built from leading-space fragments, e.g. implicit TLS without reuse required gives
    // "TLSOptions NoSessionReuseRequired UseImplicitSSL"; no line is written when both are off.
    std::string tlsOptions;
    if (!options_.requireSessionReuse) tlsOptions += " NoSessionReuseRequired";
    if (implicitTls()) tlsOptions += " UseImplicitSSL";
    if (!tlsOptions.empty()) m << "  TLSOptions" << tlsOptions << "\n";
    m << "</IfModule>\n";
  }
  // When the module is absent, MODE Z is quietly left out and deflate() reports false.
  deflate_ = options_.deflate && DeflateModuleAvailable();
  if (deflate_) {
    modules.push_back("mod_deflate");
    m << "<IfModule mod_deflate.c>\n"
      << "  DeflateEngine on\n"
      << "  DeflateLog " << temp_.file("deflate.log") << "\n"
      << "</IfModule>\n";
  }
  return launch(m.str(), modules);
}

// ---------------------------------------------------------------------------------------------
ProftpdSftpPeer::ProftpdSftpPeer(ProftpdSftpOptions options)
    : ProftpdPeerBase(options, {"mod_sftp"}), options_(std::move(options)) {
  if (available_ && access("/usr/bin/ssh-keygen", X_OK) != 0)
    unavailable("/usr/bin/ssh-keygen is needed for the host keys");
}

// Returns whatever FindSshKey returns for the generated host keys of that type.
const SshKey* ProftpdSftpPeer::hostKey(const std::string& type) const { return FindSshKey(hostKeys_, type); }

const SshKey* ProftpdSftpPeer::clientKey(const std::string& type) const { return FindSshKey(clientKeys_, type); }

bool ProftpdSftpPeer::start() {
  if (!available_) return false;
  if (!prepareAccount()) return false;
  std::string authKeysDir;
  try {
    std::string keyDir = temp_.subdir("keys");
    // Keys are generated anew on every start; clearing keeps a restart from accumulating old
    // entries.
    hostKeys_.clear();
    // mod_sftp reads RSA and ECDSA host keys in the PEM layout.
    for (const auto& t : options_.hostKeyTypes)
      hostKeys_.push_back(MakeSshKey(keyDir + "/host_" + t + "_key", t, true));
    clientKeys_.clear();
    authKeysDir = temp_.subdir("authorized_keys");
    // All client public keys go into one RFC 4716 file named after the login, which the %u pattern
    // below selects.
    std::string rfc4716;
    for (const auto& t : options_.clientKeyTypes) {
      clientKeys_.push_back(MakeSshKey(keyDir + "/client_" + t, t));
      rfc4716 += Rfc4716PublicKey(clientKeys_.back());
    }
    WriteTextFile(authKeysDir + "/" + user_, rfc4716, 0644);
  } catch (const std::exception& e) {
    return fail(std::string("preparing keys: ") + e.what());
  }
  moduleLogPath_ = temp_.file("sftp.log");
  std::ostringstream m;
  m << "<IfModule mod_sftp.c>\n"
    << "  SFTPEngine on\n"
    << "  SFTPLog " << moduleLogPath_ << "\n";
  // One SFTPHostKey directive per generated host key type.
  for (const auto& k : hostKeys_) m << "  SFTPHostKey " << k.privatePath << "\n";
  m << "  SFTPAuthMethods " << options_.authMethods << "\n"
    << "  SFTPAuthorizedUserKeys file:" << authKeysDir << "/%u\n"
    << "  SFTPCompression " << options_.compression << "\n"
    << "  SFTPClientMatch \".*\" sftpProtocolVersion " << options_.protocolVersions << "\n"
    << "</IfModule>\n";
  // known_hosts is written only after launch(), because the port is chosen inside its retries.
  if (!launch(m.str(), {"mod_sftp"})) return false;
  knownHostsPath_ = temp_.file("known_hosts");
  WriteTextFile(knownHostsPath_, KnownHostsLines(hostKeys_, port_));
  return true;
}

}  // namespace qvpeers
