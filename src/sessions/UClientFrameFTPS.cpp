#include "sessions/UClientFrameFTPS.h"

#include "common/UFuncs.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "local/FileAssociationDetails.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfiles.h"
#include "sessions/UEditRemote.h"
#include "sessions/UFtpTabCalls.h"
#include "sessions/USessionErrors.h"
#include "sessions/USessionHost.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UTrustStore.h"
#include "transport/tls/CvX509Certificate.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kGreen(0x00, 0x80, 0x00);   // what the client does or sends
const QColor kBlue(0x00, 0x00, 0xFF);    // server replies, success
const QColor kMaroon(0x80, 0x00, 0x00);  // errors, 4xx and 5xx replies
const QColor kBlack(0x00, 0x00, 0x00);   // data-channel text lines

// Marks a drag that started in an FTP tab's list; its value names the tab.
constexpr char kOwnDragMime[] = "application/x-quillvane-remote-rows";

std::string Std(const QString& text) { return text.toStdString(); }
QString Qs(const std::string& text) { return QString::fromStdString(text); }

// A caught error in words, with its code.
QString ErrorText(const std::exception& e) { return SessionErrors::FtpWords(e); }

// A listing's time stamp (days since 1899-12-30) as the locale's short date and long time.
QString FormatListingDate(double days) {
  if (days == 0) return QString();
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  const QDateTime when = epoch.addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
  const QLocale locale;
  return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(when.time(), QLocale::LongFormat);
}

// The comma text of a list: an item holding a character at or below the space, a comma or a
// double quote is quoted, inner quotes doubled.
QString JoinCommaText(const QStringList& items) {
  QStringList parts;
  for (const QString& item : items) {
    bool quote = false;
    for (const QChar c : item)
      if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"')) quote = true;
    if (!quote) {
      parts << item;
      continue;
    }
    QString inner = item;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    parts << QLatin1Char('"') + inner + QLatin1Char('"');
  }
  return parts.join(QLatin1Char(','));
}

QString NoTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

}  // namespace

// The name column's editor: editing starts only on F2 (StartInPlaceRename); committing the text
// renames on the server and keeps the old name when that fails.
class TFtpRenameDelegate : public QStyledItemDelegate {
public:
  TFtpRenameDelegate(TCliFrameFTPS* tab, bool& editing) : QStyledItemDelegate(tab), FTab(tab), FEditing(editing) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    FEditing = true;
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    FEditing = false;
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    const QString before = index.data().toString();
    QStyledItemDelegate::setModelData(editor, model, index);
    const QString typed = index.data().toString();
    if (typed == before) return;
    QPointer<TCliFrameFTPS> tab(FTab);
    const QString kept = FTab->lbFilesColumn1PropertiesValidate(typed);
    if (tab && index.isValid() && kept != typed) model->setData(index, kept);
  }

private:
  TCliFrameFTPS* FTab;
  bool& FEditing;  // the tab's flag: an in-place editor is open
};

// ---- Prompts --------------------------------------------------------------------------------

std::function<void(QWidget*, const QString&)> TFtpTabPrompts::Error;
std::function<bool(QWidget*, const QString&)> TFtpTabPrompts::Confirm;
std::function<QMessageBox::StandardButton(QWidget*, const QString&)> TFtpTabPrompts::AskYesNoAll;
std::function<bool(QWidget*, const QString&, const QString&, QString&)> TFtpTabPrompts::Input;
std::function<bool(QWidget*, const QString&, QString&)> TFtpTabPrompts::Password;

void TFtpTabPrompts::Reset() {
  Error = [](QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QStringLiteral("Quillvane Transfer"), text);
  };
  Confirm = [](QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QStringLiteral("Quillvane Transfer"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  AskYesNoAll = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quillvane Transfer"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll, parent);
    box.button(QMessageBox::YesToAll)->setText(QStringLiteral("All"));
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
  };
  Input = [](QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
  };
  Password = [](QWidget* parent, const QString& prompt, QString& password) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, QStringLiteral("Quillvane Transfer"), prompt,
                                                 QLineEdit::Password, QString(), &ok);
    if (ok) password = answer;
    return ok;
  };
}

