// Server trust: the trusted key and certificate files (names and contents), loading bound to
// exactly one server identity, addresses that could leave the folder, the tabs' checks with the
// real dialogs driven by the test, the workers' checks, and the dialogs' texts and verdicts.
// Keys come from OpenSSH's ssh-keygen and certificates from OpenSSL, read through the transport.

#include "sessions/UTrustStore.h"
#include "sessions/UValidateCert.h"
#include "sessions/UValidateKey.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

#include "PeerCredentials.h"
#include "support/WhenModal.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace {

// --- Material -----------------------------------------------------------------------------

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// Hashes data with the OpenSSL digest named by md, such as "MD5" or "SHA1", and hex-encodes only
// the len bytes that EVP_Digest reports. MD5 gives 16 bytes, so 32 hex characters; SHA1 gives 20,
// so 40. The tests use this as an independent reference for file names and dialog labels.
QString DigestHex(const char* md, const std::vector<uint8_t>& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_get_digestbyname(md), nullptr);
  return Hex(QByteArray(reinterpret_cast<char*>(out), int(len)));
}

// A self-signed certificate for localhost and 127.0.0.1 made with OpenSSL, valid from
// now + fromDays to now + toDays.
TCvX509Certificate MakeCert(const char* cn, int fromDays, int toDays) {
  // A fresh key on every call, with the rising serial below, makes two calls with the same
  // arguments yield different certificates. The "another certificate" cases depend on this.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  // Version value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(x, 2);
  // The counter is process-wide, so the first certificate gets serial 1001, the next 1002, and so
  // on.
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
  // Offsets are seconds from the current time. For example, fromDays -1 and toDays 30 give a
  // certificate valid from yesterday to thirty days ahead, while -30 and -1 give one already
  // expired.
  X509_gmtime_adj(X509_getm_notBefore(x), long(fromDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), long(toDays) * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  // Appends one text field at the end of the subject; the length -1 makes OpenSSL measure the
  // string itself.
  auto add = [name](const char* field, const char* value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  };
  // The certificate dialog test reads these fields back, for example as the location "Munich
  // (Bavaria) - DE".
  add("C", "DE");
  add("ST", "Bavaria");
  add("L", "Munich");
  add("O", "Quill Test");
  add("OU", "QA");
  add("CN", cn);
  // Issuer equal to subject, together with signing by the certificate's own key below, is what
  // makes it self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject are x, so extension values that refer to the issuer resolve against
  // this same certificate.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // The alternative names cover localhost and 127.0.0.1. This is why the dialog gives VALID for
  // those two hosts and INVALID for example.org.
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
        std::pair{NID_basic_constraints, "critical,CA:FALSE"}, std::pair{NID_ext_key_usage, "serverAuth"}}) {
    // Each extension is built, added to x, then freed here; X509_add_ext keeps its own reference.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  TCvX509Certificate cert = TCvX509Certificate::FromHandles(x);
  X509_free(x);
  EVP_PKEY_free(key);
  return cert;
}

// Two SSH keys of different types made once in a temporary folder. a and b hold the generated
// files' data (public line, path, fingerprint), and ka and kb are those keys parsed by the
// transport.
struct TKeys {
  QTemporaryDir dir;
  qvpeers::SshKey a, b;
  TCvSSHKey ka, kb;
  TKeys() {
    a = qvpeers::MakeSshKey(dir.filePath("a").toStdString(), "ed25519", false, false);
    b = qvpeers::MakeSshKey(dir.filePath("b").toStdString(), "ecdsa", false, false);
    ka = TCvSSHKey::FromOpenSSHLine(a.publicLine);
    kb = TCvSSHKey::FromOpenSSHLine(b.publicLine);
  }
};

// Function-local static: the keys are generated on first use and shared by every test, and their
// folder lives until the program ends.
const TKeys& Keys() {
  static TKeys keys;
  return keys;
}

// Returns an empty array when the file cannot be opened, so a comparison fails instead of the test
// crashing.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and system entries are included, so dot-prefixed names such as "._22.…" are counted too.
QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

// The watch is kept on the heap so that reassigning seen destroys the previous watch, and with it
// its timer, before the next check runs.
template <class D>
std::unique_ptr<TWhenModal<D>> WhenModal(std::function<void(D*)> act, int = 0) {
  return std::make_unique<TWhenModal<D>>(std::move(act));
}

