/*
 * Supplies the SSH keys, TLS certificates and login account that the loopback test servers
 * authenticate against, by running ssh-keygen, openssl, useradd and chpasswd through RunCommand.
 * MakeSshKey and MakeTlsCert either generate fresh material or, with reuse, generate it once into
 * a process-wide cache folder under a mutex and then copy the files to the caller's path. The
 * copied result keeps the fingerprint and other metadata of the first run. EnsureTestAccount
 * builds its account once per process; as root it also holds a file lock so parallel test
 * processes do not run useradd or chpasswd at the same time.
 */
#include "PeerCredentials.h"

#include "PeerProcess.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

namespace qvpeers {

namespace {

const char* kSshKeygen = "/usr/bin/ssh-keygen";
const char* kOpenssl = "/usr/bin/openssl";

// Strips only trailing newline, carriage return and space characters, which is enough for one-line
// tool output such as a .pub file; tabs and leading blanks stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Throws when the exit code is not 0, putting the command line and the child's combined stdout and
// stderr into the message.
CommandResult MustRun(const std::vector<std::string>& argv, const std::string& input = {}) {
  CommandResult r = RunCommand(argv, input);
  if (r.exitCode != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("command failed: " + cmd + "\n" + r.output);
  }
  return r;
}

// Serialises account changes between test processes running side by side.
class AccountLock {
public:
  // flock blocks until no other process holds the lock; the lock is released when the destructor
  // closes the descriptor, so it lasts for the enclosing scope.
  AccountLock() {
    fd_ = open("/tmp/qv-peers-account.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~AccountLock() {
    if (fd_ >= 0) close(fd_);
  }

private:
  int fd_ = -1;
};

// Returns true only when the shadow entry holds a "$"-prefixed crypt hash and hashing password
// with that entry as salt reproduces it. A missing entry or a locked or empty field gives false,
// which makes the caller reset the password.
bool PasswordMatches(const std::string& user, const std::string& password) {
  spwd* sp = getspnam(user.c_str());
  if (!sp || !sp->sp_pwdp || sp->sp_pwdp[0] != '$') return false;
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), sp->sp_pwdp, &data);
  return h && std::strcmp(h, sp->sp_pwdp) == 0;
}

// Keys and certificates made once per process, copied into each fixture's folder.
struct MaterialCache {
  // Guards keys, certs, serial and the lazy creation of dir; it is held across generation, so two
  // threads asking for the same key wait for a single ssh-keygen run.
  std::mutex mutex;
  std::unique_ptr<TempDir> dir;
  std::map<std::string, SshKey> keys;    // by type + format
  std::map<std::string, TlsCert> certs;  // by common name + key type
  int serial = 0;

  // Returns a fresh path m1, m2, ... inside the cache folder and creates the folder on first use;
  // call it only with mutex held, since it bumps serial.
  std::string slot() {
    if (!dir) dir = std::make_unique<TempDir>("qv-peers-cache");
    return dir->file("m" + std::to_string(++serial));
  }
};

// Function-local static, so the cache and its temporary folder live until process exit.
MaterialCache& Cache() {
  static MaterialCache cache;
  return cache;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

SshKey GenerateSshKey(const std::string& path, const std::string& type, bool pemFormat);
TlsCert GenerateTlsCert(const std::string& dir, const std::string& baseName, const std::string& commonName,
                        const std::string& keyType);

}  // namespace

// Returns the first key whose type matches; the pointer stays valid only while keys is unchanged.
const SshKey* FindSshKey(const std::vector<SshKey>& keys, const std::string& type) {
  for (const auto& k : keys)
    if (k.type == type) return &k;
  return nullptr;
}

std::string KnownHostsLines(const std::vector<SshKey>& hostKeys, int port) {
  std::string lines;
  for (const auto& k : hostKeys) {
    lines += "[127.0.0.1]:" + std::to_string(port) + " " + k.publicLine + "\n";
    lines += "[::1]:" + std::to_string(port) + " " + k.publicLine + "\n";
  }
  return lines;
}

SshKey MakeSshKey(const std::string& path, const std::string& type, bool pemFormat, bool reuse) {
  if (!reuse) return GenerateSshKey(path, type, pemFormat);
  MaterialCache& cache = Cache();
  SshKey cached;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // GenerateSshKey never adds -m PEM for ed25519, so both requests for that type share the id
    // "ed25519/openssh", while "rsa/pem" and "rsa/openssh" stay separate entries.
    std::string id = type + (pemFormat && type != "ed25519" ? "/pem" : "/openssh");
    auto it = cache.keys.find(id);
    if (it == cache.keys.end()) it = cache.keys.emplace(id, GenerateSshKey(cache.slot(), type, pemFormat)).first;
    cached = it->second;
  }
  // Copying happens after the lock is released; cached is a local copy, so later map changes
  // cannot affect it.
  CopyFile(cached.privatePath, path);
  CopyFile(cached.publicPath, path + ".pub");
  // ssh tools reject private key files that others can read, so the copy is set to 0600 whatever
  // mode the copy produced.
  chmod(path.c_str(), 0600);
  // Type, public line and fingerprint carry over unchanged because the copied files hold the same
  // key; only the paths point at the caller's files.
  SshKey key = cached;
  key.privatePath = path;
  key.publicPath = path + ".pub";
  return key;
}

