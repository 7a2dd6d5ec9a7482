#pragma once
// Types shared by the main window, the tabs and the helpers of UFuncs.

// Which pane the user acted on last; the ribbon commands act on that pane.
enum TLastSide {
  lsNone,   // no pane touched yet
  lsLeft,   // the local pane
  lsRight,  // the remote pane
};

// The event sounds, by ordinal. The callers check the sound level setting; PlayEventSound does not.
enum TAppSound {
  asOpenApp,       // openapp.wav: the main window is shown
  asOpenSite,      // opensite.wav: a session tab's first successful connection
  asCloseSite,     // closesite.wav: a local or remote tab is closed
  asError,         // error.wav: synchro browsing stopped
  asTransferDone,  // ftfinish.wav: the "Task completed" alert
};
