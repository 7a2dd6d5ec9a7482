#include "sessions/UEditRemote.h"

#include "common/UFuncs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <exception>

namespace {

const QColor kGreen(0x00, 0x80, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kMaroon(0x80, 0x00, 0x00);

// SHA-256 of the file's content; empty when it cannot be read (missing, mid-rename).
QByteArray ContentHash(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!h.addData(&f)) return {};
  return h.result();
}

bool SafeLocalName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

}  // namespace

struct TEditRemote::TEdit {
  QString Temp;                           // the working file
  QString Folder;                         // its private working folder
  QString Remote;                         // where it came from and goes back to
  QString Name;                           // name for the log lines
  QByteArray Uploaded;                    // content hash of the server's copy as we last wrote or read it
  bool Failed = false;                    // the last upload failed: the next sync uploads in any case
  int Uploads = 0;                        // completed uploads
  QFileSystemWatcher* Watcher = nullptr;  // the file and its folder
  QTimer* Settle = nullptr;               // quiet time after a change
};

TEditRemote::TEditRemote(TEditRemoteIo io, QObject* parent) : QObject(parent), FIo(std::move(io)) {}

TEditRemote::~TEditRemote() {
  // The tab's connection may already be gone here: no transfer. What is still open stays on disk
  // (the tab ends its edits with EndAll while it can still upload).
  FEnding = true;
  FEdits.clear();
}

TEditRemote::TEdit* TEditRemote::Find(const QString& tempFile) const {
  for (const auto& e : FEdits)
    if (e->Temp == tempFile) return e.get();
  return nullptr;
}

void TEditRemote::LogLine(const QString& line, const QColor& color) const {
  if (FIo.Log) FIo.Log(line, color);
}

bool TEditRemote::CheckOut(const QString& fileName, const QString& remotePath, QString& tempFile) {
  for (const auto& e : FEdits) {
    if (e->Remote == remotePath && QFileInfo::exists(e->Temp)) {
      // Already open: a second download would start a second working copy that the first
      // one's saves then overwrite on the server.
      tempFile = e->Temp;
      return true;
    }
  }
  if (!FIo.EnsureOpen || !FIo.EnsureOpen()) return false;
  if (FIo.LogSteps) LogLine(QStringLiteral("Checking out file \"%1\"").arg(fileName), kGreen);
  QString folder;
  try {
    if (!SafeLocalName(fileName)) throw std::runtime_error("unsafe name");
    folder = NewCheckoutFolder();
    if (folder.isEmpty()) throw std::runtime_error("no working folder");
    const QString local = folder + u'/' + fileName;
    FIo.Download(remotePath, local);
    if (!QFileInfo(local).isFile()) throw std::runtime_error("nothing downloaded");
    auto e = std::make_unique<TEdit>();
    e->Temp = local;
    e->Folder = folder;
    e->Remote = remotePath;
    e->Name = fileName;
    e->Uploaded = ContentHash(local);
    Watch(*e);
    FEdits.push_back(std::move(e));
    tempFile = local;
  } catch (...) {
    if (!folder.isEmpty()) DeletePathSilently(folder);  // only what the failed download left
    LogLine(QStringLiteral("Error: could not check out file \"%1\"").arg(fileName), kMaroon);
    return false;
  }
  if (FIo.LogSteps) LogLine(QStringLiteral("File \"%1\" successfully checked out").arg(fileName), kBlue);
  RebuildBar();
  emit EditsChanged();
  return true;
}

void TEditRemote::Watch(TEdit& e) {
  e.Watcher = new QFileSystemWatcher(this);
  e.Settle = new QTimer(this);
  e.Settle->setSingleShot(true);
  e.Settle->setInterval(kSettleMs);
  const QString temp = e.Temp;
  connect(e.Settle, &QTimer::timeout, this, [this, temp] { Settled(temp); });
  auto changed = [this, temp] {
    if (TEdit* x = Find(temp)) Changed(*x);
  };
  connect(e.Watcher, &QFileSystemWatcher::fileChanged, this, changed);
  connect(e.Watcher, &QFileSystemWatcher::directoryChanged, this, changed);
  e.Watcher->addPath(e.Folder);
  e.Watcher->addPath(e.Temp);
}

void TEditRemote::Changed(TEdit& e) {
  if (FEnding) return;
  // A file replaced by a rename is a new file: the old watch went with the old one.
  if (!e.Watcher->files().contains(e.Temp) && QFileInfo::exists(e.Temp)) e.Watcher->addPath(e.Temp);
  e.Settle->start();
}

void TEditRemote::Settled(const QString& tempFile) {
  TEdit* e = Find(tempFile);
  if (!e || FEnding) return;
  if (!e->Watcher->files().contains(e->Temp) && QFileInfo::exists(e->Temp)) e->Watcher->addPath(e->Temp);
  if (FIo.Busy && FIo.Busy()) {
    e->Settle->start();  // the connection is in use; try again when it is free
    return;
  }
  SyncFile(*e, false);
}