// Sets the Save box, then clicks Accept or Refuse with a real mouse event, so the dialog closes
// through its own button handling.
template <class D>
std::function<void(D*)> Answer(bool accept, bool save) {
  return [accept, save](D* d) {
    d->cbSave->setChecked(save);
    QTest::mouseClick(accept ? d->btnAccept : d->btnRefuse, Qt::LeftButton);
  };
}

}  // namespace

// Private slots run in declaration order. FHome holds the data folder for the whole run.
class TrustTest : public QObject {
  Q_OBJECT

  QTemporaryDir FHome;

private slots:
  // Runs before every other slot, so the default trust folders computed afterwards land under
  // FHome.
  void initTestCase() { qputenv("XDG_DATA_HOME", FHome.path().toUtf8()); }

  // The two isDir checks show that asking for a default folder also creates it.
  void defaultFoldersAreInTheDataFolder() {
    QCOMPARE(TrustStore::KeysFolder(), FHome.path() + "/quillvane/Transfer/SFTPSrvCerts");
    QCOMPARE(TrustStore::CertsFolder(), FHome.path() + "/quillvane/Transfer/FTPSSrvCerts");
    QVERIFY(QFileInfo(TrustStore::KeysFolder()).isDir());
    QVERIFY(QFileInfo(TrustStore::CertsFolder()).isDir());
  }

  void keyFileMatchesOpenSSHByteForByte() {
    const TKeys& k = Keys();
    QTemporaryDir folder;
    QVERIFY(TrustStore::SaveTrustedKey("10.0.0.5", 22, k.ka, folder.path()));
    const QString md5 = DigestHex("MD5", k.ka.Blob());
    QCOMPARE(md5.size(), 32);
    const QString name = "10.0.0.5_22." + md5 + ".srvpk";
    QCOMPARE(FilesIn(folder.path()), QStringList{name});
    // The one-line public key text as ssh-keygen wrote it, ended by one line feed.
    QCOMPARE(ReadAll(folder.filePath(name)), ReadAll(QString::fromStdString(k.a.publicPath)));
    // Exactly one line feed, at the end, as the next check confirms.
    QVERIFY(ReadAll(folder.filePath(name)).endsWith("\n"));
    QCOMPARE(ReadAll(folder.filePath(name)).count('\n'), 1);
    // Loading the same identity finds this one file; the other key is neither trusted by the tab
    // check nor by the worker check.
    TCvSSHMemoryKeyStorage tks;
    QCOMPARE(TrustStore::LoadTrustedKeys("10.0.0.5", 22, tks, folder.path()), 1);
    QVERIFY(TrustStore::KeyTrusted(tks, k.ka));
    QVERIFY(!TrustStore::KeyTrusted(tks, k.kb));
    QVERIFY(WorkerKeyValidate(tks, k.ka));
    QVERIFY(!WorkerKeyValidate(tks, k.kb));
  }

