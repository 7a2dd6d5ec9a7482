#include "sessions/UClientFrameFTPS.h"

#include "common/UFuncs.h"
#include "ftp/CvSimpleFTPSClient.h"
#include "local/FileAssociationDetails.h"
#include "local/UExplorerFrameEx.h"
#include "profiles/UProfiles.h"
#include "remote/RemoteApply.h"
#include "remote/RemoteProtocols.h"
#include "remote/profile/RemoteProfile.h"
#include "sessions/UEditRemote.h"
#include "sessions/USessionCalls.h"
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

std::string Std(const QString& text) { return text.toStdString(); }
QString Qs(const std::string& text) { return QString::fromStdString(text); }

// A caught error in words, with its code.
QString ErrorText(const std::exception& e) { return SessionErrors::FtpWords(e); }

// A listing's time stamp (days since 1899-12-30); invalid when unknown.
QDateTime ListingTime(double days) {
  if (days == 0) return {};
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return epoch.addMSecs(static_cast<qint64>(std::llround(days * 86400000.0)));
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

// ---- Construction ---------------------------------------------------------------------------

TCliFrameFTPS::TCliFrameFTPS(TSessionHost* host, QWidget* parent)
    : TSessionTab(host, skFTPS, TSessionPolicy{true, true}, parent), FCli(std::make_unique<TCvSimpleFTPSClient>()) {
  setObjectName(QStringLiteral("CliFrameFTPS"));
  ConfigureFixed();
  // STOP cuts the client's running wait (a listing the server stalls ends now, not at its
  // time-out); the cut belongs to that call and is spent when it has ended.
  Calls()->OnStop = [this] { FCli->Interrupt(); };
  Calls()->OnIdle = [this, idle = Calls()->OnIdle] {
    FCli->EndInterrupt();
    if (idle) idle();
  };

  // The four columns; sorted by type, so folders ("-Directory") come first.
  lbFiles->setColumnCount(4);
  lbFiles->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Last modified")});
  lbFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  lbFiles->setSortingEnabled(true);
  lbFiles->sortByColumn(2, Qt::AscendingOrder);
  lbFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbFiles->setItemDelegateForColumn(0, new TFtpRenameDelegate(this, FInPlaceEditing));
  // Any selection change ends in-place editing.
  connect(lbFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (QTreeWidgetItem* item = lbFiles->currentItem()) lbFiles->closePersistentEditor(item, 0);
  });

  // The reason of a failed connection stays visible above the list.
  lbConnState = new QLabel(lbFiles->parentWidget());
  lbConnState->setObjectName(QStringLiteral("lbConnState"));
  lbConnState->setWordWrap(true);
  // It shows the server's words: never read as markup.
  lbConnState->setTextFormat(Qt::PlainText);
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
  FDestroying = true;
  Calls()->Shutdown();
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
    Calls()->Post([this, text] { RawLog(text, kGreen); });
  };
  c.OnControlReceiveAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
    if (DontLogNextReply.exchange(false)) return;
    const bool bad = !line.empty() && (line[0] == '4' || line[0] == '5');
    const QString text = Qs(line);
    Calls()->Post([this, text, bad] { RawLog(text, bad ? kMaroon : kBlue); });
  };
  c.OnTextDataLineAsString = [this](TCvSimpleFTPSClient&, const std::string& line) {
    const QString text = Qs(line);
    Calls()->Post([this, text] { RawLog(text, kBlack); });
  };
  c.OnCertificateValidate = [this](TCvSimpleFTPSClient& sender, const TCvX509Certificate& cert, bool& validate) {
    validate = false;
    const QString remoteHost = Qs(sender.RemoteHost());
    const QString remoteIP = Qs(sender.RemoteIP());
    bool accepted = false;
    std::exception_ptr error;
    const bool asked = Calls()->Invoke([&] {
      try {
        QWidget* parent = DialogParent();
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
  // The rest as the client's fixed settings have it: passive, no limits, its own buffer.
  FSettings = qvremote::TRemoteSettings{};
  FSettings.Protocol = qvremote::FindProtocol(proto) ? proto : qvremote::rpFTP;
  FSettings.Host = Std(host.trimmed());
  if (!qvremote::ResolvePort(FSettings.Protocol, port, FSettings.Port)) FSettings.Port = port;
  FSettings.User = Std(user);
  FSettings.Password = Std(pass);
  ApplySettings();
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
  // The profile's values, bounded once: a huge speed limit is the largest the socket takes, an
  // absent buffer size keeps the client's own, no product wraps.
  std::string why;
  if (!qvremote::SettingsFromProfile(profile, FSettings, why)) {
    const QString text = QStringLiteral("the profile %1").arg(Qs(why));
    RawLog(QString::fromLatin1(FtpTabTexts::kConnectFailed).arg(text), kMaroon);
    SetConnectionState(QString::fromLatin1(FtpTabTexts::kNotConnected).arg(text));
    return;
  }
  ApplySettings();
  const QString root = profile.Root().trimmed().isEmpty() ? QStringLiteral("/") : profile.Root();
  ChDir(root);
}

void TCliFrameFTPS::ApplySettings() {
  qvremote::ApplyFtpSettings(FSettings, *FCli);
  CliCS.Clear();
  // A certificate file that is not there is no error: the tab goes on without one.
  if (FSettings.ClientCertFile.empty() || !QFileInfo(Qs(FSettings.ClientCertFile)).isFile()) return;
  try {
    if (const int result = qvremote::LoadClientCertificate(FSettings, CliCS))
      RawLog(QString::fromLatin1(FtpTabTexts::kCertLoadFailed)
                 .arg(QStringLiteral("%1").arg(result, 4, 16, QLatin1Char('0')).toUpper()),
             kMaroon);
  } catch (...) {
    // A client certificate that cannot be used leaves the tab without one.
  }
}

// ---- Calls and errors -----------------------------------------------------------------------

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
  if (!TSessionPrompts::Password || !TSessionPrompts::Password(DialogParent(), prompt, password)) return false;
  // Kept in the settings for the tab's life (its workers log in with it too), written nowhere.
  FPasswordAsked = true;
  FSettings.Password = Std(password);
  c.Password = FSettings.Password;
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
      if (Closing()) return false;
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
  if (!ReadyFor(QStringLiteral("the change of folder"))) return;
  try {
    DoChDir(dir);
  } catch (const std::exception& e) {
    ReportFailure(ErrorText(e));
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
  std::vector<TRemoteEntry> entries;
  entries.reserve(listing.size());
  for (const TCvFTPFileInfo& e : listing) {
    // The server's own "." and ".." entries: the list has its own ".." row.
    if (e.Name == "." || e.Name == ".." || e.FileType == TKvFileEntryType::fetCurrentDirectory ||
        e.FileType == TKvFileEntryType::fetParentDirectory)
      continue;
    TRemoteEntry entry;
    entry.Name = Qs(e.Name);
    entry.Kind = e.FileType == TKvFileEntryType::fetDirectory ? TRemoteKind::Folder
                 : e.FileType == TKvFileEntryType::fetFile    ? TRemoteKind::File
                 : e.FileType == TKvFileEntryType::fetSymlink ? TRemoteKind::Link
                                                              : TRemoteKind::Other;
    entry.Size = e.Size;
    entry.Time = ListingTime(e.FileDate);
    entry.LinkTarget = Qs(e.LinkTarget);
    entries.push_back(std::move(entry));
  }
  ShowListing(std::move(entries), FCurDir != QLatin1String("/"));
}

// ---- Rename ---------------------------------------------------------------------------------

void TCliFrameFTPS::StartInPlaceRename() {
  QTreeWidgetItem* item = lbFiles->currentItem();
  if (!item || !ReadyFor(QStringLiteral("the rename"))) return;
  lbFilesEditing(item);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  lbFiles->editItem(item, 0);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

void TCliFrameFTPS::lbFilesEditing(QTreeWidgetItem* item) { _OldName = item ? item->text(0) : QString(); }

QString TCliFrameFTPS::lbFilesColumn1PropertiesValidate(const QString& newText) {
  if (!EnsureOpen()) return newText;  // nothing sent; the cell keeps the text until the next listing
  // Full paths in the folder shown: the server's current folder may be another one.
  const std::string from = Std(RemotePath(_OldName)), to = Std(RemotePath(newText));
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
  if (!ReadyFor(QStringLiteral("the rename"))) return;
  QTreeWidgetItem* item = lbFiles->currentItem();
  if (!item) return;
  const QString old = item->text(0);
  QString answer = old;
  if (!TSessionPrompts::Input ||
      !TSessionPrompts::Input(DialogParent(), QString::fromLatin1(FtpTabTexts::kRenameCaption),
                              old + QStringLiteral(" ->"), answer))
    return;
  if (answer.isEmpty() || answer == old) return;
  if (!ReadyFor(QStringLiteral("the rename")) || !EnsureOpen()) return;
  // Full paths in the folder shown: the server's current folder may be another one.
  const std::string from = Std(RemotePath(old)), to = Std(RemotePath(answer));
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

void TCliFrameFTPS::Delete() {
  if (!ReadyFor(QStringLiteral("the delete"))) return;
  const QList<QTreeWidgetItem*> selected = lbFiles->selectedItems();
  if (selected.isEmpty()) return;
  const QString question = selected.size() == 1
                               ? QString::fromLatin1(FtpTabTexts::kDeleteOne).arg(selected.first()->text(0))
                               : QString::fromLatin1(FtpTabTexts::kDeleteMany).arg(FormatThousands(selected.size()));
  if (!TSessionPrompts::Confirm || !TSessionPrompts::Confirm(DialogParent(), question)) return;
  if (!ReadyFor(QStringLiteral("the delete")) || !EnsureOpen()) return;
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
    ReportFailure(ErrorText(e));
    return;
  }
  ChDir(FCurDir);
}

void TCliFrameFTPS::MakeDir(const QString& dir) {
  if (dir.isEmpty() || !ReadyFor(QStringLiteral("the creation of a folder"))) return;
  if (!EnsureOpen()) return;
  // A full path in the folder shown: the server's current folder may be another one.
  const std::string path = Std(RemotePath(dir));
  bool created = false;
  try {
    Call([&] {
      if (!FCli->DirectoryExists(path)) {
        FCli->MakeDir(path);
        created = FCli->LastReceivedReply().rfind("25", 0) == 0;
      }
    });
  } catch (const std::exception& e) {
    ReportFailure(ErrorText(e));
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
    BeginEnumerationStep();
    // A closed tab ends the command as STOP does: nothing of it is queued, no error is shown.
    if (SubdirEnumAborted || Closing()) {
      SubdirEnumAborted = true;
      return std::vector<TTransferEntry>{};
    }
    try {
      Call([&] {
        FCli->Cwd(dir);
        FCli->ListDirectory("", listing, pattern, false, true, true);
      });
    } catch (...) {
      if (!SubdirEnumAborted && !Closing()) throw;
      if (!Closing()) RawLog(QStringLiteral("Stopped the listing of %1: STOP was pressed.").arg(folder), kMaroon);
      SubdirEnumAborted = true;
      return std::vector<TTransferEntry>{};
    }
    std::vector<TTransferEntry> entries;
    for (const TCvFTPFileInfo& e : listing) {
      if (e.Name == "." || e.Name == ".." || e.FileType == TKvFileEntryType::fetCurrentDirectory ||
          e.FileType == TKvFileEntryType::fetParentDirectory)
        continue;
      TTransferEntry entry{Qs(e.Name), e.FileType == TKvFileEntryType::fetDirectory};
      // Links and entries of other kinds go to the batch too: it queues or reports them.
      if (e.FileType == TKvFileEntryType::fetSymlink) entry.Kind = TTransferEntry::Link;
      else if (e.FileType != TKvFileEntryType::fetDirectory && e.FileType != TKvFileEntryType::fetFile)
        entry.Kind = TTransferEntry::Other;
      else if (entry.IsDir) entry.Kind = TTransferEntry::Folder;
      entries.push_back(std::move(entry));
    }
    return entries;
  };
  steps.ReturnToBase = [this](const QString& base) {
    EndEnumerationStep();
    if (!Ready()) return;
    const std::string dir = Std(base);
    try {
      Call([&] { FCli->Cwd(dir); });
    } catch (...) {
    }
  };
  return steps;
}

// ---- Keys ---------------------------------------------------------------------------------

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
  }
  return TSessionTab::eventFilter(watched, event);
}

// ---- Edit remote file -----------------------------------------------------------------------

bool TCliFrameFTPS::CheckOut(const QString& fileName, QString& tempFile) {
  Q_UNUSED(fileName);
  if (lbFiles->selectedItems().size() != 1 || !ReadyFor(QStringLiteral("Edit Remote File"))) return false;
  // The remote path is fixed here, from the row and the folder shown now.
  const QString name = lbFiles->selectedItems().first()->text(0);
  return FEdits->CheckOut(name, IncludeTrailingSlash(FCurDir) + name, tempFile);
}

void TCliFrameFTPS::CheckIn(const QString& tempFile, const QString& fileName) { FEdits->CheckIn(tempFile, fileName); }
