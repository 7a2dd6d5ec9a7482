/*
 * Builds the scrollable profile editor panel and moves values between its controls and a
 * TServerProfile. ProfileToEditor fills the controls and remembers the profile, with FFilling set
 * so the change handlers stay silent. Afterwards the server, port and protocol handlers write
 * straight into that profile and emit descriptionChanged, while the name handler only emits
 * profileNameEdited. EditorToProfile copies every control back. The key or certificate picker goes
 * through the replaceable TProfileEditorPrompts::OpenFile, whose default converts a
 * "Text|patterns" filter into Qt name filters.
 */
#include "profiles/UProfileEditor.h"

#include "profiles/UProfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace {

constexpr int kSftp = 3;  // protocol code of SFTP

// Runs a modal QFileDialog that only accepts existing files and returns the chosen path, or an
// empty string when the dialog is cancelled.
QString DefaultOpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& defaultExt,
                        const QString& startDir) {
  QFileDialog dialog(parent, title, startDir);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(TProfileEditorPrompts::QtNameFilters(filter));
  // Qt would append the default extension to every chosen name without a dot, so that an
  // OpenSSH key such as id_ed25519 could never be picked: the extension only completes a typed
  // name that does not exist as it stands.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // In ExistingFile mode there is a single selection, so the first entry is the chosen file.
  const QString chosen = dialog.selectedFiles().first();
  // For example, "/home/u/key" that does not exist while "/home/u/key.ppk" does, with defaultExt
  // ".ppk", gives "/home/u/key.ppk"; a name that exists is returned unchanged.
  if (!QFileInfo::exists(chosen) && !defaultExt.isEmpty() && QFileInfo::exists(chosen + defaultExt))
    return chosen + defaultExt;
  return chosen;
}

// Spin box with an object name, a range and a starting value; the value is set after the range so
// it is not clamped to the default range.
QSpinBox* NewSpin(QWidget* parent, const char* name, int minimum, int maximum, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QLatin1String(name));
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  return spin;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, bool masked = false) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// buddy may be null for labels that only annotate, such as the keep-alive note.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  if (buddy) label->setBuddy(buddy);
  return label;
}

}  // namespace

// Surrounding blanks of the profile name are trimmed, so the new-profile name " new profile" is
// quoted as "new profile".
QString NoServerAddressText(const QString& profileName) {
  return QStringLiteral(
             "The profile \"%1\" has no server name or address. Enter one in the "
             "profile editor before connecting.")
      .arg(profileName.trimmed());
}

// The real dialog is the default until a test assigns another function.
TProfileEditorPrompts::TOpenFile TProfileEditorPrompts::OpenFile = DefaultOpenFile;

void TProfileEditorPrompts::Reset() { OpenFile = DefaultOpenFile; }

QStringList TProfileEditorPrompts::QtNameFilters(const QString& filter) {
  // Qt takes the patterns from the text in parentheses, separated by blanks.
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  // Entries come in text/patterns pairs; a trailing text with no patterns is dropped. For
  // "Private-key files (*.ppk,*.rsa,id_*)|*.ppk;*.rsa;id_*|All files (*.*)|*.*" the first pair
  // gives "Private-key files (*.ppk *.rsa id_*)" and the second gives "All files (*)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i];
    const qsizetype paren = text.indexOf(QStringLiteral(" ("));
    // The caption's own parenthesised list is cut off; it is rebuilt from the pattern part so Qt
    // reads the real patterns.
    if (paren >= 0) text.truncate(paren);
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    // "*.*" means every file on Windows; here names need not have a dot.
    if (patterns == u"*.*") patterns = QStringLiteral("*");
    filters.append(text + QStringLiteral(" (") + patterns + u')');
  }
  return filters;
}