  // The identity is address plus port. The "letter case" row expects a match, so addresses compare
  // without regard to case; port 2 is not a prefix match for 22.
  void keyTrustIsBoundToItsServer_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("same") << "example.com" << 22 << true;
    QTest::newRow("letter case") << "EXAMPLE.com" << 22 << true;
    QTest::newRow("other port") << "example.com" << 2222 << false;
    QTest::newRow("port prefix") << "example.com" << 2 << false;
    QTest::newRow("shorter name") << "example" << 22 << false;
    QTest::newRow("longer name") << "www.example.com" << 22 << false;
    QTest::newRow("empty") << "" << 22 << false;
  }

  void keyTrustIsBoundToItsServer() {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, trusted);
    QTemporaryDir folder;
    QVERIFY(TrustStore::SaveTrustedKey("example.com", 22, Keys().ka, folder.path()));
    // Names that begin like the identity but are not exactly identity.hash.srvpk never load.
    const QString md5 = TrustStore::KeyMD5Hex(Keys().ka);
    // Near-miss copies of the saved file: a hash followed by an extra character, an extra name
    // component before the hash, and an empty host part. None may load for any row.
    QFile::copy(folder.filePath("example.com_22." + md5 + ".srvpk"), folder.filePath("example_22." + md5 + "x.srvpk"));
    QFile::copy(folder.filePath("example.com_22." + md5 + ".srvpk"),
                folder.filePath("example_22.old." + md5 + ".srvpk"));
    QFile::copy(folder.filePath("example.com_22." + md5 + ".srvpk"), folder.filePath("._22." + md5 + ".srvpk"));
    TCvSSHMemoryKeyStorage tks;
    TrustStore::LoadTrustedKeys(address, port, tks, folder.path());
    QCOMPARE(TrustStore::KeyTrusted(tks, Keys().ka), trusted);
    // A count of exactly 1 in the trusted rows shows that none of the near-miss copies was loaded
    // alongside the real file.
    QCOMPARE(int(tks.Count()), trusted ? 1 : 0);
  }

  // Certificate files are named server.md5-of-DER.pfx.
  void certificateFileIsPkcs12WithoutKey() {
    QTemporaryDir folder;
    const TCvX509Certificate cert = MakeCert("localhost", -1, 30);
    QVERIFY(TrustStore::SaveTrustedCert("127.0.0.1", cert, folder.path()));
    const QString md5 = DigestHex("MD5", cert.DER());
    const QString name = "127.0.0.1." + md5 + ".pfx";
    QCOMPARE(FilesIn(folder.path()), QStringList{name});
    // Read back with OpenSSL alone: PKCS #12, empty password, the certificate and no key.
    const QByteArray bytes = ReadAll(folder.filePath(name));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // d2i_PKCS12 advances p past the bytes it consumed; only the returned structure is used.
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, bytes.size());
    QVERIFY(p12);
    EVP_PKEY* key = nullptr;
    X509* x = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // An empty password must open the file, and no private key may come back.
    QVERIFY(PKCS12_parse(p12, "", &key, &x, &ca) == 1);
    QVERIFY(!key);
    // A certificate without its key comes back among the "other" certificates.
    QVERIFY(x || (ca && sk_X509_num(ca) == 1));
    // Together with the check above, this requires exactly one certificate overall: either in x or
    // as the single entry of ca.
    QVERIFY(!(x && ca && sk_X509_num(ca) > 0));
    X509* got = x ? x : sk_X509_value(ca, 0);
    // i2d_X509 allocates der itself; the bytes must equal the saved certificate's DER, and der is
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_X509(got, &der);
    QCOMPARE(std::vector<uint8_t>(der, der + len), cert.DER());
    OPENSSL_free(der);
    X509_free(x);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);

    TCvCertificateStorage cs;
    QCOMPARE(TrustStore::LoadTrustedCerts("127.0.0.1", cs, folder.path()), 1);
    QVERIFY(TrustStore::CertTrusted(cs, cert));
    QVERIFY(WorkerCertificateValidate(cs, cert));
    // A newly made certificate with the same subject has a different key, so it is not trusted.
    QVERIFY(!WorkerCertificateValidate(cs, MakeCert("localhost", -1, 30)));
  }

  // Server names are matched without regard to case, but a prefix or a longer name is a different
  // server.
  void certificateTrustIsBoundToItsServer_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("same") << "example.com" << true;
    QTest::newRow("letter case") << "Example.COM" << true;
    QTest::newRow("prefix of the name") << "example" << false;
    QTest::newRow("longer name") << "example.com.evil" << false;
    QTest::newRow("empty") << "" << false;
  }

  void certificateTrustIsBoundToItsServer() {
    QFETCH(QString, server);
    QFETCH(bool, trusted);
    QTemporaryDir folder;
    const TCvX509Certificate cert = MakeCert("example.com", -1, 30);
    QVERIFY(TrustStore::SaveTrustedCert("example.com", cert, folder.path()));
    // A file whose name starts with "." belongs to no server.
    const TCvX509Certificate stray = MakeCert("stray", -1, 30);
    // CertFileName("x", stray) is "x.<md5>.pfx"; mid(2) drops "x." and a leading dot is added,
    // giving ".<md5>.pfx", an empty file with an empty server part. It must not load even for the
    // empty server row.
    QVERIFY(QFile(folder.filePath("." + TrustStore::CertFileName("x", stray).mid(2))).open(QIODevice::WriteOnly));
    TCvCertificateStorage cs;
    TrustStore::LoadTrustedCerts(server, cs, folder.path());
    QCOMPARE(TrustStore::CertTrusted(cs, cert), trusted);
    QCOMPARE(int(cs.Count()), trusted ? 1 : 0);
  }

  // Rows with parent references, absolute paths, either slash, an embedded NUL and a newline.
  void addressesNeverLeaveTheFolder_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("parent") << "../outside";
    QTest::newRow("absolute") << "/tmp/outside";
    QTest::newRow("inner slash") << "host/../../outside";
    QTest::newRow("backslash") << "..\\outside";
    QTest::newRow("nul") << QString("host") + QChar(0) + "/x";
    QTest::newRow("newline") << "host\nname";
  }

  void addressesNeverLeaveTheFolder() {
    QFETCH(QString, address);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("a/b/trust"));
    const QString folder = root.filePath("a/b/trust");
    // Such addresses produce no file name, and both kinds of save refuse them.
    QVERIFY(TrustStore::KeyFileName(address, 22, Keys().ka).isEmpty());
    QVERIFY(!TrustStore::SaveTrustedKey(address, 22, Keys().ka, folder));
    QVERIFY(!TrustStore::SaveTrustedCert(address, MakeCert("x", -1, 30), folder));
    // Nothing anywhere below the root but the empty folders.
    QStringList all;
    // Only the top level of root is listed, and it must hold just "a"; the trust folder itself is
    // checked as empty below.
    for (const QFileInfo& fi : QDir(root.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      all << fi.fileName();
    QCOMPARE(all, QStringList{"a"});
    QVERIFY(FilesIn(folder).isEmpty());
    // Covers the "absolute" row, whose name would have resolved into /tmp.
    QVERIFY(!QFileInfo::exists("/tmp/outside_22." + TrustStore::KeyMD5Hex(Keys().ka) + ".srvpk"));
    TCvSSHMemoryKeyStorage tks;
    QCOMPARE(TrustStore::LoadTrustedKeys(address, 22, tks, folder), 0);
    // The tab still works with such an address: the key is trusted for the tab, not saved.
    bool validate = false;
    auto seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(true, true));
    // The dialog still appears, and acceptance with Save ticked adds the key to the tab's storage,
    // while the folder stays empty.
    CliKeyValidate(tks, address, 22, "OpenSSH_9.6", Keys().ka, validate, nullptr, folder);
    QVERIFY(seen->Seen);
    QVERIFY(validate);
    QCOMPARE(int(tks.Count()), 1);
    QVERIFY(FilesIn(folder).isEmpty());
  }

  // A correctly named key file with bad content, a folder bearing a key-file name, and a PEM file
  // with garbage under a certificate name: each must load nothing.
  void unreadableFilesMatchNothing() {
    QTemporaryDir keys, certs;
    const QString md5 = TrustStore::KeyMD5Hex(Keys().ka);
    {
      QFile f(keys.filePath("host_22." + md5 + ".srvpk"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("ssh-ed25519 AAAAnot-base64!!\n");
    }
    QVERIFY(QDir(keys.path()).mkdir("host_22." + TrustStore::KeyMD5Hex(Keys().kb) + ".srvpk"));  // a folder
    const TCvX509Certificate cert = MakeCert("host", -1, 30);
    {
      QFile f(certs.filePath(TrustStore::CertFileName("host", cert)));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----\n");
    }
    TCvSSHMemoryKeyStorage tks;
    QCOMPARE(TrustStore::LoadTrustedKeys("host", 22, tks, keys.path()), 0);
    QVERIFY(!TrustStore::KeyTrusted(tks, Keys().ka));
    TCvCertificateStorage cs;
    QCOMPARE(TrustStore::LoadTrustedCerts("host", cs, certs.path()), 0);
    QVERIFY(!TrustStore::CertTrusted(cs, cert));
    // So the user is asked.
    bool validate = true;
    auto seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(false, false));
    CliKeyValidate(tks, "host", 22, "srv", Keys().ka, validate, nullptr, keys.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
  }

  // One folder serves four tab storages, each standing for a separate tab.
  void keyCheckAsksSavesAndRemembers() {
    QTemporaryDir folder;
    const TCvSSHKey& key = Keys().ka;
    // Refused with the box ticked: rejected, nothing trusted, nothing saved.
    TCvSSHMemoryKeyStorage tab1;
    bool validate = true;
    auto seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(false, true));
    CliKeyValidate(tab1, "127.0.0.1", 2022, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
    QCOMPARE(int(tab1.Count()), 0);
    QVERIFY(FilesIn(folder.path()).isEmpty());

    // Accepted without saving: trusted for the tab only.
    seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(true, false));
    // validate is false from the refusal above, so true here comes from this acceptance.
    CliKeyValidate(tab1, "127.0.0.1", 2022, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(validate);
    QVERIFY(FilesIn(folder.path()).isEmpty());
    // The watch would refuse if a dialog appeared; validate turning true with Seen false proves
    // the tab accepted silently.
    seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(false, false), 20);
    validate = false;
    CliKeyValidate(tab1, "127.0.0.1", 2022, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(validate);  // silently, the same tab
    QVERIFY(!seen->Seen);

    // A new tab asks again; accepted with saving, the tab after it does not ask.
    TCvSSHMemoryKeyStorage tab2;
    // The earlier acceptance was not saved, so a new tab loads nothing.
    QCOMPARE(TrustStore::LoadTrustedKeys("127.0.0.1", 2022, tab2, folder.path()), 0);
    seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(true, true));
    CliKeyValidate(tab2, "127.0.0.1", 2022, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(validate);
    QCOMPARE(FilesIn(folder.path()).size(), 1);
    TCvSSHMemoryKeyStorage tab3;
    QCOMPARE(TrustStore::LoadTrustedKeys("127.0.0.1", 2022, tab3, folder.path()), 1);
    seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(false, false), 20);
    validate = false;
    CliKeyValidate(tab3, "127.0.0.1", 2022, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(validate);
    QVERIFY(!seen->Seen);

    // The same key at another port of the same host is a different server: asked again.
    TCvSSHMemoryKeyStorage tab4;
    // The file saved for port 2022 does not match port 2023, so nothing loads.
    TrustStore::LoadTrustedKeys("127.0.0.1", 2023, tab4, folder.path());
    seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(false, false));
    // validate is true from tab3 here, so false proves the refusal took effect.
    CliKeyValidate(tab4, "127.0.0.1", 2023, "OpenSSH_9.6", key, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
  }

  // Drives the dialog through TKeyDlg::Execute directly; keep receives the Save box state.
  void keyDialogShowsTheKey() {
    const TKeys& k = Keys();
    QString md5, sha1, sha256, address, software, validity, caption, saveText, accept, refuse;
    bool differentShown = true, saveChecked = true, acceptDefault = false;
    QSize size;
    auto seen = WhenModal<TKeyDlg>([&](TKeyDlg* d) {
      caption = d->windowTitle();
      size = d->size();
      md5 = d->lbMD5->text();
      sha1 = d->lbSHA1->text();
      sha256 = d->lbSHA256->text();
      address = d->lbAddress->text();
      software = d->lbSoftware->text();
      validity = d->lbValidity->text();
      differentShown = d->lbDifferent->isVisible();
      saveChecked = d->cbSave->isChecked();
      saveText = d->cbSave->text();
      accept = d->btnAccept->text();
      refuse = d->btnRefuse->text();
      acceptDefault = d->btnAccept->isDefault();
      d->cbSave->setChecked(true);
      // Rejecting the dialog counts as a refusal and yields QDialog::Rejected.
      d->reject();  // closing the window refuses
    });
    bool keep = false;
    // keep starts false, so true afterwards shows it reflects the box ticked in the callback.
    QCOMPARE(TKeyDlg::Execute("OpenSSH_9.6p1", "192.0.2.7", k.ka, keep), int(QDialog::Rejected));
    QVERIFY(seen->Seen);
    QVERIFY(keep);  // the box is reported whatever the answer
    QCOMPARE(caption, QStringLiteral("Validate Server Key"));
    QVERIFY(size.width() >= 441 && size.height() >= 193);
    QCOMPARE(md5, DigestHex("MD5", k.ka.Blob()));
    QCOMPARE(sha1, DigestHex("SHA1", k.ka.Blob()));
    QCOMPARE(sha1.size(), 40);
    QCOMPARE(sha256, QString::fromStdString(k.a.fingerprint));  // as ssh-keygen -l prints it
    QCOMPARE(address, QStringLiteral("192.0.2.7"));
    QCOMPARE(software, QStringLiteral("OpenSSH_9.6p1"));
    QCOMPARE(validity, QStringLiteral("VALID"));
    QVERIFY(!differentShown);
    QVERIFY(!saveChecked);
    QCOMPARE(saveText,
             QStringLiteral("Save this key in the trusted-servers key storage (trust it upon future connections)"));
    QCOMPARE(accept, QStringLiteral("Accept Key"));
    QCOMPARE(refuse, QStringLiteral("Refuse Key"));
    QVERIFY(acceptDefault);
  }

  // The saved key is ka but the server presents kb, so the dialog must show the warning label.
  void changedKeyIsFlaggedInRed() {
    QTemporaryDir folder;
    QVERIFY(TrustStore::SaveTrustedKey("127.0.0.1", 22, Keys().ka, folder.path()));
    TCvSSHMemoryKeyStorage tks;
    QCOMPARE(TrustStore::LoadTrustedKeys("127.0.0.1", 22, tks, folder.path()), 1);
    bool shown = false;
    QString text, style;
    auto seen = WhenModal<TKeyDlg>([&](TKeyDlg* d) {
      shown = d->lbDifferent->isVisible();
      text = d->lbDifferent->text();
      style = d->lbDifferent->styleSheet();
      d->reject();
    });
    bool validate = true;
    CliKeyValidate(tks, "127.0.0.1", 22, "srv", Keys().kb, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
    QVERIFY(shown);
    QVERIFY(text.contains("a different key was saved for this server"));
    QVERIFY(style.contains("red"));
  }

  // A key or certificate accepted for this tab only (not saved) and then another one: the warning
  // says what is true, that the other one was accepted here, never that one was saved.
  void otherItemAcceptedHereIsNotCalledSaved() {
    // First round: ka is accepted for the tab only, with nothing written to the folder.
    QTemporaryDir folder;
    TCvSSHMemoryKeyStorage tks;
    auto seen = WhenModal<TKeyDlg>(Answer<TKeyDlg>(true, false));
    bool validate = false;
    CliKeyValidate(tks, "127.0.0.1", 22, "srv", Keys().ka, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(validate);
    QVERIFY(FilesIn(folder.path()).isEmpty());
    bool keyShown = false;
    QString keyText;
    seen = WhenModal<TKeyDlg>([&](TKeyDlg* d) {
      keyShown = d->lbDifferent->isVisible();
      keyText = d->lbDifferent->text();
      d->reject();
    });
    CliKeyValidate(tks, "127.0.0.1", 22, "srv", Keys().kb, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
    QVERIFY(keyShown);
    // The expected text is the dialog's own constant for a key accepted here, not the one for a
    // saved key.
    QCOMPARE(keyText, QLatin1String(KeyDlgTexts::kDifferentAccepted));

    // Same arguments, yet different certificates, since each call makes a new key and serial.
    const TCvX509Certificate first = MakeCert("localhost", -1, 30), second = MakeCert("localhost", -1, 30);
    TCvCertificateStorage cs;
    auto certSeen = WhenModal<TCertDlg>(Answer<TCertDlg>(true, false));
    CliCertificateValidate(cs, "localhost", "localhost", "127.0.0.1", first, validate, nullptr, folder.path());
    QVERIFY(certSeen->Seen);
    QVERIFY(validate);
    bool certShown = false;
    QString certText;
    certSeen = WhenModal<TCertDlg>([&](TCertDlg* d) {
      certShown = d->lbDifferent->isVisible();
      certText = d->lbDifferent->text();
      d->reject();
    });
    CliCertificateValidate(cs, "localhost", "localhost", "127.0.0.1", second, validate, nullptr, folder.path());
    QVERIFY(certSeen->Seen);
    QVERIFY(!validate);
    QVERIFY(certShown);
    QCOMPARE(certText, QLatin1String(CertDlgTexts::kDifferentAccepted));
  }

  // VALID only when the current time falls inside the validity window and the host is covered by
  // the certificate's alternative names.
  void certificateDialogShowsTheCertificate_data() {
    QTest::addColumn<int>("fromDays");
    QTest::addColumn<int>("toDays");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("self-signed") << -1 << 365 << "localhost"
                                 << "VALID";
    QTest::newRow("by address") << -1 << 365 << "127.0.0.1"
                                << "VALID";
    QTest::newRow("expired") << -30 << -1 << "localhost"
                             << "INVALID";
    QTest::newRow("not yet valid") << 10 << 30 << "localhost"
                                   << "INVALID";
    QTest::newRow("other name") << -1 << 365 << "example.org"
                                << "INVALID";
  }

  // Each row builds a certificate for localhost with its own window, and the callback accepts it.
  void certificateDialogShowsTheCertificate() {
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    QFETCH(QString, host);
    QFETCH(QString, verdict);
    const TCvX509Certificate cert = MakeCert("localhost", fromDays, toDays);
    QMap<QString, QString> t;
    bool selfShown = false, selfCapShown = false, differentShown = true, saveChecked = true;
    QSize size;
    auto seen = WhenModal<TCertDlg>([&](TCertDlg* d) {
      size = d->size();
      t["caption"] = d->windowTitle();
      // Labels are keyed by objectName, so these reads depend on the dialog naming its labels
      // "lbMD5", "lbSHA1" and so on.
      for (QLabel* l : {d->lbMD5, d->lbSHA1, d->lbHost, d->lbValidity, d->lbIssuer, d->lbValidFrom, d->lbValidTo,
                        d->lbCN, d->lbOrg, d->lbOrgUnit, d->lbLocation, d->lbSelfSigned})
        t[l->objectName()] = l->text();
      t["save"] = d->cbSave->text();
      t["accept"] = d->btnAccept->text();
      t["refuse"] = d->btnRefuse->text();
      selfShown = d->lbSelfSigned->isVisible();
      selfCapShown = d->lbSelfSignedCap->isVisible();
      differentShown = d->lbDifferent->isVisible();
      saveChecked = d->cbSave->isChecked();
      QTest::mouseClick(d->btnAccept, Qt::LeftButton);
    });
    // keep starts true; Save is left unchecked, so false afterwards shows Execute writes the box
    // state back.
    bool keep = true;
    QCOMPARE(TCertDlg::Execute(host, "127.0.0.1", cert, keep), int(QDialog::Accepted));
    QVERIFY(seen->Seen);
    QVERIFY(!keep);
    QCOMPARE(t["caption"], QStringLiteral("Validate Server Certificate"));
    QVERIFY(size.width() >= 574 && size.height() >= 290);
    QCOMPARE(t["lbMD5"], DigestHex("MD5", cert.DER()));
    QCOMPARE(t["lbSHA1"], DigestHex("SHA1", cert.DER()));
    QCOMPARE(t["lbHost"], host + " (127.0.0.1)");
    QCOMPARE(t["lbValidity"], verdict);
    QCOMPARE(t["lbIssuer"], QStringLiteral("Quill Test"));
    // The start date is checked against the certificate's own value, the end date against today
    // plus toDays in UTC.
    QCOMPARE(t["lbValidFrom"], QDateTime::fromSecsSinceEpoch(cert.ValidFrom(), Qt::UTC).toString("yyyy-MM-dd"));
    QCOMPARE(t["lbValidTo"], QDateTime::currentDateTimeUtc().addDays(toDays).toString("yyyy-MM-dd"));
    QCOMPARE(t["lbCN"], QStringLiteral("localhost"));
    QCOMPARE(t["lbOrg"], QStringLiteral("Quill Test"));
    QCOMPARE(t["lbOrgUnit"], QStringLiteral("QA"));
    // The location is built from L, ST and C: "Munich (Bavaria) - DE".
    QCOMPARE(t["lbLocation"], QStringLiteral("Munich (Bavaria) - DE"));
    QCOMPARE(t["lbSelfSigned"], QStringLiteral("YES"));
    QVERIFY(selfShown && selfCapShown);
    QVERIFY(!differentShown);
    QVERIFY(!saveChecked);
    QCOMPARE(t["save"],
             QStringLiteral("Save this certificate in the trusted-servers storage (trust it upon future connections)"));
    // The certificate dialog uses the same button texts as the key dialog.
    QCOMPARE(t["accept"], QStringLiteral("Accept Key"));
    QCOMPARE(t["refuse"], QStringLiteral("Refuse Key"));
  }

  // Issuer "Some CA" differs from the subject, and the signing key is not the certificate's own.
  void certificateNotSelfSignedHidesTheLabels() {
    // Issued by a separate CA: not self-signed.
    EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400 * 30);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, (const unsigned char*)"localhost", -1, -1,
                               0);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC, (const unsigned char*)"Some CA", -1, -1, 0);
    X509_set_issuer_name(x, issuer);
    X509_sign(x, caKey, EVP_sha256());
    const TCvX509Certificate cert = TCvX509Certificate::FromHandles(x);
    X509_NAME_free(issuer);
    X509_free(x);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    // Built and shown without Execute, so isVisible reflects the labels' state right away.
    TCertDlg d("localhost", "127.0.0.1", cert, TrustDlgParts::TOtherTrusted::None);
    d.show();
    QVERIFY(!d.lbSelfSigned->isVisible());
    QVERIFY(!d.lbSelfSignedCap->isVisible());
    QCOMPARE(d.lbIssuer->text(), QStringLiteral("Some CA"));
    QCOMPARE(d.lbValidity->text(), QStringLiteral("INVALID"));  // no trusted root
  }

  // The steps run in order on shared state: the folder gains its file only at the second answer.
  void certificateCheckAsksSavesAndRemembers() {
    QTemporaryDir folder;
    const TCvX509Certificate cert = MakeCert("localhost", -1, 30);
    TCvCertificateStorage tab1;
    bool validate = true;
    auto seen = WhenModal<TCertDlg>(Answer<TCertDlg>(false, true));
    // Refused with Save ticked: nothing is saved and the tab's storage stays empty.
    CliCertificateValidate(tab1, "localhost", "localhost", "127.0.0.1", cert, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(!validate);
    QVERIFY(FilesIn(folder.path()).isEmpty());
    QCOMPARE(int(tab1.Count()), 0);

    seen = WhenModal<TCertDlg>(Answer<TCertDlg>(true, true));
    CliCertificateValidate(tab1, "localhost", "localhost", "127.0.0.1", cert, validate, nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(validate);
    // The file is keyed by the server name passed first, here "localhost", not by the address.
    QCOMPARE(FilesIn(folder.path()), QStringList{"localhost." + DigestHex("MD5", cert.DER()) + ".pfx"});
    // The workers' copy trusts it without asking; another certificate is refused.
    TCvCertificateStorage workerCopy = tab1;
    QVERIFY(WorkerCertificateValidate(workerCopy, cert));
    QVERIFY(!WorkerCertificateValidate(workerCopy, MakeCert("localhost", -1, 30)));

    TCvCertificateStorage tab2;
    QCOMPARE(TrustStore::LoadTrustedCerts("localhost", tab2, folder.path()), 1);
    // tab2 loaded the saved file, so the refusing watch must never fire.
    seen = WhenModal<TCertDlg>(Answer<TCertDlg>(false, false), 20);
    validate = false;
    CliCertificateValidate(tab2, "localhost", "localhost", "127.0.0.1", cert, validate, nullptr, folder.path());
    QVERIFY(validate);
    QVERIFY(!seen->Seen);

    // Another certificate for the same server: asked, with the warning.
    bool warned = false;
    seen = WhenModal<TCertDlg>([&warned](TCertDlg* d) {
      warned = d->lbDifferent->isVisible() &&
               d->lbDifferent->text().contains("a different certificate was saved for this server");
      d->reject();
    });
    // A new certificate for a server that has a saved one triggers the dialog with the
    // saved-certificate warning.
    CliCertificateValidate(tab2, "localhost", "localhost", "127.0.0.1", MakeCert("localhost", -1, 30), validate,
                           nullptr, folder.path());
    QVERIFY(seen->Seen);
    QVERIFY(warned);
    QVERIFY(!validate);
  }

  // Saving into a folder that does not exist must fail the check even after the user accepts with
  // Save ticked.
  void certificateThatCannotBeSavedFailsTheConnection() {
    QTemporaryDir root;
    const QString missing = root.filePath("gone/deeper");
    TCvCertificateStorage cs;
    bool validate = true;
    auto seen = WhenModal<TCertDlg>(Answer<TCertDlg>(true, true));
    bool raised = false;
    try {
      CliCertificateValidate(cs, "localhost", "localhost", "127.0.0.1", MakeCert("localhost", -1, 30), validate,
                             nullptr, missing);
    } catch (const ECvCertificateError&) {
      raised = true;
    }
    QVERIFY(seen->Seen);
    // The failure surfaces as ECvCertificateError, and validate ends false, not true.
    QVERIFY(raised);
    QVERIFY(!validate);
  }
};

// Creates the application object, runs every private slot in order, and returns the result; the
// .moc include supplies the Q_OBJECT code for TrustTest.
QTEST_MAIN(TrustTest)
#include "trust_qtest.moc"