namespace {
// The real boxes until a test replaces them.
struct TPromptsInit {
  TPromptsInit() { TFtpTabPrompts::Reset(); }
} gPromptsInit;
}  // namespace

// ---- Construction ---------------------------------------------------------------------------

TCliFrameFTPS::TCliFrameFTPS(TSessionHost* host, QWidget* parent)
    : TCliFrame(host, skFTPS, parent), FCli(std::make_unique<TCvSimpleFTPSClient>()) {
  setObjectName(QStringLiteral("CliFrameFTPS"));
  FCalls = new TFtpTabCalls(this);
  FCalls->OnIdle = [this] {
    if (FClosing && FDeleteWhenIdle) FDeleteWhenIdle->deleteLater();
  };
  ConfigureFixed();

  // The four columns; sorted by type, so folders ("-Directory") come first.
  lbFiles->setColumnCount(4);
  lbFiles->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Last modified")});
  lbFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  lbFiles->setSortingEnabled(true);
  lbFiles->sortByColumn(2, Qt::AscendingOrder);
  lbFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbFiles->setItemDelegateForColumn(0, new TFtpRenameDelegate(this, FInPlaceEditing));
  lbFiles->setDragEnabled(false);  // drags start by hand (DragOut)
  lbFiles->viewport()->setAcceptDrops(true);
  lbFiles->viewport()->installEventFilter(this);
  connect(lbFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { lbFilesDblClick(item); });
  // Any selection change ends in-place editing.
  connect(lbFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (QTreeWidgetItem* item = lbFiles->currentItem()) lbFiles->closePersistentEditor(item, 0);
  });

  // The reason of a failed connection stays visible above the list.
  lbConnState = new QLabel(lbFiles->parentWidget());
  lbConnState->setObjectName(QStringLiteral("lbConnState"));
  lbConnState->setWordWrap(true);
  lbConnState->setStyleSheet(QStringLiteral("color: #800000; padding: 2px;"));
  lbConnState->hide();
  if (auto* box = qobject_cast<QVBoxLayout*>(lbFiles->parentWidget()->layout())) box->insertWidget(0, lbConnState);

  TEditRemoteIo edit;
  edit.EnsureOpen = [this] { return EnsureOpen(); };
  edit.Download = [this](const QString& remote, const QString& local) {
    Call([&] { FCli->DownloadFile(remote.toStdString(), local.toStdString()); });
  };
  edit.Upload = [this](const QString& local, const QString& remote) {
    Call([&] { FCli->UploadFile(local.toStdString(), remote.toStdString()); });
  };
  edit.Log = [this](const QString& line, const QColor& color) { RawLog(line, color); };
  edit.Busy = [this] { return !Ready(); };
  FEdits = new TEditRemote(std::move(edit), this);
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(1, FEdits->CreateBar(this));
}

TCliFrameFTPS::~TCliFrameFTPS() {
  // Open edits end with a last upload of what changed, while the connection can still be used.
  // The main window may already be gone: the message has no parent.
  if (FEdits) TEditRemote::WarnKept(nullptr, FEdits->EndAll());
  // A call still running is waited for before the client goes; its dialogs give up.
  FCalls->Shutdown();
}

