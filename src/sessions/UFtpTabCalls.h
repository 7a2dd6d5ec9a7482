#pragma once
// TFtpTabCalls: runs an FTP tab's client calls on a thread of their own, one call at a time, while
// the UI thread waits in a local event loop. The client blocks in its calls (connect, TLS, login,
// a slow listing, a dead server up to its time-out); meanwhile the window repaints, other tabs
// work and this tab can be closed.
//
// Who runs where:
//   Run()     UI thread; returns when the job has ended, rethrowing what the job raised.
//   the job   the call thread; it may Post() (log lines) and Invoke() (a dialog) to the UI thread.
// Everything the job posted has run on the UI thread before Run() returns, so the steps of a
// call and their log lines keep the order they would have on the UI thread.
//
// Shutdown order: Shutdown() (the owner's destructor) marks the owner gone, so a waiting Invoke()
// gives up, then joins the thread; posted work still queued is dropped with this object.

#include <QObject>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TFtpTabCalls : public QObject {
  Q_OBJECT
public:
  explicit TFtpTabCalls(QObject* owner);
  ~TFtpTabCalls() override;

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

private:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Gone = false;  // the owner is being destroyed
  };
  std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
  std::thread FThread;  // the running (or last) call
  bool FBusy = false;   // a call is running (UI thread view)
};
