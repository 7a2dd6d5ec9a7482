#include "sessions/UClientFrameSFTP.h"

#include "common/UFuncs.h"
#include "profiles/UProfiles.h"
#include "sessions/UEditRemote.h"
#include "sessions/USessionErrors.h"
#include "sessions/USessionHost.h"
#include "sessions/USftpTabSetup.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UTrustStore.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHError.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <exception>
#include <thread>

namespace {

const QColor kGreen(0x00, 0x80, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kMaroon(0x80, 0x00, 0x00);

// Counts the client waits that run the window's events, for the re-entry rule.
struct TWaitScope {
  explicit TWaitScope(int& depth) : D(depth) { ++D; }
  ~TWaitScope() { --D; }
  int& D;
};

QString TypeText(const QString& name) {
  const int dot = name.lastIndexOf(u'.');
  if (dot < 0) return QStringLiteral("Unknown File");
  return name.mid(dot).toUpper() + QStringLiteral(" File");
}

QIcon FileIcon(const QString& name) {
  static QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
  return icon;
}

// The cause after a failure line, in the form of "Unable to change directory: [...]", so the user
// reads why and not only what failed.
QString Because(const TCvSimpleSFTPClient& cli, const std::exception& e) {
  // A removal lists each file that failed on a line of its own; the log has one line per event.
  QString words = SessionErrors::SftpWords(cli, e, false);
  words.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
  return QStringLiteral(": [") + words + u']';
}

}  // namespace

TCliFrameSFTP::TCliFrameSFTP(TSessionHost* host, QWidget* parent)
    : TCliFrame(host, skSFTP, parent), FCli(std::make_unique<TCvSimpleSFTPClient>()) {
  setObjectName(QStringLiteral("TCliFrameSFTP"));
  SftpTab::ApplyFixedSettings(*FCli);
  FCli->KeyStorage = &KS;
  FCli->TrustedKeys = &TKS;
  BindClient();

  lbFiles->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Last Modified")});
  lbFiles->setTextElideMode(Qt::ElideRight);
  lbFiles->setSortingEnabled(true);
  lbFiles->sortByColumn(2, Qt::AscendingOrder);
  lbFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lbFiles->installEventFilter(this);
  connect(lbFiles, &QTreeWidget::itemDoubleClicked, this, [this] { lbFilesDblClick(); });
  connect(lbFiles, &QTreeWidget::itemChanged, this, &TCliFrameSFTP::InPlaceEdited);
  connect(lbFiles, &QWidget::customContextMenuRequested, this, &TCliFrameSFTP::ShowPopup);

  TEditRemoteIo io;
  io.EnsureOpen = [this] { return EnsureOpen(); };
  io.Download = [this](const QString& remote, const QString& local) {
    FCli->DownloadFile(remote.toStdString(), local.toStdString());
  };
  io.Upload = [this](const QString& local, const QString& remote) {
    FCli->UploadFile(local.toStdString(), remote.toStdString());
  };
  io.Log = [this](const QString& line, const QColor& color) { RawLog(line, color); };
  io.Busy = [this] { return InClientWait(); };
  io.LogSteps = true;
  FEdits = new TEditRemote(std::move(io), this);
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(1, FEdits->CreateBar(this));
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TCliFrameSFTP::EndEditsBeforeQuit);
}

TCliFrameSFTP::~TCliFrameSFTP() {
  // The edits' last uploads need the connection, so they end first.
  // The main window may be going away around us: no call to the host from here on.
  FDestroying = true;
  if (FEdits) TEditRemote::WarnKept(nullptr, FEdits->EndAll());
  try {
    if (FCli->Active()) FCli->Close(true);
  } catch (...) {
  }
  FCli->MessageLoop = nullptr;
  FCli->Agent = nullptr;
}

QWidget* TCliFrameSFTP::DialogParent() {
  if (FDestroying || !Host()) return nullptr;
  return Host()->MainWidget();
}

void TCliFrameSFTP::EndEditsBeforeQuit() {
  // The program ends: the edits' last uploads, and the user sees what could not be uploaded
  // before the window goes.
  if (!FEdits) return;
  const QStringList kept = FEdits->EndAll();
  if (!kept.isEmpty()) TEditRemote::WarnKept(DialogParent(), kept, true);
}