void TCliFrameFTPS::ConfigureFixed() {
  TCvSimpleFTPSClient& c = *FCli;
  c.AuthCmd = acAuto;
  c.PassiveMode = true;
  c.UseSSL = false;
  c.ModeZLevel = 8;
  // Only TLS 1.2 and 1.3: nothing older is ever offered.
  c.Versions = {svTLS12, svTLS13};
  // FTPS protects the files as well as the commands: PROT P, the data connection resuming the
  // control connection's TLS session (servers that require session reuse accept it).
  c.EncryptDataChannel = true;
  c.UseSSLSessionResumption = true;
  c.SetFTPBufferSize(262144);
  c.UseSIZECmd = true;
  c.UseFEATCmd = true;
  c.AdjustPasvAddress = true;
  c.RenegotiationAttackPreventionMode = rapmAuto;
  c.SetIncomingSpeedLimit(0);
  c.SetOutgoingSpeedLimit(0);
  c.Options = {foSmartSSLSetup};
  c.OperationErrorHandling = oehTryAllItems;
  c.ClientCertStorage = &CliCS;

  // The client's events run on the call thread: lines go to the log in order, the certificate
  // question waits for the UI thread.
  c.OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
    if (line == "NOOP") {
      DontLogNextReply = true;
      return;
    }
    const QString text = line.rfind("PASS", 0) == 0 ? QString::fromLatin1(FtpTabTexts::kPassHidden) : Qs(line);
    FCalls->Post([this, text] { RawLog(text, kGreen); });
  };
  c.OnControlReceiveAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
    if (DontLogNextReply.exchange(false)) return;
    const bool bad = !line.empty() && (line[0] == '4' || line[0] == '5');
    const QString text = Qs(line);
    FCalls->Post([this, text, bad] { RawLog(text, bad ? kMaroon : kBlue); });
  };
  c.OnTextDataLineAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
    const QString text = Qs(line);
    FCalls->Post([this, text] { RawLog(text, kBlack); });
  };
  c.OnCertificateValidate = [this](TCvSimpleFTPSClient& sender, const TCvX509Certificate& cert, bool& validate) {
    validate = false;
    const QString remoteHost = Qs(sender.RemoteHost());
    const QString remoteIP = Qs(sender.RemoteIP());
    bool accepted = false;
    std::exception_ptr error;
    const bool asked = FCalls->Invoke([&] {
      try {
        QWidget* parent = Host() ? Host()->MainWidget() : window();
        CliCertificateValidate(CS, FServerName, remoteHost, remoteIP, cert, accepted, parent);
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (!asked) return;                        // the tab is going away: refuse
    if (error) std::rethrow_exception(error);  // the certificate file could not be written
    validate = accepted;
  };
}

// ---- Initialisation -------------------------------------------------------------------------

void TCliFrameFTPS::BeginInit(const QString& address) {
  RawLog(QString::fromLatin1(FtpTabTexts::kConnecting).arg(address), kGreen);
  QCoreApplication::processEvents();
}

void TCliFrameFTPS::InitQuick(int proto, const QString& host, int port, const QString& user, const QString& pass) {
  BeginInit(QuickUrl(proto, host, port, true));
  FServerName = host.trimmed();
  CS.Clear();
  TrustStore::LoadTrustedCerts(FServerName, CS);
  feaOp = ftmOverwriteIfDiffSize;
  dontAsk = false;
  ThreadPoolSize = 2;
  TCvSimpleFTPSClient& c = *FCli;
  c.SetAddress(Std(host));
  c.Port = port;
  c.Username = Std(user);
  c.Password = Std(pass);
  c.UseSSL = proto == 1 || proto == 2;
  c.SSLMode = proto == 2 ? smImplicit : smExplicit;
  ChDir(QStringLiteral("/"));
}

void TCliFrameFTPS::InitByProfile(const TServerProfile& profile) {
  BeginInit(ProfileUrl(profile, true));
  FServerName = profile.ServerAddr().trimmed();
  CS.Clear();
  TrustStore::LoadTrustedCerts(FServerName, CS);
  feaOp = ftmOverwriteIfDiffSize;
  dontAsk = false;
  ThreadPoolSize = std::max(1, profile.Threads());
  TCvSimpleFTPSClient& c = *FCli;
  c.SetAddress(Std(profile.ServerAddr()));
  c.Port = profile.ServerPort();
  c.Username = Std(profile.Username());
  c.Password = Std(profile.ReadPassword());
  c.UseSSL = profile.Protocol() == 1 || profile.Protocol() == 2;
  c.SSLMode = profile.Protocol() == 2 ? smImplicit : smExplicit;
  c.UseIPv6 = profile.IPv6();
  c.PassiveMode = profile.PassiveMode();
  c.CompressionAlgorithms = profile.Compression() ? TKvSSLCompressions{0, 1} : TKvSSLCompressions{0};
  c.SetModeZ(profile.Compression());
  c.SetIncomingSpeedLimit(profile.DLSpeedLimit() * 1024);
  c.SetOutgoingSpeedLimit(profile.ULSpeedLimit() * 1024);
  c.TransferKeepAliveInterval = profile.KeepAlive() * 1000;
  if (profile.BufSize() != 0) c.SetFTPBufferSize(profile.BufSize() * 1024);
  const int auth = profile.AuthCmd();
  c.AuthCmd = auth >= acAuto && auth <= acAuthTLSC ? static_cast<TKvFTPAuthCmd>(auth) : acAuto;
  CliCS.Clear();
  if (!profile.Certificate().isEmpty() && QFileInfo(profile.Certificate()).isFile())
    LoadClientCertificate(profile.Certificate(), profile.ReadCertPass());
  const QString root = profile.Root().trimmed().isEmpty() ? QStringLiteral("/") : profile.Root();
  ChDir(root);
}

void TCliFrameFTPS::LoadClientCertificate(const QString& file, const QString& password) {
  try {
    TCvX509Certificate cert;
    const int result = cert.LoadFromFile(Std(file), Std(password));
    if (result != 0) {
      RawLog(QString::fromLatin1(FtpTabTexts::kCertLoadFailed)
                 .arg(QStringLiteral("%1").arg(result, 4, 16, QLatin1Char('0')).toUpper()),
             kMaroon);
      return;
    }
    CliCS.Add(cert, true);
  } catch (...) {
    // A client certificate that cannot be used leaves the tab without one.
  }
}

// ---- Calls and errors -----------------------------------------------------------------------

bool TCliFrameFTPS::Busy() const { return FCalls->Busy(); }

bool TCliFrameFTPS::Ready() const { return !FClosing && !FCalls->Busy(); }

void TCliFrameFTPS::Call(const std::function<void()>& job) {
  if (FClosing) throw ECorvaneError("The tab has been closed.", 0);
  FCalls->Run(job);
}

void TCliFrameFTPS::DeleteWhenIdle(QObject* victim) {
  if (FEdits && !FCalls->Busy()) TEditRemote::WarnKept(Host() ? Host()->MainWidget() : nullptr, FEdits->EndAll());
  FClosing = true;
  FDeleteWhenIdle = victim;
  if (!FCalls->Busy() && victim) victim->deleteLater();
}

void TCliFrameFTPS::ReportError(const QString& text) {
  if (FClosing) return;
  RawLog(text, kMaroon);
  if (TFtpTabPrompts::Error) TFtpTabPrompts::Error(Host() ? Host()->MainWidget() : window(), text);
}

void TCliFrameFTPS::SetConnectionState(const QString& text) {
  lbConnState->setText(text);
  lbConnState->setVisible(!text.isEmpty());
}

QString TCliFrameFTPS::ConnectionState() const { return lbConnState->isVisible() ? lbConnState->text() : QString(); }

// ---- Connection -----------------------------------------------------------------------------

bool TCliFrameFTPS::IsConnected() {
  if (!Ready() || !FCli->Active()) return false;
  try {
    Call([this] { FCli->NOOP(); });
    return true;
  } catch (...) {
    return false;
  }
}

bool TCliFrameFTPS::AskPasswordIfMissing() {
  TCvSimpleFTPSClient& c = *FCli;
  if (!c.Password.empty() || FPasswordAsked) return true;
  const QString user = Qs(c.Username);
  if (user.isEmpty() || user.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0 ||
      user.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0)
    return true;
  QString password;
  const QString prompt = QString::fromLatin1(FtpTabTexts::kPasswordPrompt).arg(user, Qs(c.Address()));
  if (!TFtpTabPrompts::Password ||
      !TFtpTabPrompts::Password(Host() ? Host()->MainWidget() : window(), prompt, password))
    return false;
  // Kept in the client for the tab's life, written nowhere.
  FPasswordAsked = true;
  c.Password = Std(password);
  return true;
}

bool TCliFrameFTPS::EnsureOpen() {
  if (!Ready()) return false;
  bool result = IsConnected();
  if (!result) {
    if (!AskPasswordIfMissing()) {
      RawLog(QString::fromLatin1(FtpTabTexts::kNoPassword), kMaroon);
      SetConnectionState(
          QString::fromLatin1(FtpTabTexts::kNotConnected).arg(QString::fromLatin1(FtpTabTexts::kNoPassword)));
      return false;
    }
    try {
      Call([this] {
        FCli->Open();
        FCli->Login();
      });
      result = true;
    } catch (const std::exception& e) {
      const QString reason = ErrorText(e);
      if (FClosing) return false;
      try {
        Call([this] { FCli->Close(false); });
      } catch (...) {
      }
      RawLog(QString::fromLatin1(FtpTabTexts::kConnectFailed).arg(reason), kMaroon);
      SetConnectionState(QString::fromLatin1(FtpTabTexts::kNotConnected).arg(reason));
      return false;
    }
    if (!AlreadyPlayed && Host() && Host()->SoundLevel() == 2) {
      AlreadyPlayed = true;
      Host()->PlaySound(asOpenSite, 2);
    }
    SetConnectionState(QString());
    // A silent re-connect starts in the login folder: return to the one the list shows, so
    // names relative to it address what the user sees.
    if (FEverOpened && !FCurDir.isEmpty()) {
      const std::string dir = Std(FCurDir);
      try {
        Call([this, dir] { FCli->Cwd(dir); });
      } catch (...) {
      }
    }
    FEverOpened = true;
  }
  if (result && FCli->RemoteCharset().empty()) FCli->SetRemoteCharset("utf8");
  return result;
}

// ---- Browsing -------------------------------------------------------------------------------

void TCliFrameFTPS::RefreshCurDir() {
  if (Ready()) ChDir(FCurDir);
}

void TCliFrameFTPS::ChDir(const QString& dir) {
  if (!Ready()) return;
  try {
    DoChDir(dir);
  } catch (const std::exception& e) {
    ReportError(ErrorText(e));
  }
}

void TCliFrameFTPS::DoChDir(const QString& dir) {
  if (!EnsureOpen()) return;
  const bool up = dir == QLatin1String("..");
  const bool change = up || dir != FCurDir;
  const std::string target = Std(dir);
  std::string current = Std(FCurDir);
  bool changed = false;
  std::vector<TCvFTPFileInfo> listing;
  std::exception_ptr listError;
  Call([&] {
    if (up) FCli->CDUp();
    else if (change) FCli->Cwd(target);
    if (change) {
      current = FCli->GetCurrentDir();
      changed = true;
    }
    try {
      FCli->ListDirectory(current, listing, "*", true, true, true);
    } catch (...) {
      listError = std::current_exception();
    }
  });
  if (changed) FCurDir = Qs(current);
  if (listError) {
    // The server is in the new folder now: rows of the old one must not stay to be acted upon.
    if (changed) FillList({});
    std::rethrow_exception(listError);
  }
  FillList(listing);
  SynchroStep(dir);
}

void TCliFrameFTPS::FillList(const std::vector<TCvFTPFileInfo>& listing) {
  TFileAssociationDetails cache;
  for (const TCvFTPFileInfo& entry : listing) cache.AddFile(Qs(entry.Name));
  cache.GetFileIconsAndDescriptions();

  lbFiles->setUpdatesEnabled(false);
  lbFiles->setSortingEnabled(false);
  lbFiles->clear();
  QList<QTreeWidgetItem*> rows;
  const QIcon folderIcon = cache.Images.value(0);
  if (FCurDir != QLatin1String("/")) {
    auto* up = new QTreeWidgetItem(
        {QStringLiteral(".."), QString(), QString::fromLatin1(CliFrameTexts::kDirectoryType), QString()});
    up->setIcon(0, folderIcon);
    rows << up;
  }
  for (const TCvFTPFileInfo& entry : listing) {
    const QString name = Qs(entry.Name);
    // The server's own "." and ".." entries: the list has its own ".." row.
    if (name == QLatin1String(".") || name == QLatin1String("..") ||
        entry.FileType == TKvFileEntryType::fetCurrentDirectory ||
        entry.FileType == TKvFileEntryType::fetParentDirectory)
      continue;
    auto* row = new QTreeWidgetItem;
    row->setText(0, name);
    if (entry.FileType == TKvFileEntryType::fetDirectory) {
      row->setIcon(0, folderIcon);
      row->setText(2, QString::fromLatin1(CliFrameTexts::kDirectoryType));
    } else if (entry.FileType == TKvFileEntryType::fetFile) {
      const QString ext = TFileAssociationDetails::ExtensionOf(name);
      const int image = ext.isEmpty() ? -1 : int(cache.Extensions.indexOf(ext));
      if (image >= 0) row->setIcon(0, cache.Images.value(image));
      row->setText(1, FormatSize(entry.Size));
      row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      row->setText(2, ext.isEmpty() ? QStringLiteral("Unknown File") : ext + QStringLiteral(" File"));
    }
    row->setText(3, FormatListingDate(entry.FileDate));
    rows << row;
  }
  lbFiles->addTopLevelItems(rows);
  lbFiles->setSortingEnabled(true);
  lbFiles->sortByColumn(2, Qt::AscendingOrder);
  lbFiles->setUpdatesEnabled(true);
}

void TCliFrameFTPS::SynchroStep(const QString& dir) {
  TSessionHost* host = Host();
  if (!host || !host->SynchroChecked()) return;
  // The remote pane leads only when the user works on it, not when the local side drives it.
  auto* local = dynamic_cast<TLocalSynchroHost*>(host);
  if (local && local->SynchroDrivenFromLocal()) return;
  ILocalPane* pane = host->CurLocFrame();
  if (!pane) return;
  const QString localPath = JoinLocalPath(pane->Path(), dir);
  if (QFileInfo(localPath).isDir() && NoTrailingSlash(localPath) != NoTrailingSlash(pane->Path())) {
    pane->InitDir(NoTrailingSlash(localPath));
    return;
  }
  if (dir == QLatin1String("..")) {
    host->StopSynchroBrowsing(QString::fromLatin1(FtpTabTexts::kSyncRoot));
  } else if (local && local->SyncAutoCreate()) {
    TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
  } else {
    const QMessageBox::StandardButton answer =
        TFtpTabPrompts::AskYesNoAll
            ? TFtpTabPrompts::AskYesNoAll(host->MainWidget(), QString::fromLatin1(FtpTabTexts::kSyncAsk).arg(localPath))
            : QMessageBox::NoButton;
    if (answer == QMessageBox::Yes) {
      TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
    } else if (answer == QMessageBox::No) {
      host->StopSynchroBrowsing(QString::fromLatin1(FtpTabTexts::kSyncNoDir));
    } else if (answer == QMessageBox::YesToAll) {
      TryCreateLocalSynchroPath(NoTrailingSlash(localPath));
      if (local) local->SetSyncAutoCreate(true);
    }
  }
}

void TCliFrameFTPS::lbFilesDblClick(QTreeWidgetItem* item) {
  MarkActive();
  if (!item || !Ready()) return;
  if (IsDirectoryRow(item)) {
    const QString name = item->text(0);
    if (EnsureOpen()) ChDir(name);
  } else if (EnsureOpen() && RunDownloadCommand) {
    RunDownloadCommand();
  }
}

// ---- Rename ---------------------------------------------------------------------------------

void TCliFrameFTPS::StartInPlaceRename() {
  QTreeWidgetItem* item = lbFiles->currentItem();
  if (!item || !Ready()) return;
  lbFilesEditing(item);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  lbFiles->editItem(item, 0);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

void TCliFrameFTPS::lbFilesEditing(QTreeWidgetItem* item) { _OldName = item ? item->text(0) : QString(); }

QString TCliFrameFTPS::lbFilesColumn1PropertiesValidate(const QString& newText) {
  if (!EnsureOpen()) return newText;  // nothing sent; the cell keeps the text until the next listing
  const std::string from = Std(_OldName), to = Std(newText);
  try {
    std::string reply;
    Call([&] {
      FCli->Rename(from, to);
      reply = FCli->LastReceivedReply();
    });
    if (reply.rfind("250", 0) != 0) return _OldName;
  } catch (...) {
    return _OldName;
  }
  return newText;
}

void TCliFrameFTPS::Rename() {
  if (!Ready()) return;
  QTreeWidgetItem* item = lbFiles->currentItem();
  if (!item) return;
  const QString old = item->text(0);
  QString answer = old;
  if (!TFtpTabPrompts::Input ||
      !TFtpTabPrompts::Input(Host() ? Host()->MainWidget() : window(), QString::fromLatin1(FtpTabTexts::kRenameCaption),
                             old + QStringLiteral(" ->"), answer))
    return;
  if (answer.isEmpty() || answer == old) return;
  if (!EnsureOpen()) return;
  const std::string from = Std(old), to = Std(answer);
  try {
    std::string reply;
    Call([&] {
      FCli->Rename(from, to);
      reply = FCli->LastReceivedReply();
    });
    if (reply.rfind("250", 0) != 0) return;
    const QList<QTreeWidgetItem*> rows = lbFiles->findItems(old, Qt::MatchExactly, 0);
    if (!rows.isEmpty()) rows.first()->setText(0, answer);
  } catch (...) {
    // A failed rename leaves the old name, without a message.
  }
}

// ---- Delete and create ----------------------------------------------------------------------

QString TCliFrameFTPS::RemotePath(const QString& name) const {
  if (name.startsWith(QLatin1Char('/'))) return name;
  return IncludeTrailingSlash(FCurDir.isEmpty() ? QStringLiteral("/") : FCurDir) + name;
}

void TCliFrameFTPS::Delete() {
  if (!Ready()) return;
  const QList<QTreeWidgetItem*> selected = lbFiles->selectedItems();
  if (selected.isEmpty()) return;
  const QString question = selected.size() == 1
                               ? QString::fromLatin1(FtpTabTexts::kDeleteOne).arg(selected.first()->text(0))
                               : QString::fromLatin1(FtpTabTexts::kDeleteMany).arg(FormatThousands(selected.size()));
  if (!TFtpTabPrompts::Confirm || !TFtpTabPrompts::Confirm(Host() ? Host()->MainWidget() : window(), question)) return;
  if (!EnsureOpen()) return;
  // Rows top to bottom; full paths below the folder the list shows, so nothing outside it is hit.
  struct TTarget {
    std::string Path;
    bool Folder;
  };
  std::vector<TTarget> targets;
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lbFiles->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QString name = row->text(0);
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.isEmpty()) continue;
    targets.push_back({Std(RemotePath(name)), IsDirectoryRow(row)});
  }
  try {
    Call([&] {
      for (const TTarget& t : targets) {
        if (!t.Folder) {
          FCli->Delete(t.Path);
        } else {
          FCli->RemoveFiles(t.Path, "*", false, true);
          FCli->RemoveDir(t.Path);
        }
      }
    });
  } catch (const std::exception& e) {
    ReportError(ErrorText(e));
    return;
  }
  ChDir(FCurDir);
}

void TCliFrameFTPS::MakeDir(const QString& dir) {
  if (!Ready() || dir.isEmpty()) return;
  if (!EnsureOpen()) return;
  const std::string path = Std(dir);
  bool created = false;
  try {
    Call([&] {
      if (!FCli->DirectoryExists(path)) {
        FCli->MakeDir(path);
        created = FCli->LastReceivedReply().rfind("25", 0) == 0;
      }
    });
  } catch (const std::exception& e) {
    ReportError(ErrorText(e));
    return;
  }
  if (created) ChDir(FCurDir);
}

// ---- Transfers ------------------------------------------------------------------------------

TTransferSteps TCliFrameFTPS::MakeSteps() {
  TTransferSteps steps;
  steps.List = [this](const QString& folder, const QString& mask) {
    std::vector<TCvFTPFileInfo> listing;
    const std::string dir = Std(folder), pattern = Std(mask.isEmpty() ? QStringLiteral("*") : mask);
    Call([&] {
      FCli->Cwd(dir);
      FCli->ListDirectory("", listing, pattern, false, true, true);
    });
    std::vector<TTransferEntry> entries;
    for (const TCvFTPFileInfo& e : listing) {
      if (e.Name == "." || e.Name == "..") continue;
      if (e.FileType != TKvFileEntryType::fetDirectory && e.FileType != TKvFileEntryType::fetFile) continue;
      entries.push_back({Qs(e.Name), e.FileType == TKvFileEntryType::fetDirectory});
    }
    return entries;
  };
  steps.ReturnToBase = [this](const QString& base) {
    if (FClosing || FCalls->Busy()) return;
    const std::string dir = Std(base);
    try {
      Call([&] { FCli->Cwd(dir); });
    } catch (...) {
    }
  };
  return steps;
}

TTransferBatch* TCliFrameFTPS::TransferBatch() {
  if (!Ready()) return nullptr;
  return TTransferBatch::Of(this, [this] { return MakeSteps(); });
}

// ---- Menu, keys, drag and drop --------------------------------------------------------------

void TCliFrameFTPS::SetListActions(const QList<QAction*>& actions) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("lbFilesPopup"));
  for (int i = 0; i < actions.size(); ++i) {
    if (i == actions.size() - 1 && i > 0) menu->addSeparator();
    menu->addAction(actions[i]);
  }
  lbFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lbFiles, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pos) { menu->popup(lbFiles->viewport()->mapToGlobal(pos)); });
}

