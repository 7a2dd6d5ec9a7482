// The tabs' trust checks hooked into the real clients against real servers on loopback: ProFTPD
// mod_sftp presents its host key to TCvSimpleSFTPClient, ProFTPD mod_tls its certificate to
// TCvSimpleFTPSClient. The dialogs are the real ones, answered by the test. A refused key or
// certificate fails the connection and saves nothing; an accepted and saved one is trusted by
// the next tab without a question, and only for the same server identity; the workers' checks
// accept only what the tab trusts.

#include <gtest/gtest.h>

#include "ProftpdPeer.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "sessions/UTrustStore.h"
#include "sessions/UValidateCert.h"
#include "sessions/UValidateKey.h"
#include "support/WhenModal.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvCertificateStorage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using namespace qvpeers;

namespace {

// The application object the dialogs need, made before the first test and ended after the last.
class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "trust_peer_test";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { FApp.reset(); }

private:
  std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

void App() { ASSERT_NE(QCoreApplication::instance(), nullptr); }

template <class D>
std::function<void(D*)> Answer(bool accept, bool save, QString* sha = nullptr) {
  return [=](D* d) {
    if (sha) *sha = d->lbSHA256 ? d->lbSHA256->text() : QString();
    d->cbSave->setChecked(save);
    (accept ? d->btnAccept : d->btnRefuse)->click();
  };
}

template <>
std::function<void(TCertDlg*)> Answer<TCertDlg>(bool accept, bool save, QString* verdict) {
  return [=](TCertDlg* d) {
    if (verdict) *verdict = d->lbValidity->text() + "|" + d->lbSHA1->text();
    d->cbSave->setChecked(save);
    (accept ? d->btnAccept : d->btnRefuse)->click();
  };
}

QStringList Files(const QString& folder) { return QDir(folder).entryList(QDir::Files); }

// One SFTP tab's connection: its trusted storage and its client with the tab's key check.
struct TSftpTab {
  TCvSSHMemoryKeyStorage TKS;
  TCvSimpleSFTPClient Cli;
  TSftpTab(const ProftpdSftpPeer& peer, const std::string& address, const QString& folder) {
    TrustStore::LoadTrustedKeys(QString::fromStdString(address), peer.port(), TKS, folder);
    Cli.SetAddress(address);
    Cli.SetPort(peer.port());
    Cli.Username = peer.user();
    Cli.Password = peer.password();
    Cli.OnKeyValidate = [this, folder](const TCvSSHKey& key, bool& validate) {
      CliKeyValidate(TKS, QString::fromStdString(Cli.Address()), Cli.Port(),
                     QString::fromStdString(Cli.ServerSoftwareName()), key, validate, nullptr, folder);
    };
    Cli.MessageLoop = [] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return true;
    };
  }
  bool Connect() {
    try {
      Cli.Open();
      const bool ok = Cli.Active();
      Cli.Close(true);
      return ok;
    } catch (const std::exception&) {
      return false;
    }
  }
};

}  // namespace

TEST(TrustPeer, SftpHostKeyAskedSavedAndBoundToItsServer) {
  App();
  ProftpdSftpOptions o;
  o.hostKeyTypes = {"ed25519"};
  ProftpdSftpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  QTemporaryDir folder;

  // Refused with the box ticked: no connection, nothing saved.
  {
    TSftpTab tab(peer, "127.0.0.1", folder.path());
    QString sha;
    TWhenModal<TKeyDlg> w(Answer<TKeyDlg>(false, true, &sha));
    EXPECT_FALSE(tab.Connect());
    EXPECT_TRUE(w.Seen);
    EXPECT_TRUE(Files(folder.path()).isEmpty());
    EXPECT_EQ(tab.TKS.Count(), 0u);
    // The dialog shows the key as ssh-keygen prints the server's host key.
    ASSERT_EQ(peer.hostKeys().size(), 1u);
    EXPECT_EQ(sha.toStdString(), peer.hostKeys()[0].fingerprint);
  }
  // Accepted and saved.
  {
    TSftpTab tab(peer, "127.0.0.1", folder.path());
    TWhenModal<TKeyDlg> w(Answer<TKeyDlg>(true, true));
    EXPECT_TRUE(tab.Connect());
    EXPECT_TRUE(w.Seen);
    const QStringList files = Files(folder.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QString("127.0.0.1_%1.").arg(peer.port()))) << files[0].toStdString();
    // The saved line is the server's own public key file.
    QFile saved(QDir(folder.path()).filePath(files[0]));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const std::string line = saved.readAll().toStdString();
    EXPECT_EQ(TCvSSHKey::FromOpenSSHLine(line).Blob(),
              TCvSSHKey::FromOpenSSHLine(peer.hostKeys()[0].publicLine).Blob());
    // A worker with a copy of this tab's storage accepts the key without asking.
    TCvSSHMemoryKeyStorage copy = tab.TKS;
    TCvSimpleSFTPClient worker;
    worker.SetAddress("127.0.0.1");
    worker.SetPort(peer.port());
    worker.Username = peer.user();
    worker.Password = peer.password();
    worker.OnKeyValidate = [&copy](const TCvSSHKey& key, bool& validate) { validate = WorkerKeyValidate(copy, key); };
    EXPECT_NO_THROW(worker.Open());
    worker.Close(true);
  }
  // The next tab for the same server is not asked.
  {
    TSftpTab tab(peer, "127.0.0.1", folder.path());
    EXPECT_EQ(tab.TKS.Count(), 1u);
    TWhenModal<TKeyDlg> w(Answer<TKeyDlg>(false, false));
    EXPECT_TRUE(tab.Connect());
    EXPECT_FALSE(w.Seen);
  }
  // The same server under another name is another identity: asked again.
  {
    TSftpTab tab(peer, "localhost", folder.path());
    EXPECT_EQ(tab.TKS.Count(), 0u);
    TWhenModal<TKeyDlg> w(Answer<TKeyDlg>(false, false));
    EXPECT_FALSE(tab.Connect());
    EXPECT_TRUE(w.Seen);
  }
  // A worker with an empty storage is refused: it never asks.
  {
    TCvSSHMemoryKeyStorage empty;
    TCvSimpleSFTPClient worker;
    worker.SetAddress("127.0.0.1");
    worker.SetPort(peer.port());
    worker.Username = peer.user();
    worker.Password = peer.password();
    worker.OnKeyValidate = [&empty](const TCvSSHKey& key, bool& validate) { validate = WorkerKeyValidate(empty, key); };
    EXPECT_ANY_THROW(worker.Open());
  }
}

