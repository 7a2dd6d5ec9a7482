#include "sessions/USessionCalls.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <stdexcept>

TSessionCalls::TSessionCalls(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("SessionCalls")); }

TSessionCalls::~TSessionCalls() { Shutdown(); }

void TSessionCalls::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Gone = true;
  }
  FShared->Changed.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSessionCalls::Run(const std::function<void()>& job) {
  if (FBusy) throw std::logic_error("a client call is already running");
  if (FThread.joinable()) FThread.join();
  FBusy = true;
  FShared->Stop = false;

  struct TCall {
    bool Done = false;         // UI thread: the end marker has been delivered
    std::exception_ptr Error;  // what the job raised (written before the end marker is posted)
  };
  auto call = std::make_shared<TCall>();
  QEventLoop loop;
  QPointer<QEventLoop> loopRef(&loop);
  QPointer<TSessionCalls> self(this);
  FThread = std::thread([this, job, call, loopRef] {
    try {
      job();
    } catch (...) {
      call->Error = std::current_exception();
    }
    // Queued behind every line the job posted: when it runs, they have all been written.
    QMetaObject::invokeMethod(
        this,
        [call, loopRef] {
          call->Done = true;
          if (loopRef) loopRef->quit();
        },
        Qt::QueuedConnection);
  });
  if (!call->Done) loop.exec();
  if (!self) return;  // cannot happen while the owner defers its deletion, but never touch a dead object
  // The loop also ends when the program quits: then wait for the job here.
  if (FThread.joinable()) FThread.join();
  if (!call->Done) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  FBusy = false;
  FLastStopped = FShared->Stop.exchange(false);  // the stopped call is over: the next one runs
  if (OnIdle) OnIdle();
  if (call->Error) std::rethrow_exception(call->Error);
}

void TSessionCalls::RequestStop() {
  if (!FBusy) return;
  FShared->Stop = true;
  if (OnStop) OnStop();
}

void TSessionCalls::Post(std::function<void()> fn) {
  // fn is handed over under the shared lock: the lock, not Qt's event queue (whose own locks the
  // thread sanitizer cannot see), orders what the call thread built into fn before it runs here.
  auto box = std::make_shared<std::function<void()>>();
  std::shared_ptr<TShared> shared = FShared;
  {
    std::lock_guard<std::mutex> lock(shared->Lock);
    *box = std::move(fn);
  }
  // Only the posted call holds the box, and the UI thread takes it over: fn is freed there.
  QMetaObject::invokeMethod(
      this,
      [posted = std::move(box), shared]() mutable {
        const std::shared_ptr<std::function<void()>> mine = std::move(posted);
        std::function<void()> run;
        {
          std::lock_guard<std::mutex> lock(shared->Lock);
          run.swap(*mine);
        }
        if (run) run();
      },
      Qt::QueuedConnection);
}

bool TSessionCalls::Invoke(const std::function<void()>& fn) {
  struct TWait {
    std::function<void()> Fn;  // copied before the lock below is taken, read after the UI thread took it
    bool Done = false;
  };
  auto wait = std::make_shared<TWait>();
  wait->Fn = fn;
  std::shared_ptr<TShared> shared = FShared;
  {
    std::lock_guard<std::mutex> lock(shared->Lock);
    if (shared->Gone) return false;
  }
  QMetaObject::invokeMethod(
      this,
      [wait, shared] {
        {
          std::lock_guard<std::mutex> lock(shared->Lock);
          if (shared->Gone) return;
        }
        wait->Fn();
        {
          std::lock_guard<std::mutex> lock(shared->Lock);
          wait->Done = true;
        }
        shared->Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(shared->Lock);
  shared->Changed.wait(lock, [&] { return wait->Done || shared->Gone; });
  return wait->Done;
}
