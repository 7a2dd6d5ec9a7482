#include "app/lib/UIPCServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <mutex>

namespace {

const char kBaseName[] = "quillvane.transfer.named.pipe";

// Idle connections are dropped so that a stuck client cannot hold the server.
constexpr int kIdleMs = 10000;

QByteArray EncodeLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// Serves one connection on the server thread.
void ServeConnection(QLocalSocket* socket, const TIPCServer* owner) {
  auto* idle = new QTimer(socket);
  idle->setSingleShot(true);
  idle->start(kIdleMs);
  QObject::connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, owner, idle] {
    while (socket->canReadLine()) {
      const QByteArray line = socket->readLine(TIPCServer::kMaxRequestBytes + 1);
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
      if (!line.endsWith('\n') || error.error != QJsonParseError::NoError || !doc.isObject()) {
        socket->abort();
        return;
      }
      QJsonObject reply;
      if (owner->OnExecuteRequest) owner->OnExecuteRequest(doc.object(), reply);
      socket->write(EncodeLine(reply));
      socket->flush();
      idle->start(kIdleMs);
    }
    if (socket->bytesAvailable() > TIPCServer::kMaxRequestBytes) socket->abort();
  });
}

}  // namespace

QString IPCServerName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir() &&
      QFileInfo(runtime).isWritable())
    return QDir(runtime).filePath(QLatin1String(kBaseName));
  // Names in the temporary folder are shared by all users: the user id keeps ours apart, and the
  // socket's access rights (UserAccessOption) keep other users out.
  return QLatin1String(kBaseName) + '.' + QString::number(::getuid());
}

TIPCServer::TIPCServer() = default;

TIPCServer::~TIPCServer() { Stop(); }

bool TIPCServer::Start(const QString& name) {
  if (FThread) return false;
  auto* thread = new QThread;
  thread->setObjectName(QStringLiteral("IPCServer"));
  auto* server = new QLocalServer;
  server->setSocketOptions(QLocalServer::UserAccessOption);
  server->setMaxPendingConnections(8);
  server->moveToThread(thread);
  // The server thread's answer, under a lock of ours: the blocking call orders it as well, but
  // with Qt's own locks, which the thread sanitizer cannot see. Made before the thread starts.
  struct TAnswer {
    std::mutex Lock;
    bool Listening = false;
    QString FullName;
  } answer;
  QObject::connect(thread, &QThread::finished, server, &QObject::deleteLater);
  thread->start();

  QMetaObject::invokeMethod(
      server,
      [server, name, this, &answer] {
        // A restricted socket is made in a private folder and renamed into place, which would
        // silently take the name over from a live server: ask first whether one answers.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000)) return;
        // Nobody answers: a socket file left over is stale.
        QLocalServer::removeServer(name);
        if (!server->listen(name)) return;
        {
          std::lock_guard<std::mutex> g(answer.Lock);
          answer.Listening = true;
          answer.FullName = server->fullServerName();
        }
        QObject::connect(server, &QLocalServer::newConnection, server, [server, this] {
          while (QLocalSocket* socket = server->nextPendingConnection()) ServeConnection(socket, this);
        });
      },
      Qt::BlockingQueuedConnection);

  std::lock_guard<std::mutex> g(answer.Lock);
  if (!answer.Listening) {
    thread->quit();
    thread->wait();
    delete thread;
    return false;
  }
  FThread = thread;
  FServer = server;
  FFullName = answer.FullName;
  return true;
}

void TIPCServer::Stop() {
  if (!FThread) return;
  // The server and its connections belong to the thread: close them there, then end the thread,
  // which deletes the server (finished -> deleteLater).
  QMetaObject::invokeMethod(
      FServer, [server = FServer] { server->close(); }, Qt::BlockingQueuedConnection);
  FThread->quit();
  FThread->wait();
  delete FThread;
  FThread = nullptr;
  FServer = nullptr;
}

bool IPCSendRequest(const QString& name, const QJsonObject& request, QJsonObject* reply, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(EncodeLine(request));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray line;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    if (socket.bytesAvailable() > TIPCServer::kMaxRequestBytes) return false;
  }
  line = socket.readLine();
  socket.disconnectFromServer();
  const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
  if (!doc.isObject()) return false;
  if (reply) *reply = doc.object();
  return true;
}

TInstanceLock::TInstanceLock(const QString& serverName) {
  const QString path = QDir::isAbsolutePath(serverName)
                           ? serverName + QStringLiteral(".lock")
                           : QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock"));
  FLock = new QLockFile(path);
  // A lock whose process is gone is taken over at once; a live owner never goes stale.
  FLock->setStaleLockTime(0);
}

TInstanceLock::~TInstanceLock() { delete FLock; }

bool TInstanceLock::TryLock() { return FLock->isLocked() || FLock->tryLock(0); }
