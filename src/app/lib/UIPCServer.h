#pragma once
// The per-user request server that keeps the program to one instance and receives the folder
// that the drag-out companion reports ("Location" requests).
//
// Wire format, both directions: one JSON object per line, UTF-8, ended by "\n".
//   request  {"Command":"Activate"}             a second start asks the first to come forward
//   request  {"Location":"/home/me/Downloads"}  a drag-out ended in that folder
//   reply    {"ID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}
// A line longer than kMaxRequestBytes or that is not a JSON object closes the connection.
//
// The server runs on a thread of its own; OnExecuteRequest is called on that thread and must hand
// anything for the user interface over to the UI thread itself.

#include <QJsonObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLockFile;
class QThread;

// The server's name for this user: a socket in $XDG_RUNTIME_DIR (private to the user) when that
// folder exists, else a name in the temporary folder suffixed with the user id.
QString IPCServerName();

class TIPCServer {
public:
  static constexpr qint64 kMaxRequestBytes = 64 * 1024;

  TIPCServer();
  ~TIPCServer();
  TIPCServer(const TIPCServer&) = delete;
  TIPCServer& operator=(const TIPCServer&) = delete;

  // Called on the server thread for every request; fill reply.
  std::function<void(const QJsonObject& request, QJsonObject& reply)> OnExecuteRequest;

  // Listens under name; only this user may connect. False when the name is taken by a live
  // server (another instance) or the socket cannot be created.
  bool Start(const QString& name);
  // Stops listening and ends the thread; waits for a request being served.
  void Stop();
  bool Active() const { return FThread != nullptr; }
  QString FullServerName() const { return FFullName; }

private:
  QThread* FThread = nullptr;       // the server's own thread, running an event loop
  QLocalServer* FServer = nullptr;  // lives on FThread
  QString FFullName;                // the socket path, for diagnostics and tests
};

// Sends one request to the server called name and waits up to timeoutMs for the reply.
// False when no server answers.
bool IPCSendRequest(const QString& name, const QJsonObject& request, QJsonObject* reply, int timeoutMs = 5000);

// One instance per user: the lock file next to the server socket decides who is first, so two
// starts at the same moment cannot both become the first instance. A lock left by a crashed
// process is taken over.
class TInstanceLock {
public:
  explicit TInstanceLock(const QString& serverName);
  ~TInstanceLock();
  // True when this process now holds the lock.
  bool TryLock();

private:
  QLockFile* FLock;
};
