#pragma once
// What a session tab needs from the window that holds it. The main window implements it; a tab
// gets its host when it is created and keeps it for its whole life. Every call is for the UI
// thread.

#include "common/UConst.h"
#include "sftp/CvSftpTransferTuning.h"

#include <QString>

class ILocalPane;
class ISessionPane;
class QWidget;

class TSessionHost {
public:
  virtual ~TSessionHost() = default;

  // Which pane the user acted on last, and the session tab the commands act on.
  virtual void SetLastSide(TLastSide side) = 0;
  virtual void SetCurCliFrame(ISessionPane* pane) = 0;
  // The local tab in front, or null when there is none.
  virtual ILocalPane* CurLocFrame() const = 0;

  // Setting "Display a desktop alert windows upon transfer completion and other events".
  virtual bool AlertsEnabled() const = 0;
  // Sound level: 0 no sound, 1 important sounds only, 2 all sounds.
  virtual int SoundLevel() const = 0;
  // Shows one desktop alert with the program's alert image.
  virtual void ShowDesktopAlert(const QString& caption, const QString& text) = 0;
  // Plays an event sound when the sound level is at least minLevel.
  virtual void PlaySound(TAppSound sound, int minLevel) = 0;

  // Whether synchro browsing is switched on, and switching it off with a message to the user.
  virtual bool SynchroChecked() const = 0;
  virtual void StopSynchroBrowsing(const QString& why) = 0;

  // Brings the main window to the front (after an external editor, for instance).
  virtual void BringMainToFront() = 0;
  // The main window: parent of the dialogs a tab shows.
  virtual QWidget* MainWidget() = 0;

  // Setting "Use the SSH agent": SFTP logins also offer the keys of the agent that
  // SSH_AUTH_SOCK names, after the profile's key. Read at each connection of a tab or worker.
  virtual bool UseSshAgent() const { return false; }
  // Setting "SFTP transfers": the fast settings or the fixed block table, for the next
  // connection of a tab or worker.
  virtual TKvSftpTransferTuning SftpTransfers() const { return TKvSftpTransferTuning::sttFast; }
};
