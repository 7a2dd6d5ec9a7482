#pragma once
// The backstage view BStage that the application button "FILE" opens over the whole window: a
// navigation column on the left ("Profiles", "Configuration") and the page on the right.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QStackedWidget;
class QToolButton;

class TBackstage : public QWidget {
  Q_OBJECT
public:
  enum TPage { pgProfiles = 0, pgConfiguration = 1 };

  explicit TBackstage(QWidget* parent = nullptr);

  // Replaces the "Profiles" page (the profile gallery and editor); the page takes ownership.
  void SetProfilesPage(QWidget* page);
  QWidget* ProfilesPage() const;
  void ShowPage(TPage page);
  TPage CurrentPage() const;

  // The Configuration options.
  QCheckBox* cbAlertWin;       // "Display a desktop alert windows upon transfer completion..."
  QCheckBox* cbSyncAuto;       // "Auto-create missing folders during synchro-browsing..."
  QComboBox* cbSounds;         // sound level 0, 1, 2
  QCheckBox* cbSshAgent;       // "Use the SSH agent" (SFTP logins offer the agent's keys)
  QComboBox* cbSftpTransfers;  // "SFTP transfers": 0 fast, 1 compatible (TKvSftpTransferTuning order)

signals:
  // The user left the backstage view (back button or Escape).
  void CloseUp();

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  QWidget* MakeConfigurationPage();

  QToolButton* btnBack;           // leaves the backstage view
  QToolButton* tabProfiles;       // navigation item "Profiles"
  QToolButton* tabConfiguration;  // navigation item "Configuration"
  QStackedWidget* stkPages;       // the pages, in TPage order
};

// A page title: larger text underlined by a rule.
QWidget* MakePageTitle(const QString& text, QWidget* parent);
