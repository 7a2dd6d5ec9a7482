#include "sessions/UClientFrameSFTP.h"

#include "common/UFuncs.h"
#include "profiles/UProfiles.h"
#include "remote/RemoteApply.h"
#include "remote/RemoteProtocols.h"
#include "remote/profile/RemoteProfile.h"
#include "sessions/UEditRemote.h"
#include "sessions/USessionCalls.h"
#include "sessions/USessionErrors.h"
#include "sessions/USessionHost.h"
#include "sessions/USessionPrompts.h"
#include "sessions/USftpTabSetup.h"
#include "sessions/UTransferBatch.h"
#include "sessions/UTrustStore.h"
#include "sessions/UValidateKey.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <exception>

namespace {

const QColor kGreen(0x00, 0x80, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kMaroon(0x80, 0x00, 0x00);

// The cause after a failure line, in the form of "Unable to change directory: [...]", so the user
// reads why and not only what failed.
QString Because(const TCvSimpleSFTPClient& cli, const std::exception& e) {
  // A removal lists each file that failed on a line of its own; the log has one line per event.
  QString words = SessionErrors::SftpWords(cli, e, false);
  words.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ');
  return QStringLiteral(": [") + words + u']';
}

QString Qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TCliFrameSFTP::TCliFrameSFTP(TSessionHost* host, QWidget* parent)
    : TSessionTab(host, skSFTP, TSessionPolicy{false, false}, parent), FCli(std::make_unique<TCvSimpleSFTPClient>()) {
  setObjectName(QStringLiteral("TCliFrameSFTP"));
  SftpTab::ApplyFixedSettings(*FCli);
  FCli->TrustedKeys = &TKS;
  BindClient();
  // STOP also cuts a wait on a link gone silent, which the flag alone would leave to the
  // client's time-out; the cut connection is made anew by the next call.
  Calls()->OnStop = [this] { FCli->Interrupt(); };

  lbFiles->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Last Modified")});
  lbFiles->setTextElideMode(Qt::ElideRight);
  lbFiles->setSortingEnabled(true);
  lbFiles->sortByColumn(2, Qt::AscendingOrder);
  lbFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(lbFiles, &QTreeWidget::itemChanged, this, &TCliFrameSFTP::InPlaceEdited);

  TEditRemoteIo io;
  io.EnsureOpen = [this] { return EnsureOpen(); };
  io.Download = [this](const QString& remote, const QString& local) {
    Call([&] { FCli->DownloadFile(remote.toStdString(), local.toStdString()); });
  };
  io.Upload = [this](const QString& local, const QString& remote) {
    Call([&] { FCli->UploadFile(local.toStdString(), remote.toStdString()); });
  };
  io.Log = [this](const QString& line, const QColor& color) { RawLog(line, color); };
  io.Busy = [this] { return !Ready(); };
  io.LogSteps = true;
  FEdits = new TEditRemote(std::move(io), this);
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(1, FEdits->CreateBar(this));
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TCliFrameSFTP::EndEditsBeforeQuit);
}

TCliFrameSFTP::~TCliFrameSFTP() {
  // The main window may be going away around us: no call to the host from here on.
  FDestroying = true;
  // The edits' last uploads need the connection, so they end first.
  if (FEdits) TEditRemote::WarnKept(nullptr, FEdits->EndAll());
  // Shutdown order: a running call is told to stop and waited for; then the client is closed
  // here, on the UI thread, with no call left that could use it.
  StopClientCall();
  Calls()->Shutdown();
  try {
    if (FCli->Active()) FCli->Close(true);
  } catch (...) {
  }
  FCli->MessageLoop = nullptr;
  FCli->Agent = nullptr;
  FCli->KeyStorage = nullptr;
}

void TCliFrameSFTP::EndEditsBeforeQuit() {
  // The program ends: the edits' last uploads, and the user sees what could not be uploaded
  // before the window goes.
  if (!FEdits) return;
  const QStringList kept = FEdits->EndAll();
  if (!kept.isEmpty()) TEditRemote::WarnKept(DialogParent(), kept, true);
}

// The client's events arrive on the call thread: log lines are posted to the UI thread in order,
// questions wait for the user there.
void TCliFrameSFTP::BindClient() {
  TCvSimpleSFTPClient& c = *FCli;
  auto log = [this](const QString& line, const QColor& color) {
    Calls()->Post([this, line, color] { RawLog(line, color); });
  };
  // The client's wait reads the running call's STOP flag; it never runs the window's events.
  c.MessageLoop = [this] { return !Calls()->StopRequested(); };
  c.OnAuthenticationStart = [log](std::uint32_t supported) {
    log(QStringLiteral("Server supports %1 auth(s)").arg(SftpTab::AuthNames(supported)), kBlue);
  };
  c.OnAuthenticationAttempt = [log](std::uint32_t type, const std::string&) {
    const QString name = SftpTab::AuthName(type);
    if (!name.isEmpty()) log(QStringLiteral("Attempting %1 auth...").arg(name), kGreen);
  };
  c.OnAuthenticationFailed = [log](std::uint32_t type) {
    const QString name = SftpTab::AuthName(type);
    if (!name.isEmpty()) log(QStringLiteral("Could not authenticate via %1").arg(name), kBlue);
  };
  c.OnAuthenticationSuccess = [log] { log(QStringLiteral("Successfully authenticated"), kBlue); };
  c.OnBanner = [log](const std::string& text, const std::string&) {
    // Each byte as the character of the same code.
    log(QString::fromLatin1(text.data(), qsizetype(text.size())), kBlue);
  };
  c.OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) {
    validate = false;
    const QString address = Qs(FCli->Address()), software = Qs(FCli->ServerSoftwareName());
    const int port = FCli->Port();
    bool accepted = false;
    std::exception_ptr error;
    const bool asked = Calls()->Invoke([&] {
      try {
        CliKeyValidate(TKS, address, port, software, key, accepted, DialogParent(), KeysFolder);
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (!asked) return;  // the tab is going away: refuse
    if (error) std::rethrow_exception(error);
    validate = accepted;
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
      texts << Qs(prompts[i]);
      shown << (i < echo.size() && echo[i]);
    }
    const QString who = Qs(FCli->Username + "@" + FCli->Address());
    QStringList answers;
    bool answered = false;
    Calls()->Invoke([&] {
      answered = TSftpPromptDlg::Ask(DialogParent(), QStringLiteral("Server login"),
                                     QStringLiteral("The server %1 asks:").arg(who), texts, shown, answers);
    });
    if (!answered) {
      // Empty answers make the server refuse this method.
      responses.assign(prompts.size(), std::string());
      return;
    }
    responses.clear();
    for (const QString& a : answers) responses.push_back(a.toStdString());
  };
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
  FSettings = qvremote::TRemoteSettings{};
  FSettings.Protocol = qvremote::rpSFTP;
  FSettings.Host = host.trimmed().toStdString();
  if (!qvremote::ResolvePort(FSettings.Protocol, port, FSettings.Port)) FSettings.Port = port;
  FSettings.User = user.toStdString();
  FSettings.Password = pass.toStdString();
  FPendingKey.clear();
  ApplyHostOptions();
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
  // The profile's values, bounded once (an absent buffer size keeps the client's packet size, a
  // huge speed limit is the largest the socket takes, never a wrapped product).
  std::string why;
  if (!qvremote::SettingsFromProfile(profile, FSettings, why)) {
    RawLog(QStringLiteral("Connection failed: the profile %1").arg(QString::fromStdString(why)), kMaroon);
    return;
  }
  // The private key: public-key authentication only with a key that loaded.
  FPendingKey.clear();
  if (SftpTab::AddPrivateKey(QString::fromStdString(FSettings.PrivateKeyFile),
                             QString::fromStdString(FSettings.PrivateKeyPassword),
                             FSettings) == SftpTab::TKeyLoad::NeedsPass)
    FPendingKey = QString::fromStdString(FSettings.PrivateKeyFile);  // asked for when the tab connects
  ApplyHostOptions();
  FAskPassword = FSettings.Password.empty();
  ChDir(profile.Root().isEmpty() ? QStringLiteral("/") : profile.Root());
}

void TCliFrameSFTP::ApplyHostOptions() {
  TSessionHost* host = FDestroying ? nullptr : Host();
  SftpTab::ApplyConnectionOptions(FSettings, host && host->UseSshAgent(),
                                  host ? host->SftpTransfers() : TKvSftpTransferTuning::sttFast);
  qvremote::ApplySftpSettings(FSettings, *FCli);
}

bool TCliFrameSFTP::AskPassword() {
  const QString who = QString::fromStdString(FCli->Username + "@" + FCli->Address());
  QStringList answers;
  bool ok;
  ok = TSftpPromptDlg::Ask(DialogParent(), QStringLiteral("Password"), QStringLiteral("Password for %1").arg(who),
                           {QStringLiteral("Password:")}, {false}, answers);
  if (!ok) return false;
  FSettings.Password = answers.value(0).toStdString();
  FCli->Password = FSettings.Password;
  FAskPassword = false;
  return true;
}

bool TCliFrameSFTP::PrepareCredentials() {
  QWidget* parent = DialogParent();
  while (!FPendingKey.isEmpty()) {
    QStringList answers;
    bool ok;
    ok = TSftpPromptDlg::Ask(
        parent, QStringLiteral("Private key"),
        QStringLiteral("The private key %1 is protected by a pass phrase.").arg(QDir::toNativeSeparators(FPendingKey)),
        {QStringLiteral("Pass phrase:")}, {false}, answers);
    if (!ok) {
      // Without the pass phrase the tab logs in by the other methods.
      RawLog(QStringLiteral("Private key not used: no pass phrase given"), kMaroon);
      FPendingKey.clear();
      break;
    }
    const SftpTab::TKeyLoad r = SftpTab::AddPrivateKey(FPendingKey, answers.value(0), FSettings);
    if (r == SftpTab::TKeyLoad::Loaded) {
      qvremote::ApplySftpSettings(FSettings, *FCli);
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
  return FAskPassword && FCli->Password.empty() && !(FSettings.Keys && FSettings.Keys->Count() > 0) &&
         (FCli->AuthenticationTypes & (SftpTab::kAuthPassword | SftpTab::kAuthKeyboard));
}

// --- connection -------------------------------------------------------------------------------

bool TCliFrameSFTP::EnsureOpen() {
  if (!Ready()) return false;  // the client is in a call already, or the tab is closing
  bool alive = false;
  // A request given up by STOP may still be answered: its answer would be taken for the next
  // one's. The connection is made anew instead.
  const bool renew = FStoppedSinceOpen;
  FStoppedSinceOpen = false;
  try {
    Call([&] {
      if (FCli->Active() && !renew) {
        FCli->FileExists("/");
        alive = true;
      }
    });
  } catch (...) {
  }
  if (alive) return true;
  try {
    Call([&] { FCli->Close(true); });
  } catch (...) {
  }
  try {
    ApplyHostOptions();
    if (!PrepareCredentials()) return false;
    FKbdUsedPassword = false;
    try {
      Call([&] { FCli->Open(); });
    } catch (const ECorvaneError& e) {
      // The agent's keys were refused and the password was never asked: ask it now, once.
      if (e.ErrorCode != SSH_ERR_NO_AUTH_METHODS || !FCli->Agent || !NeedsPassword() || Closing()) throw;
      try {
        Call([&] { FCli->Close(true); });
      } catch (...) {
      }
      if (!AskPassword()) throw;
      FKbdUsedPassword = false;
      Call([&] { FCli->Open(); });
    }
    RawLog(QStringLiteral("Connected to %1:%2").arg(Qs(FCli->Address())).arg(FCli->Port()), kBlue);
    if (!AlreadyPlayed && !FDestroying && Host() && Host()->SoundLevel() == 2) {
      AlreadyPlayed = true;
      Host()->PlaySound(asOpenSite, 2);
    }
    const QString software = Qs(FCli->ServerSoftwareName());
    if (!software.isEmpty()) RawLog(QStringLiteral("Server declares to be ") + software, kBlue);
    RawLog(QStringLiteral("Protocol version is SFTPv%1").arg(int(FCli->GetVersion())), kBlue);
    return true;
  } catch (const std::exception& e) {
    // A failed connection or login is never silent: the cause in words.
    if (!FDestroying && !Closing())
      RawLog(QStringLiteral("Connection failed: %1").arg(SessionErrors::SftpWords(*FCli, e, true)), kMaroon);
    return false;
  } catch (...) {
    return false;
  }
}

// --- navigation -------------------------------------------------------------------------------

void TCliFrameSFTP::ChDir(const QString& dir) {
  if (!ReadyFor(QStringLiteral("the change of folder"))) return;
  if (ChangeDir(dir)) SynchroStep(dir);
}

bool TCliFrameSFTP::ChangeDir(const QString& dir) {
  if (!EnsureOpen()) return false;
  QString target = dir.startsWith(u'/') ? dir : FCurDir + u'/' + dir;
  target.replace(QStringLiteral("///"), QStringLiteral("/"));
  target.replace(QStringLiteral("//"), QStringLiteral("/"));
  RawLog(QStringLiteral("Changing directory to ") + target, kGreen);
  const std::string path = target.toStdString();
  TKvBytes handle;
  try {
    Call([&] { handle = FCli->OpenDirectory(path); });
  } catch (const std::exception& e) {
    if (!Closing())
      RawLog(QStringLiteral("Unable to change directory: [") + SessionErrors::SftpWords(*FCli, e, false) + u']',
             kMaroon);
    return false;
  }
  std::string canonical;
  try {
    Call([&] {
      FCli->CloseHandle(handle);
      canonical = FCli->RequestAbsolutePath(path);
    });
    FCurDir = Qs(canonical);
    RawLog(QStringLiteral("Current directory is ") + FCurDir, kBlue);
  } catch (...) {
    FCurDir = QStringLiteral(".");
  }
  ListCurDir();
  return true;
}

void TCliFrameSFTP::RefreshCurDir() {
  if (Closing()) return;
  if (Busy()) {
    // A worker's finish step can arrive while a call runs: list once the tab is free.
    QPointer<TCliFrameSFTP> self(this);
    QTimer::singleShot(50, this, [self] {
      if (self) self->RefreshCurDir();
    });
    return;
  }
  ListCurDir();
}

void TCliFrameSFTP::ListCurDir() {
  ShowListing({}, false);
  if (!EnsureOpen()) return;
  std::string canonical;
  try {
    const std::string dir = FCurDir.toStdString();
    Call([&] { canonical = FCli->RequestAbsolutePath(dir); });
    FCurDir = Qs(canonical);
  } catch (...) {
    FCurDir = QStringLiteral(".");
  }
  RawLog(QStringLiteral("Listing directory %1").arg(FCurDir), kGreen);
  try {
    std::vector<TCvSftpFileInfo> listing;
    const std::string dir = FCurDir.toStdString();
    Call([&] { FCli->ListDirectory(dir, &listing); });
    std::vector<TRemoteEntry> entries;
    entries.reserve(listing.size());
    for (const TCvSftpFileInfo& e : listing) {
      // The server's ".." stays: it is the way up.
      if (e.Name == ".") continue;
      TRemoteEntry entry;
      entry.Name = Qs(e.Name);
      entry.Kind = e.Attributes.Directory() ? TRemoteKind::Folder : TRemoteKind::File;
      entry.Size = e.Attributes.Size;
      if (e.Attributes.MTimeInt64 != 0) entry.Time = QDateTime::fromSecsSinceEpoch(e.Attributes.MTimeInt64);
      entries.push_back(std::move(entry));
    }
    ShowListing(std::move(entries), false);
    RawLog(QStringLiteral("Directory list acquired [%1 items]").arg(lbFiles->topLevelItemCount()), kBlue);
  } catch (const std::exception& e) {
    if (!Closing()) RawLog(QStringLiteral("Failed to list directory %1").arg(FCurDir) + Because(*FCli, e), kMaroon);
  }
}

// --- remote file operations -------------------------------------------------------------------

void TCliFrameSFTP::RenameTo(const QString& oldName, const QString& newName) {
  if (!ReadyFor(QStringLiteral("the rename")) || !EnsureOpen()) return;
  RawLog(QStringLiteral("Renaming remote file %1 to %2").arg(oldName, newName), kGreen);
  try {
    const std::string from = RemotePath(oldName).toStdString(), to = RemotePath(newName).toStdString();
    Call([&] { FCli->RenameFile(from, to); });
    RawLog(QStringLiteral("Remote file %1 renamed to %2").arg(oldName, newName), kBlue);
    ListCurDir();
  } catch (const std::exception& e) {
    if (Closing()) return;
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
  if (!row || !ReadyFor(QStringLiteral("the rename"))) return;
  const QString old = row->text(0);
  QString now = old;
  if (!TSessionPrompts::Input ||
      !TSessionPrompts::Input(DialogParent(), QStringLiteral("Rename File"), old + QStringLiteral(" ->"), now))
    return;
  if (now.isEmpty() || now == old) return;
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
  if (!ReadyFor(QStringLiteral("the delete"))) return;
  const QList<QTreeWidgetItem*> selected = lbFiles->selectedItems();
  if (selected.isEmpty()) return;
  const QString question =
      selected.size() == 1
          ? QStringLiteral("Object \"%1\" will be deleted. Confirm?").arg(selected.first()->text(0))
          : FormatThousands(selected.size()) + QStringLiteral(" selected objects will be deleted. Confirm?");
  if (!TSessionPrompts::Confirm || !TSessionPrompts::Confirm(DialogParent(), question)) return;
  if (!ReadyFor(QStringLiteral("the delete")) || !EnsureOpen()) return;
  // Rows top to bottom, taken before the first call.
  struct TTarget {
    QString Name;
    bool Folder;
  };
  QList<TTarget> targets;
  for (int i = 0; i < lbFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lbFiles->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QString name = row->text(0);
    if (name == u"." || name == u"..") continue;
    targets.push_back({name, IsDirectoryRow(row)});
  }
  for (const TTarget& t : targets) {
    RawLog(QStringLiteral("Deleting remote object(s) %1").arg(t.Name), kGreen);
    try {
      const std::string path = RemotePath(t.Name).toStdString();
      Call([&] {
        if (t.Folder) FCli->RemoveDirectory(path, true);
        else FCli->RemoveFile(path);
      });
      RawLog(QStringLiteral("Remote object(s) %1 deleted").arg(t.Name), kBlue);
    } catch (const std::exception& e) {
      if (Closing()) return;
      RawLog(QStringLiteral("Failed to delete object(s)") + Because(*FCli, e), kMaroon);
      break;
    }
  }
  ListCurDir();
}

void TCliFrameSFTP::MakeDir(const QString& dir) {
  if (dir.isEmpty() || !ReadyFor(QStringLiteral("the creation of a folder")) || !EnsureOpen()) return;
  const std::string path = RemotePath(dir).toStdString();
  try {
    bool exists = false;
    Call([&] { exists = FCli->FileExists(path); });
    if (exists) return;
    RawLog(QStringLiteral("Creating remote directory %1").arg(dir), kGreen);
    Call([&] { FCli->MakeDirectory(path); });
    RawLog(QStringLiteral("Remote directory %1 created").arg(dir), kBlue);
    ListCurDir();
  } catch (const std::exception& e) {
    if (!Closing()) RawLog(QStringLiteral("Failed to create directory %1").arg(dir) + Because(*FCli, e), kMaroon);
  }
}

// --- transfers --------------------------------------------------------------------------------

TTransferSteps TCliFrameSFTP::MakeSteps() {
  TTransferSteps steps;
  steps.List = [this](const QString& folder, const QString& mask) {
    BeginEnumerationStep();
    // STOP, or a closed tab, ends the command: nothing of it is queued, no error is shown.
    auto stopped = [this] {
      if (!SubdirEnumAborted && !Closing()) return false;
      SubdirEnumAborted = true;
      return true;
    };
    if (stopped()) return std::vector<TTransferEntry>{};
    // The tab's own change of folder: it logs, shows the folder and runs the synchro step.
    if (ChangeDir(folder)) SynchroStep(folder);
    if (stopped()) return std::vector<TTransferEntry>{};
    if (QDir::cleanPath(FCurDir) != QDir::cleanPath(folder))
      throw std::runtime_error(("Unable to change directory to " + folder).toStdString());
    std::vector<TCvSftpFileInfo> listing;
    try {
      const std::string dir = folder.toStdString(), pattern = mask.toStdString();
      Call([&] { FCli->ListDirectory(dir, &listing, pattern, false, true, true); });
    } catch (...) {
      if (stopped()) return std::vector<TTransferEntry>{};
      throw;
    }
    std::vector<TTransferEntry> out;
    for (const TCvSftpFileInfo& e : listing) {
      const QString name = Qs(e.Name);
      if (name == u"." || name == u"..") continue;
      out.push_back({name, e.Attributes.Directory()});
    }
    return out;
  };
  steps.ReturnToBase = [this](const QString& base) {
    EndEnumerationStep();
    // The STOP of the enumeration ended with its call: the way back runs.
    if (Ready() && ChangeDir(base)) SynchroStep(base);
  };
  return steps;
}

// --- edit remote file -------------------------------------------------------------------------

bool TCliFrameSFTP::CheckOut(const QString& fileName, QString& tempFile) {
  Q_UNUSED(fileName);
  if (lbFiles->selectedItems().size() != 1 || !ReadyFor(QStringLiteral("Edit Remote File"))) return false;
  // The remote path is fixed here, from the row and the folder shown now.
  const QString name = lbFiles->selectedItems().first()->text(0);
  return FEdits->CheckOut(name, RemotePath(name), tempFile);
}

void TCliFrameSFTP::CheckIn(const QString& tempFile, const QString& fileName) { FEdits->CheckIn(tempFile, fileName); }

// --- keyboard ---------------------------------------------------------------------------------

bool TCliFrameSFTP::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbFiles) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F2) {
        if (QTreeWidgetItem* row = lbFiles->currentItem(); row && ReadyFor(QStringLiteral("the rename"))) {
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
        if (ReadyFor(QStringLiteral("the refresh"))) RefreshCurDir();
        return true;
      }
    } else if (event->type() == QEvent::KeyRelease) {
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        Delete();
        return true;
      }
    }
  }
  return TSessionTab::eventFilter(watched, event);
}