void TCliFrameSFTP::BindClient() {
  TCvSimpleSFTPClient& c = *FCli;
  c.MessageLoop = [this] { return CliMessageLoop(); };
  c.OnAuthenticationStart = [this](std::uint32_t supported) {
    RawLog(QStringLiteral("Server supports %1 auth(s)").arg(SftpTab::AuthNames(supported)), kBlue);
  };
  c.OnAuthenticationAttempt = [this](std::uint32_t type, const std::string&) {
    const QString name = SftpTab::AuthName(type);
    if (!name.isEmpty()) RawLog(QStringLiteral("Attempting %1 auth...").arg(name), kGreen);
  };
  c.OnAuthenticationFailed = [this](std::uint32_t type) {
    const QString name = SftpTab::AuthName(type);
    if (!name.isEmpty()) RawLog(QStringLiteral("Could not authenticate via %1").arg(name), kBlue);
  };
  c.OnAuthenticationSuccess = [this] { RawLog(QStringLiteral("Successfully authenticated"), kBlue); };
  c.OnBanner = [this](const std::string& text, const std::string&) {
    // Each byte as the character of the same code.
    RawLog(QString::fromLatin1(text.data(), qsizetype(text.size())), kBlue);
  };
  c.OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) {
    TWaitScope wait(FWaitDepth);
    CliKeyValidate(TKS, QString::fromStdString(FCli->Address()), FCli->Port(),
                   QString::fromStdString(FCli->ServerSoftwareName()), key, validate, DialogParent(), KeysFolder);
  };
  c.OnAuthenticationKeyboard = [this](const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                                      std::vector<std::string>& responses) {
    // One hidden prompt is the server asking for the password the tab already has: the
    // transport answers it with the password (once; a second round means it was wrong).
    if (prompts.size() == 1 && !echo.empty() && !echo[0] && !FCli->Password.empty() && !FKbdUsedPassword) {
      FKbdUsedPassword = true;
      return;
    }
    if (prompts.empty()) return;
    QStringList texts;
    QList<bool> shown;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      texts << QString::fromStdString(prompts[i]);
      shown << (i < echo.size() && echo[i]);
    }
    QStringList answers;
    TWaitScope wait(FWaitDepth);
    const QString who = QString::fromStdString(FCli->Username + "@" + FCli->Address());
    if (!TSftpPromptDlg::Ask(DialogParent(), QStringLiteral("Server login"),
                             QStringLiteral("The server %1 asks:").arg(who), texts, shown, answers)) {
      // Empty answers make the server refuse this method.
      responses.assign(prompts.size(), std::string());
      return;
    }
    responses.clear();
    for (const QString& a : answers) responses.push_back(a.toStdString());
  };
}

bool TCliFrameSFTP::CliMessageLoop() {
  std::this_thread::yield();
  // The keep-alive timer's requests wait on their own thread: nothing of the window there.
  if (QThread::currentThread() != thread()) return true;
  // The window runs while the client waits; operations started from here are refused (see the
  // header), the wait dialog's STOP sets SubdirEnumAborted.
  TWaitScope wait(FWaitDepth);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !SubdirEnumAborted;
}

void TCliFrameSFTP::WhenFree(const std::function<void()>& fn) {
  QPointer<TCliFrameSFTP> self(this);
  QTimer::singleShot(50, this, [self, fn] {
    if (!self) return;
    if (self->InClientWait()) self->WhenFree(fn);
    else fn();
  });
}

// --- initialisation ---------------------------------------------------------------------------

void TCliFrameSFTP::Connecting(const QString& url) {
  RawLog(QStringLiteral("Connecting to %1").arg(url), kGreen);
  QCoreApplication::processEvents();
}

void TCliFrameSFTP::InitQuick(int proto, const QString& host, int port, const QString& user, const QString& pass) {
  Connecting(QuickUrl(proto, host, port, true));
  TKS.Clear();
  TrustStore::LoadTrustedKeys(host, port, TKS, KeysFolder);
  feaOp = ftmOverwriteIfDiffSize;
  dontAsk = false;
  ThreadPoolSize = 2;
  FCli->SetAddress(host.toStdString());
  FCli->SetPort(port);
  FCli->Username = user.toStdString();
  FCli->Password = pass.toStdString();
  FAskPassword = pass.isEmpty();
  ChDir(QStringLiteral("/"));
}

