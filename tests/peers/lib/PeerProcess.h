#pragma once
// Plumbing shared by the loopback server fixtures: temporary folders, free ports, helper commands
// and one child process whose output goes to a log file.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qvpeers {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "qv-peers");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Creates (with parents) and returns path() + "/" + name.
  std::string subdir(const std::string& name) const;
  // Leaves the folder on disk, for looking at logs after a failure.
  void keep() { keep_ = true; }

private:
  std::string path_;
  bool keep_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago, below the kernel's ephemeral range so that
// outgoing connections do not take it first. Only for servers that cannot bind port 0 themselves.
int FreePort();

// Connects to host:port (numeric address) with a time limit; returns the socket or -1.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

// True once host:port accepts a TCP connection.
bool PortAccepts(const std::string& host, int port);

// Result of a helper command run to completion.
struct CommandResult {
  int exitCode = -1;   // exit status; -1 when killed by a signal or not started
  std::string output;  // stdout and stderr together
  bool timedOut = false;
};

// Runs argv[0] (an absolute path) in a new session (no controlling terminal, so ssh and sftp
// ask SSH_ASKPASS for passwords) with the given stdin text and collects its output. Ignores
// SIGPIPE in the calling process from then on.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         const std::map<std::string, std::string>& extraEnv = {});

// Absolute path of the first existing candidate, or "" when none exists.
std::string FindExecutable(const std::vector<std::string>& candidates);

void WriteTextFile(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string ReadTextFile(const std::string& path);
// The last maxBytes of a file, for printing a log after a failure.
std::string TailFile(const std::string& path, size_t maxBytes = 8192);

bool RunningAsRoot();

// Source root of the checkout (compile definition), used to find unpacked binaries and scripts.
std::string SourceRoot();

// How long a server may take to end on SIGTERM before SIGKILL. Short: the servers hold nothing
// worth a clean shutdown, and every test pays this once per server.
inline constexpr std::chrono::milliseconds kStopGrace{250};

// One started server. The child runs in a process group of its own, so stopping it also ends the
// session processes it forked; it receives SIGTERM when the thread that started it ends (also
// when the test process dies), so start servers on the test's own thread.
class PeerProcess {
public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] with stdout and stderr appended to logPath. With stdoutPipe the child's stdout
  // is a pipe instead, read with readStdoutLine(). Returns false (with error()) if it cannot start.
  bool start(const std::vector<std::string>& argv, const std::string& logPath, bool stdoutPipe = false,
             const std::map<std::string, std::string>& extraEnv = {}, const std::vector<std::string>& dropEnv = {});
  // Polls until host:port accepts or the child exits or the time runs out.
  bool waitForPort(const std::string& host, int port, std::chrono::milliseconds timeout);
  // Reads one line of the child's stdout (without the newline), bounded in time.
  std::optional<std::string> readStdoutLine(std::chrono::milliseconds timeout);
  // SIGTERM to the group, then SIGKILL after grace; reaps the child.
  void stop(std::chrono::milliseconds grace = kStopGrace);

  bool running();
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // Exit description once the child ended ("exited with 1", "killed by signal 9").
  const std::string& exitText() const { return exitText_; }

private:
  void reap(int status);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string stdoutBuf_;  // bytes read from the pipe after the last returned line
  std::string error_;
  std::string exitText_;
};

// What every server fixture exposes, whatever its protocol.
class TestServer {
public:
  virtual ~TestServer() = default;

  // False when the server program is missing or cannot run here; reason() says why.
  bool available() const { return available_; }
  const std::string& reason() const { return reason_; }
  // True after a successful start(); otherwise reason() holds the failure and the log tail.
  bool started() const { return started_; }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& logPath() const { return logPath_; }
  // Log text for a failure message.
  std::string logTail(size_t maxBytes = 8192) const;
  const std::string& tempDir() const { return temp_.path(); }
  void keepTempDir() { temp_.keep(); }

  void stop() {
    proc_.stop();
    started_ = false;
  }

protected:
  void unavailable(const std::string& why) {
    available_ = false;
    reason_ = why;
  }
  bool fail(const std::string& why);

  TempDir temp_;
  PeerProcess proc_;
  bool available_ = true;
  bool started_ = false;
  std::string reason_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string logPath_;
};

}  // namespace qvpeers
