#pragma once
// What the main window needs from the tabs of its two panes. The local explorer tab and the
// session tabs live in their own libraries; the main window reaches them only through these
// interfaces, so that a tab class can change without touching the command routing.

#include <QColor>
#include <QString>
#include <QStringList>

class QWidget;
class TServerProfile;

// One tab of the local pane (pcLocal).
class ILocalPane {
public:
  virtual ~ILocalPane() = default;

  // The widget placed on the tab sheet; deleting the sheet deletes it.
  virtual QWidget* PaneWidget() = 0;
  // The folder shown (the breadcrumb's selected path); empty for a location that is no folder.
  virtual QString Path() const = 0;
  // Shows dir and lists it.
  virtual void InitDir(const QString& dir) = 0;
  // Lists the current folder again.
  virtual void RefreshDir() = 0;
  // Renames the single selected entry after asking for the new name.
  virtual void Rename() = 0;
  // Deletes the selected entries after confirmation.
  virtual void DeleteSelected() = 0;
  // Names of the selected entries in selection order, never "..".
  virtual QStringList SelectedNames() const = 0;
  // Opens the select-by-mask dialog of this tab.
  virtual void SelectByMask() = 0;
  // Colours the thin bar that marks the active pane.
  virtual void SetHighlight(const QColor& color) = 0;
};

// One tab of the remote pane (pcRemote): an FTP/FTPS or SFTP session.
class ISessionPane {
public:
  virtual ~ISessionPane() = default;

  virtual QWidget* PaneWidget() = 0;
  // Running transfer worker threads; -1 when the count cannot be read.
  virtual int WorkerCount() const = 0;
  // list: full local paths in comma-text form.
  virtual void Upload(const QString& list) = 0;
  virtual void Download(const QString& localDir) = 0;
  virtual void UploadFM(const QString& srcDir, const QString& mask, bool recursive) = 0;
  virtual void DownloadFM(const QString& dstDir, const QString& mask, bool recursive) = 0;
  virtual void Rename() = 0;
  virtual void Delete() = 0;
  virtual void MakeDir(const QString& dir) = 0;
  // Changes the remote folder ("..": up one level).
  virtual void ChDir(const QString& dir) = 0;
  // Selection of the remote file list: count and the name of the (first) selected entry.
  virtual int SelectedCount() const = 0;
  virtual QString SelectedName() const = 0;
  // The current remote folder (FCurDir).
  virtual QString CurDir() const = 0;
  // Edit remote file: fetch into a temporary file, then put it back.
  virtual bool CheckOut(const QString& fileName, QString& tempFile) = 0;
  virtual void CheckIn(const QString& tempFile, const QString& fileName) = 0;
  virtual void SelectByMask() = 0;
  virtual void SetHighlight(const QColor& color) = 0;
  // Copies the profile into the tab's client, connects and lists the initial folder.
  virtual void InitByProfile(const TServerProfile& profile) = 0;
};