void TCliFrameSFTP::InitByProfile(const TServerProfile& profile) {
  Connecting(ProfileUrl(profile, true));
  TKS.Clear();
  TrustStore::LoadTrustedKeys(profile.ServerAddr(), profile.ServerPort(), TKS, KeysFolder);
  feaOp = ftmOverwriteIfDiffSize;
  dontAsk = false;
  ThreadPoolSize = profile.Threads() > 0 ? profile.Threads() : 1;
  TCvSimpleSFTPClient& c = *FCli;
  c.SetAddress(profile.ServerAddr().toStdString());
  c.SetPort(profile.ServerPort());
  c.Username = profile.Username().toStdString();
  c.Password = profile.ReadPassword().toStdString();
  c.SetUseIPv6(profile.IPv6());
  c.IncomingSpeedLimit = profile.DLSpeedLimit() * 1024;
  c.OutgoingSpeedLimit = profile.ULSpeedLimit() * 1024;
  c.SetKeepAlivePeriod(std::int64_t(profile.KeepAlive()) * 1000);
  if (profile.BufSize() != 0) c.MaxSSHPacketSize = profile.BufSize() * 1024;
  // The private key: public-key authentication only with a key that loaded.
  KS.Clear();
  FPendingKey.clear();
  switch (SftpTab::LoadPrivateKey(profile.Certificate(), profile.ReadCertPass(), KS)) {
    case SftpTab::TKeyLoad::Loaded: c.AuthenticationTypes |= SftpTab::kAuthPki; break;
    case SftpTab::TKeyLoad::NeedsPass:
      // Asked for when the tab connects; until then the method stays off.
      FPendingKey = profile.Certificate();
      c.AuthenticationTypes &= ~int(SftpTab::kAuthPki);
      break;
    default: c.AuthenticationTypes &= ~int(SftpTab::kAuthPki); break;
  }
  FAskPassword = c.Password.empty();
  ChDir(profile.Root().isEmpty() ? QStringLiteral("/") : profile.Root());
}

void TCliFrameSFTP::ApplyHostOptions() {
  TSessionHost* host = FDestroying ? nullptr : Host();
  SftpTab::ApplyConnectionOptions(*FCli, host && host->UseSshAgent(),
                                  host ? host->SftpTransfers() : TKvSftpTransferTuning::sttFast, FAgent);
}

bool TCliFrameSFTP::AskPassword() {
  const QString who = QString::fromStdString(FCli->Username + "@" + FCli->Address());
  QStringList answers;
  bool ok;
  {
    TWaitScope wait(FWaitDepth);
    ok = TSftpPromptDlg::Ask(DialogParent(), QStringLiteral("Password"), QStringLiteral("Password for %1").arg(who),
                             {QStringLiteral("Password:")}, {false}, answers);
  }
  if (!ok) return false;
  FCli->Password = answers.value(0).toStdString();
  FAskPassword = false;
  return true;
}

bool TCliFrameSFTP::PrepareCredentials() {
  QWidget* parent = DialogParent();
  while (!FPendingKey.isEmpty()) {
    QStringList answers;
    bool ok;
    {
      TWaitScope wait(FWaitDepth);
      ok = TSftpPromptDlg::Ask(parent, QStringLiteral("Private key"),
                               QStringLiteral("The private key %1 is protected by a pass phrase.")
                                   .arg(QDir::toNativeSeparators(FPendingKey)),
                               {QStringLiteral("Pass phrase:")}, {false}, answers);
    }
    if (!ok) {
      // Without the pass phrase the tab logs in by the other methods.
      RawLog(QStringLiteral("Private key not used: no pass phrase given"), kMaroon);
      FPendingKey.clear();
      break;
    }
    const SftpTab::TKeyLoad r = SftpTab::LoadPrivateKey(FPendingKey, answers.value(0), KS);
    if (r == SftpTab::TKeyLoad::Loaded) {
      FCli->AuthenticationTypes |= SftpTab::kAuthPki;
      FPendingKey.clear();
    } else if (r != SftpTab::TKeyLoad::NeedsPass) {
      FPendingKey.clear();
    } else {
      RawLog(QStringLiteral("Wrong pass phrase for the private key"), kMaroon);
    }
  }
  // With the agent's keys on offer the password is asked only when they are refused (EnsureOpen).
  if (NeedsPassword() && !FCli->Agent) return AskPassword();
  return true;
}