TProfileEditor::TProfileEditor(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("sbProfileEditor"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(this);

  // "Basic Settings"
  auto* basic = new QGroupBox(QStringLiteral("Basic Settings"), body);
  basic->setObjectName(QStringLiteral("gbBasic"));
  edProfName = NewEdit(basic, "edProfName");
  cbProto = new QComboBox(basic);
  cbProto->setObjectName(QStringLiteral("cbProto"));
  cbProto->addItems({QStringLiteral("FTP"), QStringLiteral("FTPS (Explicit)"), QStringLiteral("FTPS (Implicit)"),
                     QStringLiteral("SFTP")});
  // These starting values are set before any handler is connected at the end of the constructor,
  // so they never reach a profile.
  cbProto->setCurrentIndex(0);
  edServer = NewEdit(basic, "edServer");
  edServer->setPlaceholderText(QStringLiteral("(server name or address)"));
  // The full TCP port range; 21 matches the preselected FTP item.
  sePort = NewSpin(basic, "sePort", 0, 65535, 21);
  cbPasv = new QCheckBox(QStringLiteral("Passive mode (only FTP/S protocol)"), basic);
  cbPasv->setObjectName(QStringLiteral("cbPasv"));
  cbIPv6 = new QCheckBox(QStringLiteral("IPv6"), basic);
  cbIPv6->setObjectName(QStringLiteral("cbIPv6"));
  cbZlib = new QCheckBox(QStringLiteral("Use compression if the server supports it"), basic);
  cbZlib->setObjectName(QStringLiteral("cbZlib"));
  auto* server = new QHBoxLayout;
  server->addWidget(cbProto);
  server->addWidget(edServer, 1);
  server->addWidget(sePort);
  auto* basicForm = new QFormLayout(basic);
  basicForm->addRow(NewLabel(basic, "lbProfName", QStringLiteral("Profile name:"), edProfName), edProfName);
  basicForm->addRow(server);
  lbNoServer = new QLabel(QStringLiteral("Enter a server name or address to connect."), basic);
  lbNoServer->setObjectName(QStringLiteral("lbNoServer"));
  lbNoServer->setStyleSheet(QStringLiteral("color: maroon;"));
  lbNoServer->setWordWrap(true);
  basicForm->addRow(lbNoServer);
  basicForm->addRow(cbPasv);
  basicForm->addRow(cbIPv6);
  basicForm->addRow(cbZlib);

  // "Authentication"
  auto* auth = new QGroupBox(QStringLiteral("Authentication"), body);
  auth->setObjectName(QStringLiteral("gbAuth"));
  edUser = NewEdit(auth, "edUser");
  edPass = NewEdit(auth, "edPass", true);
  edCert = NewEdit(auth, "edCert");
  btnCert = new QToolButton(auth);
  btnCert->setObjectName(QStringLiteral("btnCert"));
  btnCert->setText(QStringLiteral("..."));
  // The lambda keeps the button's checked argument away from the handler.
  connect(btnCert, &QToolButton::clicked, this, [this] { edCertPropertiesButtonClick(); });
  edCertPass = NewEdit(auth, "edCertPass", true);
  auto* cert = new QHBoxLayout;
  cert->setSpacing(0);
  cert->addWidget(edCert, 1);
  cert->addWidget(btnCert);
  auto* authForm = new QFormLayout(auth);
  authForm->addRow(NewLabel(auth, "lbUser", QStringLiteral("Username:"), edUser), edUser);
  authForm->addRow(NewLabel(auth, "lbPass", QStringLiteral("Password:"), edPass), edPass);
  authForm->addRow(NewLabel(auth, "lbCert", QStringLiteral("PubKey / Cert:"), edCert), cert);
  authForm->addRow(NewLabel(auth, "lbCertPass", QStringLiteral("PK/Cert Pass:"), edCertPass), edCertPass);

  // "For Experts"
  auto* experts = new QGroupBox(QStringLiteral("For Experts"), body);
  experts->setObjectName(QStringLiteral("gbExperts"));
  edInitDir = NewEdit(experts, "edInitDir");
  edInitDir->setText(QStringLiteral("/"));
  seThreads = NewSpin(experts, "seThreads", 1, 64, 2);
  cbAuthCmd = new QComboBox(experts);
  cbAuthCmd->setObjectName(QStringLiteral("cbAuthCmd"));
  cbAuthCmd->addItems({QStringLiteral("Autodetect"), QStringLiteral("AUTH TLS"), QStringLiteral("AUTH SSL"),
                       QStringLiteral("AUTH TLS-P"), QStringLiteral("AUTH TLS-C")});
  // "Without limits": the whole range whose absolute value is still an integer.
  seUpSpeed = NewSpin(experts, "seUpSpeed", -INT_MAX, INT_MAX, 0);
  seDownSpeed = NewSpin(experts, "seDownSpeed", -INT_MAX, INT_MAX, 0);
  seBufSize = NewSpin(experts, "seBufSize", 1, 1024, 256);
  // Keep-alive accepts any int and is stored as entered.
  seKeepAlive = NewSpin(experts, "seKeepAlive", INT_MIN, INT_MAX, 60);
  auto* speeds = new QHBoxLayout;
  speeds->addWidget(seUpSpeed, 1);
  speeds->addWidget(NewLabel(experts, "lbDownSpeed", QStringLiteral("- Down:"), seDownSpeed));
  speeds->addWidget(seDownSpeed, 1);
  auto* keepAlive = new QHBoxLayout;
  keepAlive->addWidget(seKeepAlive, 1);
  keepAlive->addWidget(NewLabel(experts, "lbKeepAliveNote", QStringLiteral("(0 = keep-alive inactive)"), nullptr));
  auto* expertForm = new QFormLayout(experts);
  expertForm->addRow(NewLabel(experts, "lbInitDir", QStringLiteral("Initial dir:"), edInitDir), edInitDir);
  expertForm->addRow(
      NewLabel(experts, "lbThreads", QStringLiteral("Maximum number of concurrent file transfer threads:"), seThreads),
      seThreads);
  expertForm->addRow(NewLabel(experts, "lbAuthCmd", QStringLiteral("Auth command (only FTP/S protocol):"), cbAuthCmd),
                     cbAuthCmd);
  expertForm->addRow(NewLabel(experts, "lbUpSpeed", QStringLiteral("Speed limits (KB/s)   - Up:"), seUpSpeed), speeds);
  expertForm->addRow(NewLabel(experts, "lbBufSize", QStringLiteral("Transfer buffer size (KB):"), seBufSize),
                     seBufSize);
  expertForm->addRow(NewLabel(experts, "lbKeepAlive", QStringLiteral("Keep-alive (seconds):"), seKeepAlive), keepAlive);

  auto* layout = new QVBoxLayout(body);
  layout->addWidget(basic);
  layout->addWidget(auth);
  layout->addWidget(experts);
  layout->addStretch(1);
  setWidget(body);
  // The panel fits its pane: long labels go above their fields instead of widening the panel,
  // and the unbounded spin boxes do not ask for the width of their largest number.
  for (QFormLayout* form : {basicForm, authForm, expertForm}) {
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  }
  for (QSpinBox* spin : {seUpSpeed, seDownSpeed, seKeepAlive}) spin->setMinimumWidth(72);
  for (QCheckBox* box : {cbPasv, cbZlib}) box->setMinimumWidth(0);

  // Wired last, so building the controls triggers no handler; every handler still returns early
  // while FFilling is set or no profile is attached.
  connect(edProfName, &QLineEdit::textChanged, this, [this] { edProfNamePropertiesChange(); });
  connect(edServer, &QLineEdit::textChanged, this, [this] { edServerPropertiesChange(); });
  connect(sePort, &QSpinBox::valueChanged, this, [this] { sePortPropertiesChange(); });
  connect(cbProto, &QComboBox::currentIndexChanged, this, [this] { cbProtoPropertiesChange(); });
}

void TProfileEditor::ProfileToEditor(TServerProfile& profile) {
  // FFilling is raised before any control changes and lowered only at the end, because each
  // setText or setValue below can emit a change signal.
  FFilling = true;
  FProfile = &profile;
  const int code = profile.Protocol();
  // Codes 0 to 2 are the FTP and FTPS items, the only ones for which passive mode and the AUTH
  // command apply.
  const bool ftpFamily = code >= 0 && code <= 2;
  edProfName->setText(profile.Name());
  // A code outside the list shows no item; EditorToProfile then keeps the profile's code.
  cbProto->setCurrentIndex(code >= 0 && code < cbProto->count() ? code : -1);
  edServer->setText(profile.ServerAddr());
  // textChanged does not fire when the new address equals the old text, so the note is refreshed
  // explicitly.
  UpdateServerNote();
  sePort->setValue(profile.ServerPort());
  cbPasv->setChecked(profile.PassiveMode());
  cbPasv->setEnabled(ftpFamily);
  cbZlib->setChecked(profile.Compression());
  edUser->setText(profile.Username());
  edPass->setText(profile.ReadPassword());
  edCert->setText(profile.Certificate());
  edCertPass->setText(profile.ReadCertPass());
  // An empty Root is written back into the profile itself, not only shown as "/".
  if (profile.Root().isEmpty()) profile.SetRoot(QStringLiteral("/"));
  edInitDir->setText(profile.Root());
  seThreads->setValue(profile.Threads());
  const int auth = profile.AuthCmd();
  // As with the protocol, an out-of-range AUTH code shows no item and is kept by EditorToProfile.
  cbAuthCmd->setCurrentIndex(auth >= 0 && auth < cbAuthCmd->count() ? auth : -1);
  cbAuthCmd->setEnabled(ftpFamily);
  seUpSpeed->setValue(profile.ULSpeedLimit());
  seDownSpeed->setValue(profile.DLSpeedLimit());
  seBufSize->setValue(profile.BufSize());
  seKeepAlive->setValue(profile.KeepAlive());
  cbIPv6->setChecked(profile.IPv6());
  FFilling = false;
}

void TProfileEditor::EditorToProfile(TServerProfile& profile) const {
  profile.SetName(edProfName->text());
  // Index -1 means no valid item was shown, so the profile's own code is left alone.
  if (cbProto->currentIndex() >= 0) profile.SetProtocol(cbProto->currentIndex());
  profile.SetServerAddr(edServer->text());
  profile.SetServerPort(sePort->value());
  profile.SetPassiveMode(cbPasv->isChecked());
  profile.SetIPv6(cbIPv6->isChecked());
  profile.SetCompression(cbZlib->isChecked());
  profile.SetUsername(edUser->text());
  profile.WritePassword(edPass->text());
  profile.SetCertificate(edCert->text());
  profile.WriteCertPass(edCertPass->text());
  // An emptied Initial dir field is saved as "/", matching what ProfileToEditor shows.
  profile.SetRoot(edInitDir->text().isEmpty() ? QStringLiteral("/") : edInitDir->text());
  profile.SetThreads(seThreads->value());
  if (cbAuthCmd->currentIndex() >= 0) profile.SetAuthCmd(cbAuthCmd->currentIndex());
  // A limit typed as negative is meant as its size.
  profile.SetULSpeedLimit(qAbs(seUpSpeed->value()));
  profile.SetDLSpeedLimit(qAbs(seDownSpeed->value()));
  profile.SetBufSize(seBufSize->value());
  profile.SetKeepAlive(seKeepAlive->value());
}

// The name is not written into the profile here; only the card is told, and the profile gets the
// name through EditorToProfile.
void TProfileEditor::edProfNamePropertiesChange() {
  if (FFilling || !FProfile) return;
  emit profileNameEdited(edProfName->text());
}

void TProfileEditor::UpdateServerNote() { lbNoServer->setVisible(edServer->text().trimmed().isEmpty()); }

// The note is updated before the guard, so it follows the field even while filling or with no
// profile attached.
void TProfileEditor::edServerPropertiesChange() {
  UpdateServerNote();
  if (FFilling || !FProfile) return;
  FProfile->SetServerAddr(edServer->text());
  emit descriptionChanged();
}

void TProfileEditor::sePortPropertiesChange() {
  if (FFilling || !FProfile) return;
  FProfile->SetServerPort(sePort->value());
  emit descriptionChanged();
}

// The enabled state here uses code != kSftp, which agrees with ProfileToEditor's 0 to 2 test for
// the four listed items.
void TProfileEditor::cbProtoPropertiesChange() {
  if (FFilling || !FProfile) return;
  const int code = cbProto->currentIndex();
  if (code < 0) return;
  cbPasv->setEnabled(code != kSftp);
  cbAuthCmd->setEnabled(code != kSftp);
  // Only a default port follows the protocol; a port the user chose stays.
  const int port = sePort->value();
  // For example, port 21 with SFTP chosen becomes 22, and with FTPS (Implicit) it becomes 990;
  // port 2121 stays. setValue triggers sePortPropertiesChange, so the new port is stored and
  // descriptionChanged is emitted once before the protocol is set, then again below.
  if (port == 21 || port == 22 || port == 990) sePort->setValue(code == 2 ? 990 : code == kSftp ? 22 : 21);
  FProfile->SetProtocol(code);
  emit descriptionChanged();
}

// A relative name is resolved against the home folder, so ".ssh/id_rsa" opens ~/.ssh; an absolute
// name keeps its own folder. A folder that does not exist falls through to ~/.ssh, then to home.
QString TProfileEditor::CertStartFolder() const {
  const QString named = edCert->text().trimmed();
  if (!named.isEmpty()) {
    const QString folder = QFileInfo(QDir::home().absoluteFilePath(named)).absolutePath();
    if (QFileInfo(folder).isDir()) return folder;
  }
  const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
  return QFileInfo(ssh).isDir() ? ssh : QDir::homePath();
}

void TProfileEditor::edCertPropertiesButtonClick() {
  const bool sftp = cbProto->currentIndex() == kSftp;
  // The default extension only completes a typed name that does not exist as it stands; see
  // DefaultOpenFile.
  const QString defaultExt = sftp ? QStringLiteral(".ppk") : QStringLiteral(".pfx");
  // OpenSSH keeps its keys without an extension (id_ed25519, id_rsa): they are listed with the
  // PuTTY and RSA key files.
  const QString filter = sftp ? QStringLiteral(
                                    "Private-key files (*.ppk,*.rsa,id_*)|*.ppk;*.rsa;id_*|"
                                    "All files (*.*)|*.*")
                              : QStringLiteral("Certificate files (*.pfx,*.p12)|*.pfx;*.p12|All files (*.*)|*.*");
  // The call goes through the replaceable hook, so tests decide the result. An empty result,
  // meaning cancel, leaves the field unchanged.
  const QString chosen = TProfileEditorPrompts::OpenFile(this, QStringLiteral("Select key or certificate file..."),
                                                         filter, defaultExt, CertStartFolder());
  if (!chosen.isEmpty()) edCert->setText(chosen);
}
