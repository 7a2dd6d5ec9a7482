#pragma once
// The backstage "Profiles" page: the title "Server Profiles", one card per profile file of the
// profiles folder (gpView over the shared list PData), the "Create new..." link and the editor
// panel sbProfileEditor.
//
// Wiring by the main window:
//   LoadProfiles()              at FormShow: scans the folder for "*.qtprof" (once per run)
//   SavePendingEdits()          when the backstage view closes (BStageCloseUp) and when the
//                               window closes
//   DiscardUntouchedNew()       after that when the backstage view closes: profiles made by
//                               "Create new..." and left unnamed and unset are removed again
//   profileActivated(fileName)  double-click or "Connect": close the backstage view, then
//                               InitByProfile(fileName); fileName has no folder. Pending edits
//                               are saved before the signal.
//   Model()                     PData, also for the connect-to picker and actConnectToUpdate
//   CurEditProfile()            the profile shown in the editor
// All on the UI thread.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QListView;
class QModelIndex;
class TProfileData;
class TProfileEditor;
class TServerProfile;

// The message boxes of the page; tests replace them, Reset() restores the real ones.
struct TProfileGalleryPrompts {
  // A confirmation with Yes and No; true for Yes.
  using TConfirm = std::function<bool(QWidget* parent, const QString& text)>;
  using TError = std::function<void(QWidget* parent, const QString& text)>;
  static TConfirm Confirm;
  static TError Error;
  static void Reset();
};

class TProfileGallery : public QWidget {
  Q_OBJECT

public:
  // profilesFolder: where the ".qtprof" files are; empty means AppDataFolder() + "/Profiles".
  explicit TProfileGallery(const QString& profilesFolder = QString(), QWidget* parent = nullptr);
  ~TProfileGallery() override;

  // Lists every readable "*.qtprof" file of the folder (not its subfolders), replacing the list.
  void LoadProfiles();
  // Writes the editor into CurEditProfile and its file, when that file exists.
  void SavePendingEdits();
  // Removes the files and cards of the profiles made by "Create new..." in this run that still
  // have no name of their own, no server and no user name. Returns how many went.
  int DiscardUntouchedNew();

  TProfileData* Model() const { return PData; }
  TServerProfile& CurEditProfile() const { return *FCurEditProfile; }
  QString ProfilesFolder() const { return FFolder; }
  // File name of the record the editor writes to; "" when none.
  QString CurrentFilename() const { return FCurFilename; }

  // The handlers, public for the main window's menus and for tests.
  void gpViewCellClick(const QModelIndex& index);
  void gpViewCellDblClick(const QModelIndex& index);
  void lbCreateNewClick();
  // "Connect" and "Delete" of the card menu: they act on gpView's current card.
  void dxBarLargeButton3Click();
  void dxBarLargeButton13Click();

signals:
  void profileActivated(const QString& fileName);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ShowEditor(bool visible);
  // The card's file name, after saving pending edits; refuses (with a message) a profile that
  // names no server.
  bool Connectable(const QString& filename);
  void UpdateDescription();

  QString FFolder;                                  // the profiles folder
  std::unique_ptr<TServerProfile> FCurEditProfile;  // the profile in the editor
  QString FCurFilename;                             // its record's Filename
  QStringList FCreated;                             // files made by "Create new..." this run
  TProfileData* PData = nullptr;                    // the card list, sorted by name
  QLabel* lbTitle = nullptr;                        // "Server Profiles"
  QListView* gpView = nullptr;                      // the cards
  QLabel* lbCreateNew = nullptr;                    // "Create new..."
  TProfileEditor* sbProfileEditor = nullptr;        // the editor panel
  QAction* dxBarLargeButton3 = nullptr;             // card menu "Connect"
  QAction* dxBarLargeButton13 = nullptr;            // card menu "Delete"
};