bool TCliFrameSFTP::NeedsPassword() const {
  return FAskPassword && FCli->Password.empty() && KS.Count() == 0 &&
         (FCli->AuthenticationTypes & (SftpTab::kAuthPassword | SftpTab::kAuthKeyboard));
}

// --- connection -------------------------------------------------------------------------------

bool TCliFrameSFTP::EnsureOpen() {
  if (InClientWait()) return false;  // the client is in a call already
  try {
    if (FCli->Active()) {
      FCli->FileExists("/");
      return true;
    }
  } catch (...) {
  }
  try {
    FCli->Close(true);
  } catch (...) {
  }
  try {
    ApplyHostOptions();
    if (!PrepareCredentials()) return false;
    FKbdUsedPassword = false;
    try {
      FCli->Open();
    } catch (const ECorvaneError& e) {
      // The agent's keys were refused and the password was never asked: ask it now, once.
      if (e.ErrorCode != SSH_ERR_NO_AUTH_METHODS || !FCli->Agent || !NeedsPassword()) throw;
      try {
        FCli->Close(true);
      } catch (...) {
      }
      if (!AskPassword()) throw;
      FKbdUsedPassword = false;
      FCli->Open();
    }
    RawLog(QStringLiteral("Connected to %1:%2").arg(QString::fromStdString(FCli->Address())).arg(FCli->Port()), kBlue);
    if (!AlreadyPlayed && !FDestroying && Host() && Host()->SoundLevel() == 2) {
      AlreadyPlayed = true;
      Host()->PlaySound(asOpenSite, 2);
    }
    const QString software = QString::fromStdString(FCli->ServerSoftwareName());
    if (!software.isEmpty()) RawLog(QStringLiteral("Server declares to be ") + software, kBlue);
    RawLog(QStringLiteral("Protocol version is SFTPv%1").arg(int(FCli->GetVersion())), kBlue);
    return true;
  } catch (const std::exception& e) {
    // A failed connection or login is never silent: the cause in words.
    if (!FDestroying)
      RawLog(QStringLiteral("Connection failed: %1").arg(SessionErrors::SftpWords(*FCli, e, true)), kMaroon);
    return false;
  } catch (...) {
    return false;
  }
}

// --- navigation -------------------------------------------------------------------------------

void TCliFrameSFTP::ChDir(const QString& dir) {
  if (InClientWait()) return;
  if (ChangeDir(dir)) SynchroStep(dir);
}

bool TCliFrameSFTP::ChangeDir(const QString& dir) {
  if (!EnsureOpen()) return false;
  QString target = dir.startsWith(u'/') ? dir : FCurDir + u'/' + dir;
  target.replace(QStringLiteral("///"), QStringLiteral("/"));
  target.replace(QStringLiteral("//"), QStringLiteral("/"));
  RawLog(QStringLiteral("Changing directory to ") + target, kGreen);
  TKvBytes handle;
  try {
    handle = FCli->OpenDirectory(target.toStdString());
  } catch (const std::exception& e) {
    RawLog(QStringLiteral("Unable to change directory: [") + SessionErrors::SftpWords(*FCli, e, false) + u']', kMaroon);
    return false;
  }
  try {
    FCli->CloseHandle(handle);
    FCurDir = QString::fromStdString(FCli->RequestAbsolutePath(target.toStdString()));
    RawLog(QStringLiteral("Current directory is ") + FCurDir, kBlue);
  } catch (...) {
    FCurDir = QStringLiteral(".");
  }
  RefreshCurDir();
  return true;
}

