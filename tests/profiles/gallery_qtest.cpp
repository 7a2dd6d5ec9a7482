// The backstage "Profiles" page on a real profiles folder (XDG_DATA_HOME in a temporary folder),
// driven by object names.

#include "common/UFuncs.h"
#include "profiles/UProfileEditor.h"
#include "profiles/UProfileGallery.h"
#include "profiles/UProfileGalleryData.h"
#include "profiles/UProfiles.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString Folder() { return AppDataFolder() + "/Profiles"; }

// Writes a profile file and returns its name without folder.
QString WriteProfile(const QString& name, int protocol, const QString& server, int port) {
  TServerProfile profile;
  profile.SetName(name);
  profile.SetProtocol(protocol);
  profile.SetServerAddr(server);
  profile.SetServerPort(port);
  const QString file = QString::fromLatin1(NewGuidString()) + ".qtprof";
  profile.SaveToFile(Folder() + "/" + file);
  return file;
}

TServerProfile ReadProfile(const QString& file) {
  TServerProfile profile;
  profile.LoadFromFile(Folder() + "/" + file);
  return profile;
}

QStringList CardNames(TProfileData* data) {
  QStringList names;
  for (int i = 0; i < data->Count(); ++i) names << data->Record(i).ProfileName;
  return names;
}

template <typename T>
T* Child(QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (!child) qFatal("no child %s", name);
  return child;
}

void ClickCard(TProfileGallery& gallery, const QString& file) {
  auto* view = Child<QListView>(gallery, "gpView");
  const int row = gallery.Model()->FindFilename(file);
  QVERIFY(row >= 0);
  const QRect rect = view->visualRect(gallery.Model()->index(row));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void Type(QWidget* widget, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab);
  }
}

// Answers the page's questions with a fixed answer and records them.
struct TPrompts {
  QStringList Questions;
  QStringList Errors;
  bool Answer = true;
  TPrompts() {
    TProfileGalleryPrompts::Confirm = [this](QWidget*, const QString& text) {
      Questions << text;
      return Answer;
    };
    TProfileGalleryPrompts::Error = [this](QWidget*, const QString& text) { Errors << text; };
  }
  ~TPrompts() { TProfileGalleryPrompts::Reset(); }
};

}  // namespace

class GalleryTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FData;  // XDG_DATA_HOME of one test
  std::unique_ptr<TProfileGallery> FGallery;

  TProfileGallery& Shown() {
    FGallery = std::make_unique<TProfileGallery>();
    FGallery->resize(900, 600);
    FGallery->show();
    if (!QTest::qWaitForWindowExposed(FGallery.get())) qFatal("window not exposed");
    FGallery->LoadProfiles();
    return *FGallery;
  }

