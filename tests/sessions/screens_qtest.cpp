// Pictures of the session tab (a filled queue, a moving speed chart) and of every trust and
// transfer dialog, saved for a look and checked for what a broken layout gives: an empty or
// one-colour picture, a dialog smaller than its design size, two pictures alike.
// The folder is QV_SHOTS_DIR when set (the screenshot test runs this under Xvfb), else
// <build>/screenshots/sessions.

#include "sessions/UClientFrame.h"
#include "sessions/UConfirmTransfer.h"
#include "sessions/UPickFileMask.h"
#include "sessions/UQueueModel.h"
#include "sessions/UValidateCert.h"
#include "sessions/UValidateKey.h"
#include "sessions/UWait.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvX509Certificate.h"

#include "support/RecordingHost.h"

#include "common/support/Pictures.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cmath>

namespace {

TCvX509Certificate SelfSigned() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  // The value is zero-based, so 2 selects an X.509 v3 certificate, which the alternative-name
  // extension below needs.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 42);
  // Validity runs from one day (86400 seconds) before now to 365 days after now.
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  for (auto [f, v] : {std::pair{"C", "DE"}, std::pair{"ST", "Bavaria"}, std::pair{"L", "Munich"},
                      std::pair{"O", "Quill Test"}, std::pair{"OU", "QA"}, std::pair{"CN", "localhost"}})
    X509_NAME_add_entry_by_txt(name, f, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(v), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, matching the issuer name set just above.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, key, EVP_sha256());
  TCvX509Certificate cert = TCvX509Certificate::FromHandles(x);
  X509_free(x);
  EVP_PKEY_free(key);
  return cert;
}

// Generates a new Ed25519 key on every call, so two calls never give the same host key. Only its
// 32 raw public bytes are kept, packed as an SSH public key blob.
TCvSSHKey HostKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char raw[32];
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &len);
  EVP_PKEY_free(key);
  // The wire blob: string "ssh-ed25519", string key.
  std::vector<uint8_t> blob;
  auto put = [&blob](const void* data, uint32_t n) {
    // Writes the length as four big-endian bytes before the data; for example, n = 11 gives 00 00
    // 00 0B followed by the 11 bytes of "ssh-ed25519".
    for (int s = 24; s >= 0; s -= 8) blob.push_back(uint8_t(n >> s));
    blob.insert(blob.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  };
  put("ssh-ed25519", 11);
  put(raw, uint32_t(len));
  return TCvSSHKey::FromBlob(blob.data(), blob.size());
}

}  // namespace

class ScreensTest : public QObject {
  Q_OBJECT

  QDir FOut;
  // Holds every picture saved so far, keyed by file name. Because it belongs to the test object,
  // later test functions compare against pictures from earlier ones.
  QHash<QString, QImage> FShots;

  // Shows the widget, waits until it is exposed, and runs pending events so layout and painting
  // finish before the grab. It then fails if the picture is smaller than atLeast, has 8 or fewer
  // distinct colours, cannot be written, or equals any earlier picture.
  void Save(QWidget* w, const QString& name, const QSize& atLeast) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QImage image = w->grab().toImage();
    QVERIFY2(image.width() >= atLeast.width() && image.height() >= atLeast.height(),
             qPrintable(QStringLiteral("%1 is %2x%3").arg(name).arg(image.width()).arg(image.height())));
    QVERIFY2(DistinctColours(image) > 8, qPrintable(name + " is blank"));
    QVERIFY(image.save(FOut.filePath(name)));
    // The file is written before this check runs, so a duplicate picture still stays on disk for a
    // look.
    for (auto it = FShots.cbegin(); it != FShots.cend(); ++it)
      QVERIFY2(it.value() != image, qPrintable(name + " equals " + it.key()));
    FShots.insert(name, image);
  }