TEST(TrustPeer, FtpsCertificateAskedSavedAndBoundToItsServer) {
  App();
  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Explicit;
  ProftpdFtpPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  QTemporaryDir folder;
  TCvX509Certificate served;
  ASSERT_EQ(served.LoadFromFile(peer.cert().certPath), 0);

  auto connect = [&](TCvCertificateStorage& cs, const QString& serverName,
                     std::function<void(TCvSimpleFTPSClient&, const TCvX509Certificate&, bool&)> check) {
    TCvSimpleFTPSClient c;
    c.SetAddress("127.0.0.1");
    c.Port = peer.port();
    c.Username = peer.user();
    c.Password = peer.password();
    c.UseSSL = true;
    c.SSLMode = smExplicit;
    c.OnCertificateValidate =
        check ? check
              : [&cs, serverName, &folder](TCvSimpleFTPSClient& s, const TCvX509Certificate& cert, bool& validate) {
                  CliCertificateValidate(cs, serverName, QString::fromStdString(s.RemoteHost()),
                                         QString::fromStdString(s.RemoteIP()), cert, validate, nullptr, folder.path());
                };
    try {
      c.Open();
      c.Login();
      c.Close(true);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };

  {
    TCvCertificateStorage cs;
    TWhenModal<TCertDlg> w(Answer<TCertDlg>(false, true));
    EXPECT_FALSE(connect(cs, "127.0.0.1", nullptr));
    EXPECT_TRUE(w.Seen);
    EXPECT_TRUE(Files(folder.path()).isEmpty());
  }
  TCvCertificateStorage tab;
  {
    QString shown;
    TWhenModal<TCertDlg> w(Answer<TCertDlg>(true, true, &shown));
    EXPECT_TRUE(connect(tab, "127.0.0.1", nullptr));
    EXPECT_TRUE(w.Seen);
    // The fixture's certificate is self-signed for 127.0.0.1: VALID, and the hash is its own.
    EXPECT_EQ(shown.toStdString(), "VALID|" + served.SHA1Hash());
    EXPECT_EQ(Files(folder.path()), QStringList{"127.0.0.1." + QString::fromStdString(served.MD5Hash()) + ".pfx"});
  }
  {
    TCvCertificateStorage next;
    EXPECT_EQ(TrustStore::LoadTrustedCerts("127.0.0.1", next, folder.path()), 1);
    TWhenModal<TCertDlg> w(Answer<TCertDlg>(false, false));
    EXPECT_TRUE(connect(next, "127.0.0.1", nullptr));
    EXPECT_FALSE(w.Seen);
    // Saved for "127.0.0.1", never loaded for a server named "127.0.0".
    TCvCertificateStorage other;
    EXPECT_EQ(TrustStore::LoadTrustedCerts("127.0.0", other, folder.path()), 0);
  }
  // Workers: the tab's copy lets them in, an empty storage does not.
  TCvCertificateStorage copy = tab;
  EXPECT_TRUE(connect(copy, "", [&copy](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = WorkerCertificateValidate(copy, cert);
  }));
  TCvCertificateStorage empty;
  EXPECT_FALSE(connect(empty, "", [&empty](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = WorkerCertificateValidate(empty, cert);
  }));
}