private slots:
  void init() {
    FData = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", FData->path().toUtf8());
  }
  void cleanup() {
    FGallery.reset();
    FData.reset();
  }

  void listsReadableProfilesSortedByName() {
    const QString office = WriteProfile("office", 1, "10.0.0.5", 21);
    const QString backup = WriteProfile("Backup", 3, "backup.example", 22);
    const QString zeta = WriteProfile("Zeta", 2, "z.example", 990);
    QFile bad(Folder() + "/bad.qtprof");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("<data PropFormat=\"attr\">\r\n<TServerProfile Name=\"Bad\" Protocol=\"x\" />\r\n</data>");
    bad.close();
    QVERIFY(QDir().mkpath(Folder() + "/sub"));
    TServerProfile nested;
    nested.SetName("Nested");
    nested.SaveToFile(Folder() + "/sub/nested.qtprof");
    QFile other(Folder() + "/notes.txt");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    TProfileGallery& gallery = Shown();
    TProfileData* data = gallery.Model();
    QCOMPARE(CardNames(data), QStringList({"Backup", "office", "Zeta"}));
    for (const QString& file : {office, backup, zeta}) {
      const int row = data->FindFilename(file);
      QVERIFY(row >= 0);
      QCOMPARE(data->Record(row).Description, ProfileUrl(ReadProfile(file), true));
    }
    QCOMPARE(data->Record(data->FindFilename(office)).Description, QString("ftps://10.0.0.5:21 (explicit SSL/TLS)"));
    QVERIFY(!Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    QCOMPARE(Child<QLabel>(gallery, "lbTitle")->text(), QString("Server Profiles"));
    QCOMPARE(Child<QLabel>(gallery, "lbCreateNew")->text(), QString("Create new..."));
  }

  void createsNewProfilesFirstWithDistinctFiles() {
    WriteProfile("Alpha", 0, "a.example", 21);
    TProfileGallery& gallery = Shown();
    QTest::mouseClick(Child<QLabel>(gallery, "lbCreateNew"), Qt::LeftButton);
    const QString first = gallery.CurrentFilename();
    QTest::mouseClick(Child<QLabel>(gallery, "lbCreateNew"), Qt::LeftButton);
    const QString second = gallery.CurrentFilename();
    QVERIFY(first != second);
    for (const QString& file : {first, second}) {
      QVERIFY(QRegularExpression("^\\{[0-9A-F-]{36}\\}\\.qtprof$").match(file).hasMatch());
      const TServerProfile saved = ReadProfile(file);
      QCOMPARE(saved.Name(), QString(" new profile"));
      QCOMPARE(saved.Threads(), 2);
    }
    QCOMPARE(CardNames(gallery.Model()), QStringList({" new profile", " new profile", "Alpha"}));
    QVERIFY(Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    QTRY_VERIFY(Child<QLineEdit>(gallery, "edProfName")->hasFocus());
    QCOMPARE(Child<QLineEdit>(gallery, "edProfName")->text(), QString(" new profile"));
  }

  void editsFollowTheCardAndReachTheFileWhenSaved() {
    const QString file = WriteProfile("Alpha", 0, "a.example", 21);
    WriteProfile("Beta", 0, "b.example", 21);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, file);
    QVERIFY(Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    QCOMPARE(Child<QLineEdit>(gallery, "edServer")->text(), QString("a.example"));
    Type(Child<QLineEdit>(gallery, "edProfName"), "zz Last");
    Type(Child<QLineEdit>(gallery, "edServer"), "srv.example");
    // The card follows at once, sorted by the new name; the file only when saved.
    QCOMPARE(CardNames(gallery.Model()), QStringList({"Beta", "zz Last"}));
    QCOMPARE(gallery.Model()->Record(1).Description, QuickUrl(0, "srv.example", 21, true));
    QCOMPARE(ReadProfile(file).Name(), QString("Alpha"));
    Type(Child<QSpinBox>(gallery, "seUpSpeed"), "-50");
    Type(Child<QSpinBox>(gallery, "seDownSpeed"), "-7");
    Type(Child<QLineEdit>(gallery, "edInitDir"), "");
    Type(Child<QLineEdit>(gallery, "edPass"), "s3cret");
    gallery.SavePendingEdits();
    const TServerProfile saved = ReadProfile(file);
    QCOMPARE(saved.Name(), QString("zz Last"));
    QCOMPARE(saved.ServerAddr(), QString("srv.example"));
    QCOMPARE(saved.ULSpeedLimit(), 50);
    QCOMPARE(saved.DLSpeedLimit(), 7);
    QCOMPARE(saved.Root(), QString("/"));
    QCOMPARE(saved.ReadPassword(), QString("s3cret"));

    // Read again from the folder by a new page.
    TProfileGallery again;
    again.LoadProfiles();
    QCOMPARE(CardNames(again.Model()), QStringList({"Beta", "zz Last"}));
  }

  void pendingEditsSavedWhenAnotherCardIsClicked() {
    const QString alpha = WriteProfile("Alpha", 0, "a.example", 21);
    const QString beta = WriteProfile("Beta", 3, "b.example", 2222);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, alpha);
    Type(Child<QLineEdit>(gallery, "edUser"), "alice");
    ClickCard(gallery, beta);
    QCOMPARE(ReadProfile(alpha).Username(), QString("alice"));
    // The SFTP profile shows its own port right after the FTP one, and keeps it.
    QCOMPARE(Child<QSpinBox>(gallery, "sePort")->value(), 2222);
    QCOMPARE(Child<QComboBox>(gallery, "cbProto")->currentIndex(), 3);
    QCOMPARE(Child<QLineEdit>(gallery, "edUser")->text(), QString());
    ClickCard(gallery, alpha);
    QCOMPARE(ReadProfile(beta).ServerPort(), 2222);
    QCOMPARE(ReadProfile(beta).Protocol(), 3);
  }

  void pendingEditsSavedBeforeCreating() {
    const QString alpha = WriteProfile("Alpha", 0, "a.example", 21);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, alpha);
    Type(Child<QLineEdit>(gallery, "edServer"), "changed.example");
    QTest::mouseClick(Child<QLabel>(gallery, "lbCreateNew"), Qt::LeftButton);
    QCOMPARE(ReadProfile(alpha).ServerAddr(), QString("changed.example"));
  }

  void protocolSwitchMovesOnlyDefaultPorts_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("newProtocol");
    QTest::addColumn<int>("expectedPort");
    QTest::newRow("FTP 21 to SFTP") << 0 << 21 << 3 << 22;
    QTest::newRow("FTP 2121 to SFTP") << 0 << 2121 << 3 << 2121;
    QTest::newRow("SFTP 22 to implicit") << 3 << 22 << 2 << 990;
    QTest::newRow("implicit 990 to explicit") << 2 << 990 << 1 << 21;
    QTest::newRow("explicit 21 to FTP") << 1 << 21 << 0 << 21;
  }
  void protocolSwitchMovesOnlyDefaultPorts() {
    QFETCH(int, protocol);
    QFETCH(int, port);
    QFETCH(int, newProtocol);
    QFETCH(int, expectedPort);
    const QString file = WriteProfile("P", protocol, "h.example", port);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, file);
    Child<QComboBox>(gallery, "cbProto")->setCurrentIndex(newProtocol);
    QCOMPARE(Child<QSpinBox>(gallery, "sePort")->value(), expectedPort);
    QCOMPARE(Child<QWidget>(gallery, "cbPasv")->isEnabled(), newProtocol != 3);
    QCOMPARE(Child<QWidget>(gallery, "cbAuthCmd")->isEnabled(), newProtocol != 3);
    QCOMPARE(gallery.Model()->Record(0).Description, QuickUrl(newProtocol, "h.example", expectedPort, true));
    gallery.SavePendingEdits();
    QCOMPARE(ReadProfile(file).Protocol(), newProtocol);
    QCOMPARE(ReadProfile(file).ServerPort(), expectedPort);
  }

  void deleteAsksAndRemovesFileAndCard_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }
  void deleteAsksAndRemovesFileAndCard() {
    QFETCH(bool, answer);
    TPrompts prompts;
    prompts.Answer = answer;
    const QString file = WriteProfile("Office", 0, "o.example", 21);
    const QString keep = WriteProfile("Keep", 0, "k.example", 21);
    TProfileGallery& gallery = Shown();
    auto* view = Child<QListView>(gallery, "gpView");
    view->setCurrentIndex(gallery.Model()->index(gallery.Model()->FindFilename(file)));
    Child<QAction>(gallery, "dxBarLargeButton13")->trigger();
    QCOMPARE(prompts.Questions, QStringList({"Do you really want to delete the \"Office\" profile?"}));
    QCOMPARE(QFileInfo::exists(Folder() + "/" + file), !answer);
    QCOMPARE(gallery.Model()->FindFilename(file) >= 0, !answer);
    QVERIFY(QFileInfo::exists(Folder() + "/" + keep));
  }

  void deletingTheShownProfileWritesNothingLater() {
    TPrompts prompts;
    const QString file = WriteProfile("Office", 0, "o.example", 21);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, file);
    Type(Child<QLineEdit>(gallery, "edServer"), "edited.example");
    Child<QAction>(gallery, "dxBarLargeButton13")->trigger();
    QVERIFY(!QFileInfo::exists(Folder() + "/" + file));
    QVERIFY(!Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    gallery.SavePendingEdits();  // the backstage view closes
    QVERIFY(!QFileInfo::exists(Folder() + "/" + file));
    QCOMPARE(gallery.Model()->Count(), 0);
  }

  void deletingACardWhoseFileIsGoneRemovesTheCard() {
    TPrompts prompts;
    const QString file = WriteProfile("Gone", 0, "g.example", 21);
    TProfileGallery& gallery = Shown();
    QVERIFY(QFile::remove(Folder() + "/" + file));
    Child<QListView>(gallery, "gpView")->setCurrentIndex(gallery.Model()->index(0));
    Child<QAction>(gallery, "dxBarLargeButton13")->trigger();
    QCOMPARE(gallery.Model()->Count(), 0);
    QVERIFY(prompts.Errors.isEmpty());
  }

  void cardWithMissingFileHidesEditor() {
    const QString alpha = WriteProfile("Alpha", 0, "a.example", 21);
    const QString gone = WriteProfile("Gone", 0, "g.example", 21);
    TProfileGallery& gallery = Shown();
    ClickCard(gallery, alpha);
    QVERIFY(Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    QVERIFY(QFile::remove(Folder() + "/" + gone));
    ClickCard(gallery, gone);
    QVERIFY(!Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    gallery.SavePendingEdits();
    QVERIFY(!QFileInfo::exists(Folder() + "/" + gone));
  }

  void unreadableCardIsNeverOverwritten() {
    const QString alpha = WriteProfile("Alpha", 0, "a.example", 21);
    const QString later = WriteProfile("Later", 0, "l.example", 21);
    TProfileGallery& gallery = Shown();
    // Broken after listing.
    const QByteArray broken =
        "<data PropFormat=\"attr\">\r\n<TServerProfile Name=\"Later\" ServerPort=\"x\" />\r\n</data>";
    QFile file(Folder() + "/" + later);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(broken);
    file.close();
    ClickCard(gallery, alpha);
    ClickCard(gallery, later);
    QVERIFY(!Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    gallery.SavePendingEdits();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), broken);
  }

  void profileWithoutServerIsNotConnected_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("empty, double-click") << "" << false;
    QTest::newRow("blanks, double-click") << "   " << false;
    QTest::newRow("empty, Connect") << "" << true;
  }
  void profileWithoutServerIsNotConnected() {
    QFETCH(QString, server);
    QFETCH(bool, byMenu);
    const QString file = WriteProfile("Nowhere", 3, server, 22);
    TPrompts prompts;
    TProfileGallery& gallery = Shown();
    QSignalSpy activated(&gallery, &TProfileGallery::profileActivated);
    auto* view = Child<QListView>(gallery, "gpView");
    auto activate = [&] {
      if (byMenu) {
        view->setCurrentIndex(gallery.Model()->index(gallery.Model()->FindFilename(file)));
        Child<QAction>(gallery, "dxBarLargeButton3")->trigger();
      } else {
        // A double click begins with a click.
        ClickCard(gallery, file);
        const QRect rect = view->visualRect(gallery.Model()->index(gallery.Model()->FindFilename(file)));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
      }
    };
    activate();
    QCOMPARE(activated.count(), 0);
    QCOMPARE(prompts.Errors, QStringList{NoServerAddressText("Nowhere")});
    // The editor shows the profile with its note; a server typed there is enough.
    ClickCard(gallery, file);
    QVERIFY(Child<QLabel>(gallery, "lbNoServer")->isVisible());
    Type(Child<QLineEdit>(gallery, "edServer"), "10.0.0.7");
    QVERIFY(!Child<QLabel>(gallery, "lbNoServer")->isVisible());
    activate();
    QCOMPARE(activated.count(), 1);
    QCOMPARE(prompts.Errors.size(), 1);
    QCOMPARE(ReadProfile(file).ServerAddr(), QString("10.0.0.7"));
  }

  void untouchedNewProfilesAreDiscarded_data() {
    QTest::addColumn<QString>("field");  // the one control the user fills, "" for none
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept");
    QTest::newRow("left as made") << ""
                                  << "" << false;
    QTest::newRow("name blanked") << "edProfName"
                                  << "   " << false;
    QTest::newRow("named") << "edProfName"
                           << "Mine" << true;
    QTest::newRow("server set") << "edServer"
                                << "10.0.0.5" << true;
    QTest::newRow("user set") << "edUser"
                              << "alice" << true;
  }
  void untouchedNewProfilesAreDiscarded() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, kept);
    // A profile of an earlier run that happens to carry the new name is not this run's to drop.
    const QString earlier = WriteProfile(" new profile", 0, "", 21);
    TPrompts prompts;
    TProfileGallery& gallery = Shown();
    gallery.lbCreateNewClick();
    const QString first = gallery.CurrentFilename();
    // Two in a row: two cards and two files while the page is open.
    gallery.lbCreateNewClick();
    const QString second = gallery.CurrentFilename();
    QVERIFY(first != second);
    QCOMPARE(QDir(Folder()).entryList({"*.qtprof"}, QDir::Files).size(), 3);
    if (!field.isEmpty()) Type(Child<QLineEdit>(gallery, qPrintable(field)), text);
    gallery.SavePendingEdits();
    QCOMPARE(gallery.DiscardUntouchedNew(), kept ? 1 : 2);
    QVERIFY(!QFileInfo::exists(Folder() + "/" + first));
    QCOMPARE(QFileInfo::exists(Folder() + "/" + second), kept);
    QVERIFY(QFileInfo::exists(Folder() + "/" + earlier));
    QCOMPARE(gallery.Model()->Count(), kept ? 2 : 1);
    QCOMPARE(gallery.Model()->FindFilename(first), -1);
    QCOMPARE(Child<QWidget>(gallery, "sbProfileEditor")->isVisible(), kept);
    // Nothing writes a discarded profile back.
    gallery.SavePendingEdits();
    QCOMPARE(QFileInfo::exists(Folder() + "/" + second), kept);
    QCOMPARE(gallery.DiscardUntouchedNew(), 0);
    QVERIFY(prompts.Errors.isEmpty());
  }

  void createNewLinkWorksFromTheKeyboard() {
    TProfileGallery& gallery = Shown();
    auto* link = Child<QLabel>(gallery, "lbCreateNew");
    QVERIFY(link->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(link, Qt::Key_Return);
    QCOMPARE(gallery.Model()->Count(), 1);
    QVERIFY(Child<QWidget>(gallery, "sbProfileEditor")->isVisible());
    QTest::keyClick(link, Qt::Key_Space);
    QCOMPARE(gallery.Model()->Count(), 2);
  }

  void doubleClickAndConnectActivateTheProfile() {
    const QString file = WriteProfile("Office", 0, "o.example", 21);
    TProfileGallery& gallery = Shown();
    QSignalSpy activated(&gallery, &TProfileGallery::profileActivated);
    ClickCard(gallery, file);
    Type(Child<QLineEdit>(gallery, "edServer"), "new.example");
    auto* view = Child<QListView>(gallery, "gpView");
    const QRect rect = view->visualRect(gallery.Model()->index(0));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.first().at(0).toString(), file);
    // Saved before the tab is opened from the file.
    QCOMPARE(ReadProfile(file).ServerAddr(), QString("new.example"));
    view->setCurrentIndex(gallery.Model()->index(0));
    Child<QAction>(gallery, "dxBarLargeButton3")->trigger();
    QCOMPARE(activated.count(), 2);
    QCOMPARE(activated.last().at(0).toString(), file);
  }
};

QTEST_MAIN(GalleryTest)
#include "gallery_qtest.moc"
