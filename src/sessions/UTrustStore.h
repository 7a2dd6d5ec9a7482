#pragma once
// The trusted SSH server keys and TLS server certificates kept on disk, one file per item:
//   <data folder>/SFTPSrvCerts/<Address>_<Port>.<md5 hex>.srvpk  one-line OpenSSH public key + LF
//   <data folder>/FTPSSrvCerts/<ServerName>.<md5 hex>.pfx        the certificate alone, PKCS #12,
//                                                                 empty password
// The part before the hash is the server identity the item was saved for. A tab loads only the
// files whose whole name is its identity, ".", 32 hex digits and the extension (letter case
// ignored), so an item trusted for one server is never trusted for another. An identity that
// could leave the folder (a "/", "\" or a control character) is neither saved nor loaded.
//
// The checks of the session tabs may ask the user (TKeyDlg, TCertDlg); the workers' checks never
// do and only compare against their copies of the tab's storage.

#include <QString>

#include <string>

class QWidget;
class TCvSSHKey;
class TCvSSHMemoryKeyStorage;
class TCvX509Certificate;
class TCvCertificateStorage;

namespace TrustStore {

// The two folders (created when missing), without a trailing "/".
QString KeysFolder();
QString CertsFolder();

// Whether an identity may become part of a file name.
bool IdentityUsable(const QString& identity);
// Address + "_" + Port.
QString KeyIdentity(const QString& address, int port);

// Hex forms of the fingerprints: MD5 32 and SHA-1 40 lower-case hex digits; SHA-256 as OpenSSH
// prints it ("SHA256:" and unpadded Base64).
QString KeyMD5Hex(const TCvSSHKey& key);
QString KeySHA1Hex(const TCvSSHKey& key);
QString KeySHA256Text(const TCvSSHKey& key);
// The key's own validity check: its blob parses back into the same key of a known type.
bool KeyFormallyValid(const TCvSSHKey& key);

// File names (no folder); empty when the identity is not usable.
QString KeyFileName(const QString& address, int port, const TCvSSHKey& key);
QString CertFileName(const QString& serverName, const TCvX509Certificate& cert);
// Whether a file name is exactly identity "." 32 hex digits "." extension (case ignored).
bool FileNameMatches(const QString& fileName, const QString& identity, const QString& extension);

// Loading at tab initialisation: adds every item saved for this identity. Files that do not load
// are skipped. folder "" = the default folder. Returns how many were added.
int LoadTrustedKeys(const QString& address, int port, TCvSSHMemoryKeyStorage& storage, const QString& folder = {});
int LoadTrustedCerts(const QString& serverName, TCvCertificateStorage& storage, const QString& folder = {});

// Saving on "Keep": overwrites a file of the same name. SaveTrustedKey reports failure by its
// result; SaveTrustedCert raises ECvCertificateError when the file cannot be written. Both do
// nothing and return false for an identity that is not usable.
bool SaveTrustedKey(const QString& address, int port, const TCvSSHKey& key, const QString& folder = {});
bool SaveTrustedCert(const QString& serverName, const TCvX509Certificate& cert, const QString& folder = {});

// Matching rules: a key when the storage holds one with the same MD5 and SHA-1 fingerprints; a
// certificate when it holds one with the same SHA-1 hash.
bool KeyTrusted(const TCvSSHMemoryKeyStorage& storage, const TCvSSHKey& key);
bool CertTrusted(const TCvCertificateStorage& storage, const TCvX509Certificate& cert);

}  // namespace TrustStore

// The check of an SFTP tab's client (OnKeyValidate). A key in TKS is accepted silently; otherwise
// TKeyDlg asks. Accepted keys join TKS and, with the save box ticked, the folder. Any error
// rejects the key. keysFolder "" = the default folder.
void CliKeyValidate(TCvSSHMemoryKeyStorage& TKS, const QString& address, int port, const QString& serverSoftware,
                    const TCvSSHKey& serverKey, bool& validate, QWidget* parent = nullptr,
                    const QString& keysFolder = {});

// The check of an FTP/FTPS tab's client (OnCertificateValidate). serverName names the saved
// file; remoteHost and remoteIP are shown and validated against. A failure to write the file
// raises (the connection attempt fails).
void CliCertificateValidate(TCvCertificateStorage& CS, const QString& serverName, const QString& remoteHost,
                            const QString& remoteIP, const TCvX509Certificate& certificate, bool& validate,
                            QWidget* parent = nullptr, const QString& certsFolder = {});

// The workers' checks: never a dialog, only their copy of the tab's storage.
bool WorkerKeyValidate(const TCvSSHMemoryKeyStorage& TKS, const TCvSSHKey& serverKey);
bool WorkerCertificateValidate(const TCvCertificateStorage& CS, const TCvX509Certificate& certificate);