void TCliFrameSFTP::SynchroStep(const QString& dir) {
  TSessionHost* host = Host();
  if (!host || !host->SynchroChecked()) return;
  ILocalPane* local = host->CurLocFrame();
  if (!local) return;
  const QString localPath = JoinLocalPath(local->Path(), dir);
  const bool exists = QFileInfo(localPath).isDir();
  if (exists && QDir::cleanPath(localPath) != QDir::cleanPath(local->Path())) {
    local->InitDir(localPath);
    return;
  }
  if (dir == u"..") {
    host->StopSynchroBrowsing(
        QStringLiteral("Synchro browsing has been disabled: cannot move \"up\" when directory is already root."));
    return;
  }
  if (exists) return;
  const auto answer =
      QMessageBox::question(host->MainWidget(), QStringLiteral("Quillvane Transfer"),
                            QStringLiteral("The path \"%1\" does not exist on your local computer. Do you want "
                                           "Synchro-Browsing to create it for you?")
                                .arg(localPath),
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
  if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll) {
    TryCreateLocalSynchroPath(localPath);
  } else if (answer == QMessageBox::No) {
    host->StopSynchroBrowsing(
        QStringLiteral("Synchro browsing has been disabled: directory does not exist on the opposite side."));
  }
}

void TCliFrameSFTP::RefreshCurDir() {
  if (InClientWait()) {
    // A worker's finish step can arrive while the client waits: list once it is free.
    WhenFree([this] { RefreshCurDir(); });
    return;
  }
  const QSignalBlocker block(lbFiles);
  lbFiles->clear();
  if (!EnsureOpen()) return;
  try {
    FCurDir = QString::fromStdString(FCli->RequestAbsolutePath(FCurDir.toStdString()));
  } catch (...) {
    FCurDir = QStringLiteral(".");
  }
  RawLog(QStringLiteral("Listing directory %1").arg(FCurDir), kGreen);
  try {
    std::vector<TCvSftpFileInfo> listing;
    FCli->ListDirectory(FCurDir.toStdString(), &listing);
    lbFiles->setSortingEnabled(false);
    const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    const QLocale locale;
    for (const TCvSftpFileInfo& entry : listing) {
      const QString name = QString::fromStdString(entry.Name);
      if (name == u".") continue;
      auto* row = new QTreeWidgetItem(lbFiles);
      row->setText(0, name);
      if (entry.Attributes.Directory()) {
        row->setIcon(0, folderIcon);
        row->setText(2, QLatin1String(CliFrameTexts::kDirectoryType));
      } else {
        row->setIcon(0, FileIcon(name));
        row->setText(1, FormatSize(entry.Attributes.Size));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, TypeText(name));
      }
      if (entry.Attributes.MTimeInt64 != 0) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(entry.Attributes.MTimeInt64);
        row->setText(3, locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
                            locale.toString(when.time(), QLocale::LongFormat));
      }
    }
    lbFiles->setSortingEnabled(true);
    RawLog(QStringLiteral("Directory list acquired [%1 items]").arg(lbFiles->topLevelItemCount()), kBlue);
  } catch (const std::exception& e) {
    lbFiles->setSortingEnabled(true);
    RawLog(QStringLiteral("Failed to list directory %1").arg(FCurDir) + Because(*FCli, e), kMaroon);
  }
}

void TCliFrameSFTP::lbFilesDblClick() {
  MarkActive();
  QTreeWidgetItem* row = lbFiles->currentItem();
  if (!row || InClientWait()) return;
  if (IsDirectoryRow(row)) {
    if (EnsureOpen()) ChDir(row->text(0));
  } else if (Host() && Host()->CurLocFrame()) {
    if (EnsureOpen()) Download(Host()->CurLocFrame()->Path());
  }
}

// --- remote file operations -------------------------------------------------------------------

void TCliFrameSFTP::RenameTo(const QString& oldName, const QString& newName) {
  if (InClientWait() || !EnsureOpen()) return;
  RawLog(QStringLiteral("Renaming remote file %1 to %2").arg(oldName, newName), kGreen);
  try {
    FCli->RenameFile((IncludeTrailingSlash(FCurDir) + oldName).toStdString(),
                     (IncludeTrailingSlash(FCurDir) + newName).toStdString());
    RawLog(QStringLiteral("Remote file %1 renamed to %2").arg(oldName, newName), kBlue);
    RefreshCurDir();
  } catch (const std::exception& e) {
    RawLog(QStringLiteral("Failed to rename file %1 to %2").arg(oldName, newName) + Because(*FCli, e), kMaroon);
    // The row shows the old name again.
    for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = lbFiles->topLevelItem(i);
      if (row->text(0) == newName) {
        const QSignalBlocker block(lbFiles);
        row->setText(0, oldName);
        break;
      }
    }
  }
}

