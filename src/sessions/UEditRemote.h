#pragma once
// Editing a remote file with the program the desktop associates with its type.
//
// A check-out downloads the file into a fresh private working folder (NewCheckoutFolder) and
// remembers the remote path it came from; that path, never the selection or the tab's folder at
// a later time, is where every upload of this edit goes.
//
// On a Linux desktop most editors hand the file to an instance that is already running and the
// started process ends at once, so "the editor ended" says nothing about the edit. The edit
// therefore stays open: the working folder is kept, the file is watched and every save the user
// makes is uploaded (editors that save by writing a new file and renaming it over the old one
// included: the folder is watched as well and the file's watch is set again after each rename).
// Only when the user ends the edit or the tab closes is the file uploaded a last time, if it
// changed since the last upload, and the working folder removed. An upload that fails keeps the
// working folder and the file, says so in the tab's log and is tried again at the next save and
// at the end.
//
// Everything runs on the UI thread; the transfers go through the tab's own connection.

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QTimer;
class QVBoxLayout;
class QWidget;

// What an edit needs from its session tab. The transfer functions raise on failure.
struct TEditRemoteIo {
  std::function<bool()> EnsureOpen;  // opens the tab's connection when needed
  std::function<void(const QString& remote, const QString& local)> Download;
  std::function<void(const QString& local, const QString& remote)> Upload;
  std::function<void(const QString& line, const QColor& color)> Log;
  // True while the tab's connection is inside a call (its message loop runs events): uploads
  // wait for it to be free instead of re-entering the client.
  std::function<bool()> Busy;
  bool LogSteps = false;  // the SFTP tab logs each check-out and check-in step
};

class TEditRemote : public QObject {
  Q_OBJECT

public:
  explicit TEditRemote(TEditRemoteIo io, QObject* parent = nullptr);
  // Transfers nothing: the tab calls EndAll while its connection still exists. Edits still open
  // here keep their working folders.
  ~TEditRemote() override;

  // Downloads remotePath into a new working folder; tempFile gets the local file. fileName is
  // the name shown in the log lines and the name of the local file; a name that cannot be a
  // single local file name (empty, ".", "..", containing "/" or NUL) is refused. When remotePath
  // is already being edited, its working file is returned without a new download.
  bool CheckOut(const QString& fileName, const QString& remotePath, QString& tempFile);
  // The program opened for tempFile has returned: upload what changed and go on watching.
  void CheckIn(const QString& tempFile, const QString& fileName);
  // EndEdit as soon as the tab's connection is not in use (the bar's button).
  void EndWhenFree(const QString& tempFile);
  // Ends one edit: a last upload when the file changed since the last upload (or that upload
  // failed), then the working folder is removed. On failure the folder stays, the log says so,
  // and the edit stays open. True when the edit is over.
  bool EndEdit(const QString& tempFile);
  // Ends every edit as EndEdit does; edits whose last upload failed are given up (their working
  // folders stay where the log says). Returns the working files that were kept.
  QStringList EndAll();

  // Tells the user, without waiting for an answer, which edited files could not be uploaded
  // when their tab closed and where they are kept. Nothing when kept is empty.
  // With wait, the message is modal (the program is about to end).
  static void WarnKept(QWidget* parent, const QStringList& kept, bool wait = false);

  // Working files of the open edits, in check-out order.
  QStringList OpenEdits() const;
  QString RemotePathOf(const QString& tempFile) const;
  // Uploads completed for tempFile since its check-out (the check-in of an unchanged file is
  // not an upload).
  int UploadCount(const QString& tempFile) const;

  // A strip listing the open edits, each with its "End Edit" button; hidden while no edit is
  // open. Created once, owned by parent.
  QWidget* CreateBar(QWidget* parent);

  // Time a file must stay quiet after a change before it is uploaded.
  static constexpr int kSettleMs = 300;

signals:
  void EditsChanged();
  void Uploaded(const QString& tempFile);

private:
  struct TEdit;
  TEdit* Find(const QString& tempFile) const;
  void Watch(TEdit& e);
  void Changed(TEdit& e);
  void Settled(const QString& tempFile);
  // Uploads when the content differs from the last upload; force uploads in any case.
  // False when an upload was needed and failed (or no connection).
  bool SyncFile(TEdit& e, bool force);
  void LogLine(const QString& line, const QColor& color) const;
  void RebuildBar();

  TEditRemoteIo FIo;
  std::vector<std::unique_ptr<TEdit>> FEdits;  // open edits in check-out order
  QPointer<QWidget> FBar;                      // the strip of open edits, if created
  QVBoxLayout* FBarRows = nullptr;             // its rows
  bool FEnding = false;                        // EndAll runs: no new uploads from the watcher
};