TlsCert MakeTlsCert(const std::string& dir, const std::string& baseName, const std::string& commonName,
                    const std::string& keyType, bool reuse) {
  if (!reuse) return GenerateTlsCert(dir, baseName, commonName, keyType);
  MaterialCache& cache = Cache();
  TlsCert cached;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::string id = commonName + "/" + keyType;
    auto it = cache.certs.find(id);
    if (it == cache.certs.end()) {
      // Here the slot is used as a directory, and GenerateTlsCert writes cert.crt and cert.key
      // into it.
      std::string slot = cache.slot();
      std::filesystem::create_directories(slot);
      it = cache.certs.emplace(id, GenerateTlsCert(slot, "cert", commonName, keyType)).first;
    }
    cached = it->second;
  }
  // The copy keeps the cached fingerprint and subject, which match the copied certificate because
  // its bytes are the same.
  TlsCert c = cached;
  c.certPath = dir + "/" + baseName + ".crt";
  c.keyPath = dir + "/" + baseName + ".key";
  CopyFile(cached.certPath, c.certPath);
  CopyFile(cached.keyPath, c.keyPath);
  chmod(c.keyPath.c_str(), 0600);
  return c;
}

namespace {

SshKey GenerateSshKey(const std::string& path, const std::string& type, bool pemFormat) {
  std::vector<std::string> argv = {kSshKeygen, "-q", "-t", type, "-N", "", "-C", "qv-peers-" + type, "-f", path};
  if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
  if (type == "ecdsa") argv.insert(argv.end(), {"-b", "256"});
  if (pemFormat && type != "ed25519") argv.insert(argv.end(), {"-m", "PEM"});
  // Removing old files first keeps ssh-keygen from stopping at its overwrite question, which
  // nobody could answer on the piped stdin.
  unlink(path.c_str());
  unlink((path + ".pub").c_str());
  MustRun(argv);
  SshKey key;
  key.type = type;
  key.privatePath = path;
  key.publicPath = path + ".pub";
  key.publicLine = Trim(ReadTextFile(key.publicPath));
  // "256 SHA256:abc... comment (ED25519)"
  std::string fp = MustRun({kSshKeygen, "-l", "-E", "sha256", "-f", key.publicPath}).output;
  auto start = fp.find("SHA256:");
  if (start == std::string::npos) throw std::runtime_error("unexpected ssh-keygen -l output: " + fp);
  // From "256 SHA256:abc... comment (ED25519)" this keeps "SHA256:abc...", running from the prefix
  // up to the next space.
  key.fingerprint = fp.substr(start, fp.find(' ', start) - start);
  return key;
}

TlsCert GenerateTlsCert(const std::string& dir, const std::string& baseName, const std::string& commonName,
                        const std::string& keyType) {
  TlsCert c;
  c.certPath = dir + "/" + baseName + ".crt";
  c.keyPath = dir + "/" + baseName + ".key";
  // -nodes leaves the private key unencrypted. The subjectAltName covers both loopback addresses
  // and localhost, so clients can verify the server under any of the three names.
  std::vector<std::string> argv = {kOpenssl,  "req",
                                   "-x509",   "-nodes",
                                   "-days",   "3650",
                                   "-subj",   "/CN=" + commonName,
                                   "-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
                                   "-keyout", c.keyPath,
                                   "-out",    c.certPath};
  // Any keyType other than "ec" gives an RSA 2048-bit key.
  if (keyType == "ec") argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  else argv.insert(argv.end(), {"-newkey", "rsa:2048"});
  MustRun(argv);
  chmod(c.keyPath.c_str(), 0600);
  std::string fp = MustRun({kOpenssl, "x509", "-in", c.certPath, "-noout", "-fingerprint", "-sha256"}).output;
  // openssl prints a label, "=", then the colon-separated hex digest; everything after the first
  // "=" is kept, e.g. "AB:CD:...".
  c.sha256Fingerprint = Trim(fp.substr(fp.find('=') + 1));
  std::string subj = MustRun({kOpenssl, "x509", "-in", c.certPath, "-noout", "-subject"}).output;
  c.subject = Trim(subj.substr(subj.find('=') + 1));
  while (!c.subject.empty() && c.subject.front() == ' ') c.subject.erase(0, 1);
  return c;
}

}  // namespace

