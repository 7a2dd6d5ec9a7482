// The profile editor panel: its controls, limits, filling and reading back, change handlers and
// the key or certificate file button.

#include "common/UFuncs.h"
#include "profiles/UProfileEditor.h"
#include "profiles/UProfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <climits>

namespace {

template <typename T>
T* Child(QObject& parent, const QString& name) {
  T* child = parent.findChild<T*>(name);
  if (!child) qFatal("no child %s", qPrintable(name));
  return child;
}

// The label whose buddy is the control.
QString LabelOf(QWidget& editor, QWidget* control) {
  for (QLabel* label : editor.findChildren<QLabel*>())
    if (label->buddy() == control) return label->text();
  return {};
}

TServerProfile Sample() {
  TServerProfile p;
  p.SetName("Office");
  p.SetProtocol(1);
  p.SetServerAddr("10.0.0.5");
  p.SetServerPort(2121);
  p.SetPassiveMode(true);
  p.SetIPv6(true);
  p.SetCompression(true);
  p.SetUsername("alice");
  p.WritePassword("pw");
  p.SetCertificate("/keys/client.pfx");
  p.WriteCertPass("cp");
  p.SetRoot("/pub");
  p.SetThreads(7);
  p.SetAuthCmd(3);
  p.SetULSpeedLimit(100);
  p.SetDLSpeedLimit(200);
  p.SetBufSize(512);
  p.SetKeepAlive(30);
  return p;
}

}  // namespace

