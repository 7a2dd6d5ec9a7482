/*
 * Maps server identities to file names, loads the matching files into a tab's in-memory storage
 * and writes accepted items back. The tab-side checks consult that storage first. They then pick
 * the TOtherTrusted hint by loading the saved files into a scratch storage, run the dialog and, on
 * acceptance, add the item and optionally save it. The worker checks only look up the storage they
 * are given.
 */
#include "sessions/UTrustStore.h"

#include "common/UFuncs.h"
#include "sessions/UValidateCert.h"
#include "sessions/UValidateKey.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace TrustStore {

namespace {

const QString kKeyExt = QStringLiteral("srvpk");
const QString kCertExt = QStringLiteral("pfx");

// An empty folder argument selects the default folder.
QString FolderOr(const QString& folder, QString (*fallback)()) { return folder.isEmpty() ? fallback() : folder; }

// The files of a folder saved for one identity, in name order.
QStringList FilesFor(const QString& folder, const QString& identity, const QString& extension) {
  QStringList out;
  // An unusable identity yields no files, so nothing is loaded for it.
  if (!IdentityUsable(identity)) return out;
  const QDir dir(folder);
  // Only readable regular files are listed, sorted by name.
  for (const QString& name : dir.entryList(QDir::Files | QDir::Readable, QDir::Name))
    if (FileNameMatches(name, identity, extension)) out << dir.filePath(name);
  return out;
}

}  // namespace

QString KeysFolder() { return AppDataFolder() + QStringLiteral("/SFTPSrvCerts"); }

QString CertsFolder() { return AppDataFolder() + QStringLiteral("/FTPSSrvCerts"); }

bool IdentityUsable(const QString& identity) {
  if (identity.isEmpty()) return false;
  for (QChar c : identity)
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

QString KeyIdentity(const QString& address, int port) { return address + u'_' + QString::number(port); }

QString KeyMD5Hex(const TCvSSHKey& key) {
  // "MD5:43:51:..." -> "4351..."
  QString fp = QString::fromStdString(key.FingerprintMD5());
  // The prefix is optional; colons are stripped and the result is lower-cased.
  if (fp.startsWith(QLatin1String("MD5:"))) fp.remove(0, 4);
  fp.remove(u':');
  return fp.toLower();
}

QString KeySHA1Hex(const TCvSSHKey& key) {
  QByteArray fp = QByteArray::fromStdString(key.FingerprintSHA1());
  if (fp.startsWith("SHA1:")) fp.remove(0, 5);
  // The SHA-1 fingerprint comes as Base64, so it is decoded and re-encoded as lower-case hex.
  return QString::fromLatin1(QByteArray::fromBase64(fp).toHex());
}

QString KeySHA256Text(const TCvSSHKey& key) { return QString::fromStdString(key.FingerprintSHA256()); }

bool KeyFormallyValid(const TCvSSHKey& key) {
  try {
    if (key.Blob().empty()) return false;
    const TCvSSHKey again = TCvSSHKey::FromBlob(key.Blob().data(), key.Blob().size());
    // The blob is parsed again and must give the same type and a positive bit count; a parse error
    // lands in the catch and counts as invalid.
    return again.KeyType() == key.KeyType() && again.Bits() > 0;
  } catch (...) {
    return false;
  }
}

QString KeyFileName(const QString& address, int port, const TCvSSHKey& key) {
  const QString identity = KeyIdentity(address, port);
  const QString md5 = KeyMD5Hex(key);
  // Only the address is checked, since "_" and the port digits are allowed; a hash that is not 32
  // characters also gives an empty name. Address "host" and port 22 give "host_22.", the hash and
  // ".srvpk".
  if (!IdentityUsable(address) || md5.size() != 32) return {};
  return identity + u'.' + md5 + u'.' + kKeyExt;
}

QString CertFileName(const QString& serverName, const TCvX509Certificate& cert) {
  const QString md5 = QString::fromStdString(cert.MD5Hash()).toLower();
  if (!IdentityUsable(serverName) || md5.size() != 32) return {};
  return serverName + u'.' + md5 + u'.' + kCertExt;
}

bool FileNameMatches(const QString& fileName, const QString& identity, const QString& extension) {
  if (!IdentityUsable(identity)) return false;
  // For "srvpk" the tail is 1 + 32 + 1 + 5 = 39, so with identity "host_22" (7 characters) only a
  // 46-character name can match.
  const int tail = 1 + 32 + 1 + int(extension.size());
  if (fileName.size() != identity.size() + tail) return false;
  if (QStringView(fileName).left(identity.size()).compare(identity, Qt::CaseInsensitive) != 0) return false;
  static const QRegularExpression hex(QStringLiteral("^\\.[0-9a-fA-F]{32}\\.$"));
  // The 34 characters after the identity must be a dot, 32 hex digits and a dot; the anchored
  // regex makes that exact.
  const QString middle = fileName.mid(identity.size(), 34);
  if (!hex.match(middle).hasMatch()) return false;
  return QStringView(fileName).right(extension.size()).compare(extension, Qt::CaseInsensitive) == 0;
}

int LoadTrustedKeys(const QString& address, int port, TCvSSHMemoryKeyStorage& storage, const QString& folder) {
  if (!IdentityUsable(address)) return 0;
  int added = 0;
  for (const QString& path : FilesFor(FolderOr(folder, KeysFolder), KeyIdentity(address, port), kKeyExt)) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    // Only the first 64 KiB is read, and only its first line, trimmed, is parsed.
    const QByteArray text = f.read(64 * 1024);
    QByteArray line = text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n')).trimmed();
    try {
      storage.Add(TCvSSHKey::FromOpenSSHLine(line.toStdString()));
      ++added;
    } catch (...) {
      // not a key: never matches anything
    }
  }
  return added;
}