std::string Rfc4716PublicKey(const SshKey& key) {
  return MustRun({kSshKeygen, "-e", "-m", "RFC4716", "-f", key.publicPath}).output;
}

// "$6$" selects SHA-512 in crypt_r and is followed by 16 salt characters, each drawn from the
// 64-character crypt alphabet. The result is the full "$6$salt$hash" string that passwd-style
// files store.
std::string CryptPassword(const std::string& password) {
  static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::mt19937 rng(std::random_device{}());
  std::string salt = "$6$";
  for (int i = 0; i < 16; ++i) salt += alphabet[rng() % 64];
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), salt.c_str(), &data);
  // crypt_r signals failure with a null pointer or with a string starting with '*'.
  if (!h || h[0] == '*') throw std::runtime_error("crypt_r failed");
  return h;
}

namespace {

TestAccount MakeTestAccount() {
  TestAccount acc;
  // Without root no account can be created or given a password, so the current user is returned
  // with hasPassword left false and note explaining why.
  if (!RunningAsRoot()) {
    passwd* pw = getpwuid(geteuid());
    if (!pw) throw std::runtime_error("current user has no passwd entry");
    acc.name = pw->pw_name;
    acc.uid = pw->pw_uid;
    acc.gid = pw->pw_gid;
    acc.home = pw->pw_dir;
    acc.note = "not running as root: password logins to system accounts cannot be set up";
    return acc;
  }
  // Held until return, covering the existence check, useradd and chpasswd, so two test processes
  // cannot both see the account missing and both run useradd.
  AccountLock lock;
  acc.name = kTestAccountName;
  acc.password = kTestAccountPassword;
  if (!getpwnam(acc.name.c_str())) {
    MustRun({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/sh", "--comment", "Quillvane test peer account",
             acc.name});
  }
  // chpasswd reads "name:password" lines from stdin; running it only on a mismatch avoids
  // rewriting the shadow file when the password is already right.
  if (!PasswordMatches(acc.name, acc.password)) MustRun({"/usr/sbin/chpasswd"}, acc.name + ":" + acc.password + "\n");
  // Fields are copied out at once because getpwnam returns static storage that the next lookup
  // overwrites.
  passwd* pw = getpwnam(acc.name.c_str());
  if (!pw) throw std::runtime_error("account " + acc.name + " missing after useradd");
  acc.uid = pw->pw_uid;
  acc.gid = pw->pw_gid;
  acc.home = pw->pw_dir;
  // Checked again after chpasswd, so hasPassword reports what the shadow file actually holds.
  acc.hasPassword = PasswordMatches(acc.name, acc.password);
  if (!acc.hasPassword) acc.note = "password of " + acc.name + " could not be set";
  return acc;
}

}  // namespace

TestAccount EnsureTestAccount() {
  // Checked once per process: the password check costs a slow hash.
  static std::mutex mutex;
  // Stays empty when MakeTestAccount throws, so a later call tries again.
  static std::optional<TestAccount> account;
  std::lock_guard<std::mutex> lock(mutex);
  if (!account) account = MakeTestAccount();
  return *account;
}

}  // namespace qvpeers