private slots:
  void initTestCase() {
    // A fixed English (US) locale keeps numbers and dates in the pictures the same on every
    // machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QString dir = qEnvironmentVariable("QV_SHOTS_DIR");
    if (dir.isEmpty()) dir = qEnvironmentVariable("QV_BINARY_DIR") + "/screenshots/sessions";
    // With neither variable set, the concatenation leaves only the bare suffix, so the pictures go
    // to a folder under the system temp path instead.
    if (dir == "/screenshots/sessions") dir = QDir::tempPath() + "/qv-session-shots";
    FOut = QDir(dir);
    QVERIFY(FOut.mkpath("."));
  }

  void sessionTabWithQueueAndChart() {
    TRecordingHost host;
    TCliFrame f(&host, skFTPS);
    f.resize(900, 620);
    f.SetHighlight(QColor(0x33, 0x99, 0xFF));
    for (const auto& [name, size, type] :
         {std::tuple{"..", "", "-Directory"}, std::tuple{"incoming", "", "-Directory"},
          std::tuple{"releases", "", "-Directory"}, std::tuple{"README.txt", "2.1 KB", "Text file"},
          std::tuple{"backup-2026-12.tar.gz", "1.4 GB", "Archive"}}) {
      auto* item = new QTreeWidgetItem(f.lbFiles, {name, size, type, "2026-12-15 22:10"});
      Q_UNUSED(item);
    }
    // Row 3 is README.txt, counting from the ".." row at index 0.
    f.lbFiles->topLevelItem(3)->setSelected(true);
    f.RawLog("Connecting to 127.0.0.1:2121", QColor(0x00, 0x80, 0x00));
    f.RawLog("220 ProFTPD Server ready.", Qt::blue);
    f.RawLog("USER qvtest", QColor(0x00, 0x80, 0x00));
    f.RawLog("PASS (not shown)", QColor(0x00, 0x80, 0x00));
    f.RawLog("530 Login incorrect.", QColor(0x80, 0x00, 0x00));
    for (int i = 0; i < 6; ++i)
      f.AddToQueue("Q-20261215231000001A0B", QString("/home/user/photos/IMG_%1.jpg").arg(4100 + i), "/incoming", 1, 0);
    for (int i = 0; i < 3; ++i)
      f.AddToQueue("Q-20261215231500002C3D", "/home/user/Downloads", QString("/releases/qv-1.%1.tar.gz").arg(i), 0, 0);
    TQueueItem t;
    // The first three waiting entries are taken in order: two are shown in progress at 72 and 31,
    // and the third is marked failed with the server's reply.
    f.MData->TakeFirstWaiting(t);
    f.MData->SetProgress(t.ItemGUID, 72);
    f.MData->TakeFirstWaiting(t);
    f.MData->SetProgress(t.ItemGUID, 31);
    f.MData->TakeFirstWaiting(t);
    f.MData->MarkFailed(t.ItemGUID, "553 Could not create file.");
    f.StartST();
    // Feeds 40 ticks of wave-shaped speeds that never drop to zero: upload moves within 800000 ±
    // 400000 and download within 300000 ± 250000. At i = 0, for example, upload is 800000 and
    // download is 550000.
    for (int i = 0; i < 40; ++i) {
      f.UpLastSecond = qint64(800000 + 400000 * std::sin(i / 4.0));
      f.DownLastSecond = qint64(300000 + 250000 * std::cos(i / 5.0));
      f.SpeedTimerTimer();
    }
    f.ShowInProgress();
    // The same frame is grabbed twice with different panes shown. The duplicate check in Save
    // requires these two pictures to differ.
    Save(&f, "session-tab-queue.png", QSize(900, 620));
    f.ShowRawSession();
    Save(&f, "session-tab-log.png", QSize(900, 620));
    f.StopST();
  }

  void trustDialogs() {
    // The first two dialogs differ in their TOtherTrusted value (None, then Saved), and each also
    // gets a new host key.
    TKeyDlg key("OpenSSH_9.6p1 Debian-4", "192.0.2.7", HostKey(), TrustDlgParts::TOtherTrusted::None);
    Save(&key, "key-dialog.png", QSize(441, 193));
    TKeyDlg changed("OpenSSH_9.6p1 Debian-4", "192.0.2.7", HostKey(), TrustDlgParts::TOtherTrusted::Saved);
    Save(&changed, "key-dialog-changed.png", QSize(441, 193));
    TCertDlg cert("localhost", "127.0.0.1", SelfSigned(), TrustDlgParts::TOtherTrusted::None);
    Save(&cert, "cert-dialog.png", QSize(574, 290));
  }

  void transferDialogs() {
    TTransOptDlg opt;
    Save(&opt, "transfer-options.png", QSize(541, 152));
    TFileMaskDlg mask;
    mask.Prepare("upload", "/home/user/photos", "/incoming");
    Save(&mask, "file-mask.png", QSize(634, 128));
    TWaitDlg wait;
    wait.SetFolder("/releases/archive/2026/december");
    wait.SetFiles(1234);
    Save(&wait, "wait.png", QSize(492, 143));
  }
};

QTEST_MAIN(ScreensTest)
#include "screens_qtest.moc"