bool TEditRemote::SyncFile(TEdit& e, bool force) {
  const QByteArray now = ContentHash(e.Temp);
  if (now.isEmpty()) return !force && !e.Failed;  // not there right now (an editor's rename)
  if (!force && !e.Failed && now == e.Uploaded) return true;
  // Bound to the edit's own file: the edit may end (and its record go) during the calls below,
  // whose message loop runs events.
  const QString temp = e.Temp, name = e.Name, remote = e.Remote;
  if (!FIo.EnsureOpen || !FIo.EnsureOpen()) {
    if (TEdit* x = Find(temp)) x->Failed = true;
    LogLine(QStringLiteral("Unexpected error: file \"%1\" was NOT checked in after edit").arg(name), kMaroon);
    return false;
  }
  if (FIo.LogSteps) LogLine(QStringLiteral("Checking in file \"%1\"").arg(name), kGreen);
  try {
    FIo.Upload(temp, remote);
  } catch (...) {
    if (TEdit* x = Find(temp)) x->Failed = true;
    LogLine(QStringLiteral("Unexpected error: file \"%1\" was NOT checked in after edit").arg(name), kMaroon);
    LogLine(QStringLiteral("The edited file is kept in %1").arg(QFileInfo(temp).path()), kMaroon);
    return false;
  }
  if (FIo.LogSteps) LogLine(QStringLiteral("File \"%1\" successfully checked in").arg(name), kBlue);
  if (TEdit* x = Find(temp)) {
    x->Uploaded = now;
    x->Failed = false;
    ++x->Uploads;
  }
  emit Uploaded(temp);
  return true;
}

void TEditRemote::CheckIn(const QString& tempFile, const QString& fileName) {
  Q_UNUSED(fileName);
  TEdit* e = Find(tempFile);
  if (!e) return;
  if (FIo.Busy && FIo.Busy()) {
    e->Settle->start();
    return;
  }
  SyncFile(*e, false);
}

bool TEditRemote::EndEdit(const QString& tempFile) {
  TEdit* e = Find(tempFile);
  if (!e) return true;
  e->Settle->stop();
  if (!QFileInfo::exists(e->Temp)) {
    LogLine(QStringLiteral("Unexpected error: file \"%1\" was NOT checked in after edit").arg(e->Name), kMaroon);
    LogLine(QStringLiteral("The working folder %1 is kept").arg(e->Folder), kMaroon);
    return false;
  }
  if (!SyncFile(*e, false)) return false;
  e = Find(tempFile);
  if (!e) return true;
  // Stop watching before removing, or the removal itself is taken for a save.
  delete e->Watcher;
  e->Watcher = nullptr;
  delete e->Settle;
  e->Settle = nullptr;
  const QString folder = e->Folder;
  for (auto it = FEdits.begin(); it != FEdits.end(); ++it) {
    if ((*it)->Temp == tempFile) {
      FEdits.erase(it);
      break;
    }
  }
  if (!DeletePathSilently(folder))
    LogLine(QStringLiteral("Could not remove the working folder %1").arg(folder), kMaroon);
  RebuildBar();
  emit EditsChanged();
  return true;
}

QStringList TEditRemote::EndAll() {
  QStringList kept;
  const QStringList open = OpenEdits();
  for (const QString& temp : open) {
    if (!EndEdit(temp)) kept << temp;
  }
  // What could not be checked in stays on disk; the edit itself ends with the tab.
  FEnding = true;
  for (auto& e : FEdits) {
    delete e->Watcher;
    e->Watcher = nullptr;
    delete e->Settle;
    e->Settle = nullptr;
  }
  FEdits.clear();
  FEnding = false;
  RebuildBar();
  return kept;
}

void TEditRemote::EndWhenFree(const QString& tempFile) {
  QTimer::singleShot(FIo.Busy && FIo.Busy() ? kSettleMs : 0, this, [this, tempFile] {
    if (FIo.Busy && FIo.Busy()) EndWhenFree(tempFile);
    else EndEdit(tempFile);
  });
}

void TEditRemote::WarnKept(QWidget* parent, const QStringList& kept, bool wait) {
  if (kept.isEmpty()) return;
  QStringList lines;
  for (const QString& f : kept) lines << QDir::toNativeSeparators(f);
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillvane Transfer"),
                              QStringLiteral("These edited files could not be uploaded when their session "
                                             "closed. They are kept here:\n\n") +
                                  lines.join(u'\n'),
                              QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("EditsKeptBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (wait) box->exec();
  else box->open();
}

QStringList TEditRemote::OpenEdits() const {
  QStringList out;
  for (const auto& e : FEdits) out << e->Temp;
  return out;
}

QString TEditRemote::RemotePathOf(const QString& tempFile) const {
  const TEdit* e = Find(tempFile);
  return e ? e->Remote : QString();
}

int TEditRemote::UploadCount(const QString& tempFile) const {
  const TEdit* e = Find(tempFile);
  return e ? e->Uploads : 0;
}

QWidget* TEditRemote::CreateBar(QWidget* parent) {
  if (FBar) return FBar;
  FBar = new QWidget(parent);
  FBar->setObjectName(QStringLiteral("pnlEdits"));
  FBarRows = new QVBoxLayout(FBar);
  FBarRows->setContentsMargins(4, 2, 4, 2);
  FBarRows->setSpacing(2);
  RebuildBar();
  return FBar;
}

void TEditRemote::RebuildBar() {
  if (!FBar || !FBarRows) return;
  while (QLayoutItem* item = FBarRows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& e : FEdits) {
    auto* row = new QWidget(FBar);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label =
        new QLabel(QStringLiteral("Editing \"%1\": every save is uploaded to %2").arg(e->Name, e->Remote), row);
    label->setObjectName(QStringLiteral("lbEdit"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* end = new QPushButton(QStringLiteral("End Edit"), row);
    end->setObjectName(QStringLiteral("btnEndEdit"));
    end->setToolTip(QStringLiteral("Upload the last changes and remove the local working copy"));
    const QString temp = e->Temp;
    // Queued: the button is deleted when the bar is rebuilt at the end of the edit.
    connect(end, &QPushButton::clicked, this, [this, temp] { EndWhenFree(temp); });
    h->addWidget(label, 1);
    h->addWidget(end);
    FBarRows->addWidget(row);
  }
  FBar->setVisible(!FEdits.empty());
}
