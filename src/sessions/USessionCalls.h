#pragma once
// TSessionCalls: runs a session tab's client calls (FTP, FTPS and SFTP alike) on a thread of their
// own, one call at a time, while the UI thread waits in a local event loop. The client blocks in
// its calls (connect, TLS or SSH handshake, login, a slow listing, a dead server up to its
// time-out); meanwhile the window repaints, other tabs work and this tab can be closed. No event
// is ever processed inside a protocol call: the client's thread has no event loop.
//
// Who runs where:
//   Run()     UI thread; returns when the job has ended, rethrowing what the job raised.
//   the job   the call thread; it may Post() (log lines) and Invoke() (a dialog: a server key or
//             certificate question, a login prompt) to the UI thread.
// Everything the job posted has run on the UI thread before Run() returns, so the steps of a
// call and their log lines keep the order they would have on the UI thread.
//
// STOP: RequestStop() (UI thread) raises a flag that the client's wait reads on the call thread
// (StopRequested()) and runs OnStop, which may cut a wait the client cannot poll. The flag
// belongs to the running call: it is cleared when that call ends, so a STOP never outlives the
// operation it stopped.
//
// Shutdown order: Shutdown() (the owner's destructor) marks the owner gone, so a waiting Invoke()
// gives up, then joins the thread; posted work still queued is dropped with this object.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TSessionCalls : public QObject {
  Q_OBJECT
public:
  explicit TSessionCalls(QObject* owner);
  ~TSessionCalls() override;

  // Runs job on the call thread and waits with the UI live. Must not be nested: callers check
  // Busy() first (a second call while one runs raises std::logic_error).
  void Run(const std::function<void()>& job);
  bool Busy() const { return FBusy; }

  // From the call thread: fn runs on the UI thread, in the order posted.
  void Post(std::function<void()> fn);
  // From the call thread: runs fn on the UI thread and waits for it; false (fn not run) when the
  // owner went away first.
  bool Invoke(const std::function<void()>& fn);

  // Gives up waiting Invoke() calls and waits for the running job to end.
  void Shutdown();

  // Called on the UI thread each time a call has ended (after its posted work).
  std::function<void()> OnIdle;

  // UI thread: stops the running call, if any (the flag below, then OnStop). Nothing happens
  // when no call runs.
  void RequestStop();
  // Any thread: STOP was pressed during the running call.
  bool StopRequested() const { return FShared->Stop.load(); }
  // UI thread: the last call that ended had STOP pressed while it ran.
  bool LastCallStopped() const { return FLastStopped; }
  // UI thread, from RequestStop: cuts a wait the client does not poll (may be empty).
  std::function<void()> OnStop;

private:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Gone = false;              // the owner is being destroyed
    std::atomic<bool> Stop{false};  // STOP during the running call; cleared when it ends
  };
  std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
  std::thread FThread;        // the running (or last) call
  bool FBusy = false;         // a call is running (UI thread view)
  bool FLastStopped = false;  // the last call ended with STOP pressed
};
