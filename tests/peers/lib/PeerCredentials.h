#pragma once
// Keys, certificates and the system account the loopback servers authenticate against.

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvpeers {

// One SSH key pair made with ssh-keygen.
struct SshKey {
  std::string type;         // "ed25519", "ecdsa", "rsa"
  std::string privatePath;  // private key (OpenSSH format, or PEM when asked), mode 0600
  std::string publicPath;   // privatePath + ".pub", one OpenSSH line
  std::string publicLine;   // contents of publicPath without the newline
  std::string fingerprint;  // "SHA256:..." as ssh-keygen -lf prints it
};

// Makes a key pair without passphrase at path. pemFormat writes RSA/ECDSA keys in the classic PEM
// layout that older servers read. With reuse, the pair is generated once per test process and
// copied (key generation dominates start-up time); reuse=false always makes a new one.
// Throws on failure.
SshKey MakeSshKey(const std::string& path, const std::string& type, bool pemFormat = false, bool reuse = true);

// The key of that type among keys, or null.
const SshKey* FindSshKey(const std::vector<SshKey>& keys, const std::string& type);
// known_hosts lines naming the host keys for [127.0.0.1]:port and [::1]:port.
std::string KnownHostsLines(const std::vector<SshKey>& hostKeys, int port);

// The public key in RFC 4716 form ("---- BEGIN SSH2 PUBLIC KEY ----"), as ProFTPD's mod_sftp reads it.
std::string Rfc4716PublicKey(const SshKey& key);

// A self-signed server certificate for 127.0.0.1, ::1 and localhost, made with the openssl tool.
struct TlsCert {
  std::string certPath;           // PEM certificate
  std::string keyPath;            // PEM private key (unencrypted), mode 0600
  std::string sha256Fingerprint;  // "AB:CD:..." of the DER certificate
  std::string subject;            // e.g. "CN = 127.0.0.1"
};

// keyType: "rsa" (2048 bit) or "ec" (P-256). Reused within a test process like MakeSshKey's keys.
// Throws on failure.
TlsCert MakeTlsCert(const std::string& dir, const std::string& baseName, const std::string& commonName = "127.0.0.1",
                    const std::string& keyType = "rsa", bool reuse = true);

// A system account for logins that need one (sshd password logins, vsftpd).
struct TestAccount {
  std::string name;      // login name
  std::string password;  // clear-text password (a fixture value)
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  bool hasPassword = false;  // false when the password cannot be set (not root)
  std::string note;          // why hasPassword is false
};

// As root: creates the account "qvtest" with a known password if it is missing (never deletes it)
// and resets the password if it no longer matches. Otherwise: the current user, without password.
// Safe to call from parallel test processes. Throws when the account cannot be made.
TestAccount EnsureTestAccount();

// The fixture password of EnsureTestAccount()'s account.
inline constexpr const char* kTestAccountName = "qvtest";
inline constexpr const char* kTestAccountPassword = "Qv-test-Pass1";

// A crypt(3) SHA-512 hash for passwd-style files.
std::string CryptPassword(const std::string& password);

}  // namespace qvpeers