int LoadTrustedCerts(const QString& serverName, TCvCertificateStorage& storage, const QString& folder) {
  int added = 0;
  for (const QString& path : FilesFor(FolderOr(folder, CertsFolder), serverName, kCertExt)) {
    TCvX509Certificate cert;
    // Files are read with the empty password that SaveTrustedCert writes; any result but clrOk
    // skips the file.
    if (cert.LoadFromFile(QFile::encodeName(path).toStdString(), "") != clrOk) continue;
    storage.Add(cert, false);
    ++added;
  }
  return added;
}

bool SaveTrustedKey(const QString& address, int port, const TCvSSHKey& key, const QString& folder) {
  const QString name = KeyFileName(address, port, key);
  if (name.isEmpty()) return false;
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves an existing file intact.
  QSaveFile f(QDir(FolderOr(folder, KeysFolder)).filePath(name));
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray line = QByteArray::fromStdString(key.ToOpenSSHLine()).trimmed() + '\n';
  // A short write cancels the save, so the partial temporary file is discarded.
  if (f.write(line) != line.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

bool SaveTrustedCert(const QString& serverName, const TCvX509Certificate& cert, const QString& folder) {
  const QString name = CertFileName(serverName, cert);
  if (name.isEmpty()) return false;
  const std::vector<std::uint8_t> pfx = cert.SaveToBufferPFX("", false);
  const QString path = QDir(FolderOr(folder, CertsFolder)).filePath(name);
  QSaveFile f(path);
  // Open, short-write and commit failures all raise the same exception; an unusable name still
  // returns false without raising.
  if (!f.open(QIODevice::WriteOnly) ||
      f.write(reinterpret_cast<const char*>(pfx.data()), qint64(pfx.size())) != qint64(pfx.size()) || !f.commit())
    throw ECvCertificateError("Cannot write the certificate file " + path.toStdString(), 0x2104);
  return true;
}

bool KeyTrusted(const TCvSSHMemoryKeyStorage& storage, const TCvSSHKey& key) {
  const std::string md5 = key.FingerprintMD5(), sha1 = key.FingerprintSHA1();
  for (std::size_t i = 0; i < storage.Count(); ++i) {
    const TCvSSHKey& k = storage.Key(i);
    // Both fingerprints must match; the scan is linear over the storage.
    if (k.FingerprintMD5() == md5 && k.FingerprintSHA1() == sha1) return true;
  }
  return false;
}

bool CertTrusted(const TCvCertificateStorage& storage, const TCvX509Certificate& cert) {
  const std::string sha1 = cert.SHA1Hash();
  // A certificate without a SHA-1 hash is never trusted.
  return !sha1.empty() && storage.IndexOfSHA1(sha1) >= 0;
}

}  // namespace TrustStore

void CliKeyValidate(TCvSSHMemoryKeyStorage& TKS, const QString& address, int port, const QString& serverSoftware,
                    const TCvSSHKey& serverKey, bool& validate, QWidget* parent, const QString& keysFolder) {
  // validate starts false, so every early return and every caught exception rejects the key.
  validate = false;
  try {
    if (TrustStore::KeyTrusted(TKS, serverKey)) {
      validate = true;
      return;
    }
    // TKS holds only keys of this server: any other one there means the key has changed. The
    // warning says whether that key is saved or was only accepted in this tab.
    using TrustDlgParts::TOtherTrusted;
    TCvSSHMemoryKeyStorage saved;
    // A saved file for this identity counts as Saved even when TKS also holds accepted keys; the
    // scratch storage only feeds this choice.
    const TOtherTrusted different = TrustStore::LoadTrustedKeys(address, port, saved, keysFolder) > 0
                                        ? TOtherTrusted::Saved
                                    : TKS.Count() > 0 ? TOtherTrusted::Accepted
                                                      : TOtherTrusted::None;
    bool keep = false;
    if (TKeyDlg::Execute(serverSoftware, address, serverKey, keep, different, parent) != QDialog::Accepted) return;
    // The key joins TKS before the save, so the tab accepts it from then on even when the file
    // cannot be written.
    TKS.Add(serverKey);
    validate = true;
    if (keep) TrustStore::SaveTrustedKey(address, port, serverKey, keysFolder);  // a failed write is not reported
  } catch (...) {
    validate = false;
  }
}

void CliCertificateValidate(TCvCertificateStorage& CS, const QString& serverName, const QString& remoteHost,
                            const QString& remoteIP, const TCvX509Certificate& certificate, bool& validate,
                            QWidget* parent, const QString& certsFolder) {
  validate = false;
  // The check, the dialog and CS all work with the clone, not the caller's certificate.
  const std::unique_ptr<TCvX509Certificate> clone = certificate.Clone();
  if (TrustStore::CertTrusted(CS, *clone)) {
    validate = true;
    return;
  }
  using TrustDlgParts::TOtherTrusted;
  TCvCertificateStorage saved;
  const TOtherTrusted different = TrustStore::LoadTrustedCerts(serverName, saved, certsFolder) > 0
                                      ? TOtherTrusted::Saved
                                  : CS.Count() > 0 ? TOtherTrusted::Accepted
                                                   : TOtherTrusted::None;
  bool keep = false;
  if (TCertDlg::Execute(remoteHost, remoteIP, *clone, keep, different, parent) != QDialog::Accepted) return;
  CS.Add(*clone, false);
  // validate is set only after the save, so when SaveTrustedCert raises, validate stays false even
  // though CS already holds the certificate.
  if (keep) TrustStore::SaveTrustedCert(serverName, *clone, certsFolder);  // raises when it cannot write
  validate = true;
}

bool WorkerKeyValidate(const TCvSSHMemoryKeyStorage& TKS, const TCvSSHKey& serverKey) {
  try {
    // An exception while comparing fingerprints counts as not trusted.
    return TrustStore::KeyTrusted(TKS, serverKey);
  } catch (...) {
    return false;
  }
}

bool WorkerCertificateValidate(const TCvCertificateStorage& CS, const TCvX509Certificate& certificate) {
  // With no try here, an exception from the hash lookup reaches the caller.
  return TrustStore::CertTrusted(CS, certificate);
}
