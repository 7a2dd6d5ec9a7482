// Extension list and icons of one listing; the "Match Mask..." dialog's parts.

#include "local/FileAssociationDetails.h"
#include "local/USelectWild.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Each private slot runs as one test. A slot whose name ends in _data supplies the rows that
// QFETCH reads in the slot of the same name without that suffix.
class AssociationTest : public QObject {
  Q_OBJECT

private slots:
  void addsDistinctUpperCaseExtensions() {
    TFileAssociationDetails details;
    // Extensions are kept upper-case and only once each: a.txt, B.TXT and c.txt all give .TXT.
    // x.tar.gz and y.Gz give only their last part, .GZ. README gives none, and .bashrc counts as
    // the extension .BASHRC.
    for (const char* name : {"a.txt", "B.TXT", "README", "x.tar.gz", "y.Gz", ".bashrc", "c.txt"}) details.AddFile(name);
    // Blank and empty extensions must add nothing, so the list still ends at .BASHRC.
    details.AddExtension("   ");
    details.AddExtension("");
    QCOMPARE(details.Extensions, QStringList({".TXT", ".GZ", ".BASHRC"}));
  }

  void buildsOneIconPerExtensionWithFolderFirst() {
    TFileAssociationDetails details;
    details.AddFile("a.txt");
    details.AddFile("b.png");
    details.GetFileIconsAndDescriptions();
    // The folder placeholder comes first, ahead of the extensions in the order they were added.
    QCOMPARE(details.Extensions, QStringList({TFileAssociationDetails::kDirPlaceholder, ".TXT", ".PNG"}));
    // Images and Descriptions run parallel to Extensions, one entry per index, so their sizes must
    // match.
    QCOMPARE(details.Images.size(), details.Extensions.size());
    QCOMPARE(details.Descriptions.size(), details.Extensions.size());
    for (const QIcon& icon : details.Images) QVERIFY(!icon.isNull());
    // Built twice, the placeholder is not repeated.
    details.GetFileIconsAndDescriptions();
    QCOMPARE(details.Extensions.count(TFileAssociationDetails::kDirPlaceholder), 1);
    details.Clear();
    QVERIFY(details.Extensions.isEmpty());
    QVERIFY(details.Images.isEmpty());
  }

  void matchesWholeNamesIgnoringCase_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("matches");
    QTest::newRow("star") << "A.TXT"
                          << "*.txt" << true;
    // The mask has to cover the whole name: *.txt does not match a.txt.bak, even though the name
    // contains .txt.
    QTest::newRow("star, other extension") << "a.txt.bak"
                                           << "*.txt" << false;
    QTest::newRow("question mark") << "ab"
                                   << "a?" << true;
    QTest::newRow("question mark needs one") << "a"
                                             << "a?" << false;
    QTest::newRow("set") << "b1"
                         << "[abc]1" << true;
    QTest::newRow("range") << "Q"
                           << "[p-r]" << true;
    QTest::newRow("negation") << "q"
                              << "[!p-r]" << false;
    QTest::newRow("negation, outside") << "z"
                                       << "[!p-r]" << true;
    // An empty mask matches nothing, not even a one-letter name.
    QTest::newRow("empty mask") << "x"
                                << "" << false;
    // A star also matches the parent row's "..", which the explorer's select-by-mask test relies
    // on.
    QTest::newRow("parent row") << ".."
                                << "*" << true;
  }
  void matchesWholeNamesIgnoringCase() {
    QFETCH(QString, name);
    QFETCH(QString, mask);
    QFETCH(bool, matches);
    QCOMPARE(NameMatchesMask(name, mask), matches);
  }

  void dialogTexts() {
    TSelDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("Match Mask..."));
    QVERIFY(dialog.windowFlags() & Qt::Tool);
    QCOMPARE(dialog.findChild<QLineEdit*>("edSele")->text(), QString("*"));
    QCOMPARE(dialog.findChild<QLabel*>("lbMask")->text(), QString("Mask:"));
    QCOMPARE(dialog.findChild<QLabel*>("lbHint")->text(), QString("Wildcards, such as * and ?, are allowed..."));
    auto* select = dialog.findChild<QPushButton*>("btnSelect");
    QCOMPARE(select->text(), QString("Select"));
    // Being the default button lets Return in edSele trigger Select, which the explorer test uses.
    QVERIFY(select->isDefault());
  }
};

// QTEST_MAIN supplies main() with the application object the widgets need. The moc include is
// required because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AssociationTest)
#include "association_qtest.moc"