class EditorTest : public QObject {
  Q_OBJECT

private slots:
  void spinLimitsAndDefaults_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("threads") << "seThreads"
                             << "Maximum number of concurrent file transfer threads:" << 1 << 64 << 2;
    QTest::newRow("buffer") << "seBufSize"
                            << "Transfer buffer size (KB):" << 1 << 1024 << 256;
    QTest::newRow("up") << "seUpSpeed"
                        << "Speed limits (KB/s)   - Up:" << -INT_MAX << INT_MAX << 0;
    QTest::newRow("down") << "seDownSpeed"
                          << "- Down:" << -INT_MAX << INT_MAX << 0;
    QTest::newRow("keep-alive") << "seKeepAlive"
                                << "Keep-alive (seconds):" << INT_MIN << INT_MAX << 60;
    QTest::newRow("port") << "sePort"
                          << "" << 0 << 65535 << 21;
  }
  void spinLimitsAndDefaults() {
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    TProfileEditor editor;
    auto* spin = Child<QSpinBox>(editor, name);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), value);
    QCOMPARE(LabelOf(editor, spin), label);
  }

  void textsOfTheOtherControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("name") << "edProfName"
                          << "Profile name:";
    QTest::newRow("user") << "edUser"
                          << "Username:";
    QTest::newRow("password") << "edPass"
                              << "Password:";
    QTest::newRow("cert") << "edCert"
                          << "PubKey / Cert:";
    QTest::newRow("cert password") << "edCertPass"
                                   << "PK/Cert Pass:";
    QTest::newRow("initial dir") << "edInitDir"
                                 << "Initial dir:";
    QTest::newRow("auth") << "cbAuthCmd"
                          << "Auth command (only FTP/S protocol):";
    QTest::newRow("passive") << "cbPasv"
                             << "Passive mode (only FTP/S protocol)";
    QTest::newRow("ipv6") << "cbIPv6"
                          << "IPv6";
    QTest::newRow("zlib") << "cbZlib"
                          << "Use compression if the server supports it";
  }
  void textsOfTheOtherControls() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    TProfileEditor editor;
    QWidget* control = Child<QWidget>(editor, name);
    if (auto* check = qobject_cast<QCheckBox*>(control)) QCOMPARE(check->text(), text);
    else QCOMPARE(LabelOf(editor, control), text);
  }

  void listsAndDefaults() {
    TProfileEditor editor;
    QCOMPARE(editor.objectName(), QString("sbProfileEditor"));
    auto items = [](QComboBox* box) {
      QStringList list;
      for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
      return list;
    };
    QCOMPARE(items(Child<QComboBox>(editor, "cbProto")),
             QStringList({"FTP", "FTPS (Explicit)", "FTPS (Implicit)", "SFTP"}));
    QCOMPARE(Child<QComboBox>(editor, "cbProto")->currentIndex(), 0);
    QCOMPARE(items(Child<QComboBox>(editor, "cbAuthCmd")),
             QStringList({"Autodetect", "AUTH TLS", "AUTH SSL", "AUTH TLS-P", "AUTH TLS-C"}));
    QCOMPARE(Child<QLineEdit>(editor, "edServer")->placeholderText(), QString("(server name or address)"));
    QCOMPARE(Child<QLineEdit>(editor, "edInitDir")->text(), QString("/"));
    QCOMPARE(Child<QLineEdit>(editor, "edPass")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(editor, "edCertPass")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLabel>(editor, "lbKeepAliveNote")->text(), QString("(0 = keep-alive inactive)"));
    QStringList groups;
    for (QGroupBox* box : editor.findChildren<QGroupBox*>()) groups << box->title();
    QCOMPARE(groups, QStringList({"Basic Settings", "Authentication", "For Experts"}));
  }

  void fillsAndReadsBackEveryProperty() {
    TServerProfile source = Sample();
    TProfileEditor editor;
    QSignalSpy names(&editor, &TProfileEditor::profileNameEdited);
    QSignalSpy descriptions(&editor, &TProfileEditor::descriptionChanged);
    editor.ProfileToEditor(source);
    // Filling is not an edit.
    QCOMPARE(names.count(), 0);
    QCOMPARE(descriptions.count(), 0);
    QCOMPARE(Child<QSpinBox>(editor, "sePort")->value(), 2121);
    QCOMPARE(Child<QLineEdit>(editor, "edPass")->text(), QString("pw"));
    QCOMPARE(Child<QComboBox>(editor, "cbAuthCmd")->currentIndex(), 3);
    TServerProfile target;
    editor.EditorToProfile(target);
    QCOMPARE(target.ToXml(), source.ToXml());
  }

  void emptyRootShownAsSlash() {
    TServerProfile profile;
    profile.SetRoot("");
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    QCOMPARE(profile.Root(), QString("/"));
    QCOMPARE(Child<QLineEdit>(editor, "edInitDir")->text(), QString("/"));
  }

  void ftpOnlyControlsFollowProtocol_data() {
    QTest::addColumn<int>("protocol");
    QTest::newRow("FTP") << 0;
    QTest::newRow("explicit") << 1;
    QTest::newRow("implicit") << 2;
    QTest::newRow("SFTP") << 3;
  }
  void ftpOnlyControlsFollowProtocol() {
    QFETCH(int, protocol);
    TServerProfile profile;
    profile.SetProtocol(protocol);
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    QCOMPARE(Child<QWidget>(editor, "cbPasv")->isEnabled(), protocol != 3);
    QCOMPARE(Child<QWidget>(editor, "cbAuthCmd")->isEnabled(), protocol != 3);
  }

  void handlersWriteServerPortAndProtocol() {
    TServerProfile profile;
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    QSignalSpy names(&editor, &TProfileEditor::profileNameEdited);
    QSignalSpy descriptions(&editor, &TProfileEditor::descriptionChanged);
    QTest::keyClicks(Child<QLineEdit>(editor, "edServer"), "h");
    QCOMPARE(profile.ServerAddr(), QString("h"));
    Child<QComboBox>(editor, "cbProto")->setCurrentIndex(3);
    QCOMPARE(profile.Protocol(), 3);
    QCOMPARE(profile.ServerPort(), 22);
    QTest::keyClicks(Child<QLineEdit>(editor, "edProfName"), "N");
    QCOMPARE(names.count(), 1);
    QCOMPARE(names.first().at(0).toString(), QString("N"));
    // The name reaches the profile only through EditorToProfile.
    QCOMPARE(profile.Name(), QString());
    QVERIFY(descriptions.count() >= 3);
    QCOMPARE(ProfileUrl(profile, true), QuickUrl(3, "h", 22, true));
  }

  void unknownCodesAreKept() {
    TServerProfile profile;
    profile.SetProtocol(9);
    profile.SetAuthCmd(8);
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    TServerProfile target;
    target.SetProtocol(9);
    target.SetAuthCmd(8);
    editor.EditorToProfile(target);
    QCOMPARE(target.Protocol(), 9);
    QCOMPARE(target.AuthCmd(), 8);
  }

  void certificateButtonOffersFilesOfTheProtocol_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("extension");
    const QString certs = "Certificate files (*.pfx,*.p12)|*.pfx;*.p12|All files (*.*)|*.*";
    QTest::newRow("FTP") << 0 << certs << ".pfx";
    QTest::newRow("implicit") << 2 << certs << ".pfx";
    QTest::newRow("SFTP") << 3 << "Private-key files (*.ppk,*.rsa,id_*)|*.ppk;*.rsa;id_*|All files (*.*)|*.*"
                          << ".ppk";
  }
  void certificateButtonOffersFilesOfTheProtocol() {
    QFETCH(int, protocol);
    QFETCH(QString, filter);
    QFETCH(QString, extension);
    QStringList calls;
    TProfileEditorPrompts::OpenFile = [&](QWidget*, const QString& title, const QString& f, const QString& ext,
                                          const QString&) {
      calls << title << f << ext;
      return QStringLiteral("/keys/chosen") + ext;
    };
    TServerProfile profile;
    profile.SetProtocol(protocol);
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    QTest::mouseClick(Child<QToolButton>(editor, "btnCert"), Qt::LeftButton);
    TProfileEditorPrompts::Reset();
    QCOMPARE(calls, QStringList({"Select key or certificate file...", filter, extension}));
    QCOMPARE(Child<QLineEdit>(editor, "edCert")->text(), "/keys/chosen" + extension);
  }

  void filtersInQtForm() {
    QCOMPARE(TProfileEditorPrompts::QtNameFilters("Certificate files (*.pfx,*.p12)|*.pfx;*.p12|All files (*.*)|*.*"),
             QStringList({"Certificate files (*.pfx *.p12)", "All files (*)"}));
  }

  void pickerStartsWhereKeysAre_data() {
    QTest::addColumn<bool>("sshFolder");
    QTest::addColumn<QString>("named");     // edCert before, relative to home
    QTest::addColumn<QString>("expected");  // relative to home
    QTest::newRow("~/.ssh") << true << ""
                            << ".ssh";
    QTest::newRow("no ~/.ssh: home") << false << ""
                                     << "";
    QTest::newRow("folder of the file named") << true << "certs/client.pfx"
                                              << "certs";
    QTest::newRow("named file's folder gone") << true << "gone/client.pfx"
                                              << ".ssh";
  }
  void pickerStartsWhereKeysAre() {
    QFETCH(bool, sshFolder);
    QFETCH(QString, named);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    auto restore = qScopeGuard([&] {
      qputenv("HOME", oldHome);
      TProfileEditorPrompts::Reset();
    });
    if (sshFolder) QVERIFY(QDir(home.path()).mkpath(".ssh"));
    QVERIFY(QDir(home.path()).mkpath("certs"));
    QString startDir;
    TProfileEditorPrompts::OpenFile = [&](QWidget*, const QString&, const QString&, const QString&,
                                          const QString& dir) {
      startDir = dir;
      return QString();
    };
    TServerProfile profile;
    profile.SetProtocol(3);
    if (!named.isEmpty()) profile.SetCertificate(home.filePath(named));
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    QTest::mouseClick(Child<QToolButton>(editor, "btnCert"), Qt::LeftButton);
    QCOMPARE(QDir::cleanPath(startDir), QDir::cleanPath(home.filePath(expected)));
    // Cancelled: the named file stays.
    QCOMPARE(Child<QLineEdit>(editor, "edCert")->text(), named.isEmpty() ? "" : home.filePath(named));
  }

  // The real dialog: an OpenSSH key without an extension is listed and can be chosen as it is.
  void realPickerTakesOpenSshKeys() {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    QVERIFY(QDir(home.path()).mkpath(".ssh"));
    const QString key = home.filePath(".ssh/id_ed25519");
    for (const QString& name : {key, home.filePath(".ssh/notes.txt")}) {
      QFile file(name);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    }
    TServerProfile profile;
    profile.SetProtocol(3);
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    editor.show();
    QString directory;
    QStringList filters;
    bool listed = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      directory = dialog->directory().absolutePath();
      filters = dialog->nameFilters();
      // What the first filter shows.
      auto* view = dialog->findChild<QListView*>("listView");
      QTRY_VERIFY(view && view->model()->rowCount(view->rootIndex()) > 0);
      for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
        if (view->model()->index(i, 0, view->rootIndex()).data().toString() == "id_ed25519") listed = true;
      // Typed as a user would, then Enter.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (!name) return dialog->reject();
      name->setText("id_ed25519");
      QTest::keyClick(name, Qt::Key_Return);
      if (dialog->isVisible()) dialog->reject();  // refused the name: the check below fails
    });
    QTest::mouseClick(Child<QToolButton>(editor, "btnCert"), Qt::LeftButton);
    QCOMPARE(QDir::cleanPath(directory), QDir::cleanPath(home.filePath(".ssh")));
    QCOMPARE(filters, QStringList({"Private-key files (*.ppk *.rsa id_*)", "All files (*)"}));
    QVERIFY(listed);
    QCOMPARE(Child<QLineEdit>(editor, "edCert")->text(), key);
  }

  void noServerNote() {
    TServerProfile profile;
    TProfileEditor editor;
    editor.ProfileToEditor(profile);
    editor.show();
    auto* note = Child<QLabel>(editor, "lbNoServer");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QString("Enter a server name or address to connect."));
    QTest::keyClicks(Child<QLineEdit>(editor, "edServer"), "10.0.0.5");
    QVERIFY(!note->isVisible());
    QTest::keyClicks(Child<QLineEdit>(editor, "edServer"), "");
    Child<QLineEdit>(editor, "edServer")->setText("   ");
    QVERIFY(note->isVisible());
    TServerProfile named = Sample();
    editor.ProfileToEditor(named);
    QVERIFY(!note->isVisible());
    QCOMPARE(NoServerAddressText(" Office "),
             QString("The profile \"Office\" has no server name or address. Enter one in the "
                     "profile editor before connecting."));
  }
};

QTEST_MAIN(EditorTest)
#include "editor_qtest.moc"