void TCliFrameSFTP::Rename() {
  QTreeWidgetItem* row = lbFiles->currentItem();
  if (!row || InClientWait()) return;
  const QString old = row->text(0);
  bool ok = false;
  const QString now = QInputDialog::getText(DialogParent(), QStringLiteral("Rename File"), old + QStringLiteral(" ->"),
                                            QLineEdit::Normal, old, &ok);
  if (!ok || now.isEmpty() || now == old) return;
  RenameTo(old, now);
}

void TCliFrameSFTP::InPlaceEdited(QTreeWidgetItem* item, int column) {
  if (!FInPlaceEdit || column != 0 || !item) return;
  FInPlaceEdit = false;
  {
    const QSignalBlocker block(lbFiles);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  }
  const QString now = item->text(0);
  if (now.isEmpty() || now == _OldName) {
    const QSignalBlocker block(lbFiles);
    item->setText(0, _OldName);
    return;
  }
  RenameTo(_OldName, now);
}

void TCliFrameSFTP::Delete() {
  if (InClientWait()) return;
  const QList<QTreeWidgetItem*> selected = lbFiles->selectedItems();
  if (selected.isEmpty()) return;
  const QString question =
      selected.size() == 1
          ? QStringLiteral("Object \"%1\" will be deleted. Confirm?").arg(selected.first()->text(0))
          : FormatThousands(selected.size()) + QStringLiteral(" selected objects will be deleted. Confirm?");
  if (QMessageBox::question(DialogParent(), QStringLiteral("Quillvane Transfer"), question,
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  if (!EnsureOpen()) return;
  // Names first: the walk lists nothing, but the client's waits let the window run.
  QStringList files, order;
  QSet<QString> folders;
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lbFiles->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QString name = row->text(0);
    if (name == u"." || name == u"..") continue;
    order << name;
    if (IsDirectoryRow(row)) folders.insert(name);
  }
  const QString base = IncludeTrailingSlash(FCurDir);
  for (const QString& name : order) {
    RawLog(QStringLiteral("Deleting remote object(s) %1").arg(name), kGreen);
    try {
      if (folders.contains(name)) FCli->RemoveDirectory((base + name).toStdString(), true);
      else FCli->RemoveFile((base + name).toStdString());
      RawLog(QStringLiteral("Remote object(s) %1 deleted").arg(name), kBlue);
    } catch (const std::exception& e) {
      RawLog(QStringLiteral("Failed to delete object(s)") + Because(*FCli, e), kMaroon);
      break;
    }
  }
  RefreshCurDir();
}

void TCliFrameSFTP::MakeDir(const QString& dir) {
  if (InClientWait() || !EnsureOpen()) return;
  const QString path = IncludeTrailingSlash(FCurDir) + dir;
  try {
    if (FCli->FileExists(path.toStdString())) return;
    RawLog(QStringLiteral("Creating remote directory %1").arg(dir), kGreen);
    FCli->MakeDirectory(path.toStdString());
    RawLog(QStringLiteral("Remote directory %1 created").arg(dir), kBlue);
    RefreshCurDir();
  } catch (const std::exception& e) {
    RawLog(QStringLiteral("Failed to create directory %1").arg(dir) + Because(*FCli, e), kMaroon);
  }
}

// --- transfers --------------------------------------------------------------------------------

namespace {

TTransferSteps SftpSteps(TCliFrameSFTP* tab) {
  QPointer<TCliFrameSFTP> guard(tab);
  TTransferSteps steps;
  steps.List = [guard](const QString& folder, const QString& mask) {
    if (!guard) throw std::runtime_error("the session tab was closed");
    // The tab's own ChDir: it logs, shows the folder and runs the synchro step.
    guard->ChDir(folder);
    if (!guard) throw std::runtime_error("the session tab was closed");
    if (guard->SubdirEnumAborted) return std::vector<TTransferEntry>{};
    if (QDir::cleanPath(guard->FCurDir) != QDir::cleanPath(folder))
      throw std::runtime_error(("Unable to change directory to " + folder).toStdString());
    std::vector<TCvSftpFileInfo> listing;
    guard->Cli().ListDirectory(folder.toStdString(), &listing, mask.toStdString(), false, true, true);
    std::vector<TTransferEntry> out;
    for (const TCvSftpFileInfo& e : listing) {
      const QString name = QString::fromStdString(e.Name);
      if (name == u"." || name == u"..") continue;
      out.push_back({name, e.Attributes.Directory()});
    }
    return out;
  };
  steps.ReturnToBase = [guard](const QString& base) {
    if (!guard) return;
    // STOP ended the client's wait; a new wait may run now.
    const bool stopped = guard->SubdirEnumAborted;
    guard->SubdirEnumAborted = false;
    guard->ChDir(base);
    guard->SubdirEnumAborted = stopped;
  };
  return steps;
}

}  // namespace

TTransferBatch* TCliFrameSFTP::TransferBatch() {
  if (InClientWait()) return nullptr;
  return TTransferBatch::Of(this, [this] { return SftpSteps(this); });
}

// --- edit remote file -------------------------------------------------------------------------

bool TCliFrameSFTP::CheckOut(const QString& fileName, QString& tempFile) {
  if (lbFiles->selectedItems().size() != 1 || InClientWait()) return false;
  Q_UNUSED(fileName);
  // The remote path is fixed here, from the row and the folder shown now.
  const QString name = lbFiles->selectedItems().first()->text(0);
  return FEdits->CheckOut(name, IncludeTrailingSlash(FCurDir) + name, tempFile);
}

void TCliFrameSFTP::CheckIn(const QString& tempFile, const QString& fileName) { FEdits->CheckIn(tempFile, fileName); }

// --- keyboard and menu ------------------------------------------------------------------------

bool TCliFrameSFTP::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbFiles) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F2) {
        if (QTreeWidgetItem* row = lbFiles->currentItem()) {
          _OldName = row->text(0);
          {
            const QSignalBlocker block(lbFiles);
            row->setFlags(row->flags() | Qt::ItemIsEditable);
          }
          FInPlaceEdit = true;
          lbFiles->editItem(row, 0);
        }
        return true;
      }
      if (key->key() == Qt::Key_F5) {
        if (!InClientWait()) RefreshCurDir();
        return true;
      }
    } else if (event->type() == QEvent::KeyRelease) {
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        Delete();
        return true;
      }
    }
  }
  return TCliFrame::eventFilter(watched, event);
}