bool TCliFrameFTPS::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbFiles) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F2 && !FInPlaceEditing) {
        StartInPlaceRename();
        return true;
      }
      if (key->key() == Qt::Key_F5) {
        if (EnsureOpen()) ChDir(FCurDir);
        return true;
      }
    } else if (event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Delete && !key->isAutoRepeat() && !FInPlaceEditing) {
        Delete();
        return true;
      }
    }
  } else if (watched == lbFiles->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) FDragStart = mouse->position().toPoint();
        break;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && !FDragging && !lbFiles->selectedItems().isEmpty() &&
            (mouse->position().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
          DragOut();
          return true;
        }
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (AcceptDrop(drag->mimeData())) {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        } else {
          drag->ignore();
        }
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!AcceptDrop(drop->mimeData())) {
          drop->ignore();
          return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        DropFiles(drop->mimeData());
        return true;
      }
      default: break;
    }
  }
  return TCliFrame::eventFilter(watched, event);
}

bool TCliFrameFTPS::AcceptDrop(const QMimeData* mime) const {
  if (!mime || !mime->hasUrls() || FDragging || FClosing) return false;
  // A drag out of an FTP tab carries only the marker file: never an upload.
  if (mime->hasFormat(QLatin1String(kOwnDragMime))) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}

void TCliFrameFTPS::DropFiles(const QMimeData* mime) {
  QStringList paths;
  const QString marker = QFileInfo(DragMarkerPath()).absoluteFilePath();
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (QFileInfo(path).absoluteFilePath() == marker) continue;
    paths << path;
  }
  MarkActive();
  if (!paths.isEmpty()) Upload(JoinCommaText(paths));
}

void TCliFrameFTPS::DragOut() {
  FDragging = true;
  if (OnDragOutStart) OnDragOutStart();
  auto* mime = new QMimeData;
  mime->setData(QLatin1String(kOwnDragMime), objectName().toUtf8());
  // Only the marker file travels: a shell folder that receives it reports itself as the
  // "Location" to download into. The remote files are never part of the drag.
  mime->setUrls({QUrl::fromLocalFile(DragMarkerPath())});
  QPointer<TCliFrameFTPS> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  if (!self) return;
  FDragging = false;
  if (OnDragOutEnd) OnDragOutEnd();
}

// ---- Edit remote file -----------------------------------------------------------------------

bool TCliFrameFTPS::CheckOut(const QString& fileName, QString& tempFile) {
  Q_UNUSED(fileName);
  if (lbFiles->selectedItems().size() != 1 || !Ready()) return false;
  // The remote path is fixed here, from the row and the folder shown now.
  const QString name = lbFiles->selectedItems().first()->text(0);
  return FEdits->CheckOut(name, IncludeTrailingSlash(FCurDir) + name, tempFile);
}

void TCliFrameFTPS::CheckIn(const QString& tempFile, const QString& fileName) { FEdits->CheckIn(tempFile, fileName); }
