#pragma once
// sbProfileEditor: the profile editor panel of the backstage "Profiles" page. ProfileToEditor
// fills the controls from a profile and remembers it; the change handlers then write the server,
// port and protocol straight into that profile (the rest reaches it through EditorToProfile when
// pending edits are saved) and announce what the card must show.

#include <QScrollArea>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class TServerProfile;

// What the editor and the main window say about a profile that names no server.
QString NoServerAddressText(const QString& profileName);

// The open-file dialog of the "..." button; tests replace it, Reset() restores the real one.
struct TProfileEditorPrompts {
  // Returns the chosen existing file, "" when cancelled. filter is in "Text|*.a;*.b|..." form;
  // defaultExt has its dot (".pfx"); the dialog opens in startDir.
  using TOpenFile = std::function<QString(QWidget* parent, const QString& title, const QString& filter,
                                          const QString& defaultExt, const QString& startDir)>;
  static TOpenFile OpenFile;
  static void Reset();
  // "Certificate files (*.pfx,*.p12)|*.pfx;*.p12|All files (*.*)|*.*" ->
  // {"Certificate files (*.pfx *.p12)", "All files (*)"}.
  static QStringList QtNameFilters(const QString& filter);
};

class TProfileEditor : public QScrollArea {
  Q_OBJECT

public:
  explicit TProfileEditor(QWidget* parent = nullptr);

  // Fills every control from profile (an empty Root is set to "/" first) without running the
  // change handlers; profile stays the target of later edits and must outlive them.
  void ProfileToEditor(TServerProfile& profile);
  // Copies every control into profile.
  void EditorToProfile(TServerProfile& profile) const;
  // Stops writing into the remembered profile (it is being replaced or deleted).
  void Detach() { FProfile = nullptr; }

  // Opens the key or certificate file dialog for the current protocol.
  void edCertPropertiesButtonClick();
  // Where that dialog opens: the folder of the file already named, else ~/.ssh, else home.
  QString CertStartFolder() const;

signals:
  // The user changed the profile name: the card's ProfileName.
  void profileNameEdited(const QString& name);
  // Server, port or protocol changed: the card's Description is now ProfileUrl(profile, true).
  void descriptionChanged();

private:
  void edProfNamePropertiesChange();
  void edServerPropertiesChange();
  void sePortPropertiesChange();
  void cbProtoPropertiesChange();
  // The note under the server row: shown while no server name or address is entered.
  void UpdateServerNote();

  TServerProfile* FProfile = nullptr;  // target of the change handlers, not owned
  bool FFilling = false;               // ProfileToEditor runs: handlers do nothing

  QLineEdit* edProfName = nullptr;
  QComboBox* cbProto = nullptr;
  QLineEdit* edServer = nullptr;
  QSpinBox* sePort = nullptr;
  QLabel* lbNoServer = nullptr;  // "Enter a server name or address to connect."
  QCheckBox* cbPasv = nullptr;
  QCheckBox* cbIPv6 = nullptr;
  QCheckBox* cbZlib = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPass = nullptr;
  QLineEdit* edCert = nullptr;
  QToolButton* btnCert = nullptr;  // the "..." of edCert
  QLineEdit* edCertPass = nullptr;
  QLineEdit* edInitDir = nullptr;
  QSpinBox* seThreads = nullptr;
  QComboBox* cbAuthCmd = nullptr;
  QSpinBox* seUpSpeed = nullptr;
  QSpinBox* seDownSpeed = nullptr;
  QSpinBox* seBufSize = nullptr;
  QSpinBox* seKeepAlive = nullptr;
};
