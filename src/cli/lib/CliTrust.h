#pragma once
// Trusted server keys and certificates, in the same folders and under the same file names as the
// GUI keeps them, so that trust given in either is honoured by both:
//   FTPSSrvCerts/<ServerName>.<md5 hex>.pfx      the certificate alone, PKCS #12, empty password
//   SFTPSrvCerts/<Address>_<Port>.<md5 hex>.srvpk the one-line OpenSSH public key and a line feed
// A file counts for a server when its name starts with that server's identity and a dot (letter
// case ignored). A server with files of its own none of which matches has changed its key: that
// is always refused, --accept-new or not.
//
// One store serves all connections of a run; what the first connection accepts is trusted by the
// others (never saved twice). Thread-safe.

#include <mutex>
#include <set>
#include <string>
#include <vector>

class TCvX509Certificate;
class TCvSSHKey;

namespace qvcli {

enum class TCliTrustVerdict {
  Trusted,         // saved for this server, or accepted earlier in this run
  AcceptedNew,     // unknown and accepted by --accept-new (saved when asked to)
  RefusedUnknown,  // unknown and not accepted
  RefusedChanged,  // the server has saved entries and none matches
};

struct TCliTrustResult {
  TCliTrustVerdict Verdict = TCliTrustVerdict::RefusedUnknown;
  std::vector<std::string> Fingerprints;  // "SHA256 ab:cd...", one per line for the user
  std::vector<std::string> KnownFiles;    // the server's files, for the changed-key message
  std::string SavedFile;                  // the file written, when saved
  std::string SaveError;                  // why saving failed (the connection still goes on)
  bool SystemTrusted = false;             // chains to the system's (or CAFile's) roots, name and dates fit
  std::vector<std::string> Problems;      // why the certificate is not trusted on its own: "self-signed",
                                          // "expired on ...", "issued for another host name (...)", ...
  std::string Details;                    // subject, issuer and validity dates, for the user
  // Problems a user must see even when accepting: outside its dates or for another name.
  bool Alarming() const { return Expired || WrongName; }
  bool Expired = false;
  bool WrongName = false;
  bool Accepted() const { return Verdict == TCliTrustVerdict::Trusted || Verdict == TCliTrustVerdict::AcceptedNew; }
};

class TCliTrustStore {
public:
  // The two folders; normally AppDataFolder() + "/FTPSSrvCerts" and "/SFTPSrvCerts".
  TCliTrustStore(std::string certFolder, std::string keyFolder, bool acceptNew, bool saveNew);

  // PEM roots trusted instead of the system's (for tests and private CAs); "" = the system's.
  std::string CAFile;

  // serverName: the host as given (host name or IP text). A certificate that chains to a trusted
  // root and fits the name and dates is trusted as it is (as curl does); any other needs a saved
  // file or --accept-new, and the result says what is wrong with it.
  TCliTrustResult CheckCertificate(const std::string& serverName, const TCvX509Certificate& certificate);
  // address and port as given; key is the server's host key.
  TCliTrustResult CheckKey(const std::string& address, int port, const TCvSSHKey& key);

  // File names as the GUI writes them.
  static std::string CertificateFileName(const std::string& serverName, const TCvX509Certificate& certificate);
  static std::string KeyFileName(const std::string& address, int port, const TCvSSHKey& key);
  // "MD5:ab:cd:..." -> "abcd..."
  static std::string Md5Hex(const std::string& opensshMd5);
  // "abcdef" -> "ab:cd:ef"
  static std::string Colons(const std::string& hex);

  // The message for a refusal, with the fingerprints and what to do.
  static std::string RefusalMessage(const std::string& what, const std::string& server, const TCliTrustResult& result);

private:
  // The system's verdict on certificate for serverName, and what is wrong with it when none.
  void Assess(const std::string& serverName, const TCvX509Certificate& certificate, TCliTrustResult& r) const;
  // Files in folder whose name starts with identity + "." and ends with extension.
  static std::vector<std::string> FilesFor(const std::string& folder, const std::string& identity,
                                           const std::string& extension);

  std::mutex FLock;
  std::string FCertFolder;
  std::string FKeyFolder;
  bool FAcceptNew;
  bool FSaveNew;
  std::set<std::string> FAcceptedCerts;  // "server\n" + SHA-1 of certificates accepted in this run
  std::set<std::string> FAcceptedKeys;   // "address_port\n" + MD5 + SHA-1 of keys accepted in this run
};

}  // namespace qvcli