void TCliFrameSFTP::ShowPopup(const QPoint& pos) {
  MarkActive();
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("lbFilesPopup"));
  QAction* upload = menu.addAction(QStringLiteral("Upload"));
  QAction* rename = menu.addAction(QStringLiteral("Rename"));
  QAction* del = menu.addAction(QStringLiteral("Delete"));
  menu.addSeparator();
  QAction* mkdir = menu.addAction(QStringLiteral("Create Directory"));
  ILocalPane* local = Host() ? Host()->CurLocFrame() : nullptr;
  upload->setEnabled(local && !local->SelectedNames().isEmpty());
  QAction* chosen = menu.exec(lbFiles->viewport()->mapToGlobal(pos));
  if (chosen == upload && local) {
    QStringList paths;
    for (const QString& n : local->SelectedNames()) paths << QDir(local->Path()).filePath(n);
    QString text;
    for (const QString& p : paths) {
      QString q = p;
      const bool quote = q.contains(u',') || q.contains(u'"') || q.contains(u' ');
      q.replace(u'"', QStringLiteral("\"\""));
      text += (text.isEmpty() ? QString() : QStringLiteral(",")) + (quote ? u'"' + q + u'"' : q);
    }
    Upload(text);
  } else if (chosen == rename) {
    Rename();
  } else if (chosen == del) {
    Delete();
  } else if (chosen == mkdir) {
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Create Directory"), QStringLiteral("Name of the new directory:"),
                              QLineEdit::Normal, QString(), &ok);
    if (ok && !name.trimmed().isEmpty()) MakeDir(name.trimmed());
  }
}
