/*
 * Provides the process and socket plumbing for the peer-server tests: temporary folders, free
 * loopback ports, connects with a timeout, one-shot helper commands with captured output, and
 * PeerProcess for long-running servers. Both RunCommand and PeerProcess::start build their argv
 * and environment arrays before fork, so the child only rearranges descriptors and calls execve. A
 * PeerProcess is used as start, then waitForPort and, when stdout is piped, readStdoutLine, then
 * stop, which the destructor also calls. start on a running instance stops it first.
 * TestServer::fail turns a failed step into a reason that carries the end of the server log.
 */
#include "PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qvpeers {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads errno, so call it before anything else can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// argv/envp as C arrays, prepared before fork so the child only calls async-signal-safe functions.
struct CArgs {
  // The pointers refer into v's strings, so v must outlive this object unchanged, which is why
  // callers keep envStrings alive. The trailing null ends the array as execve requires.
  explicit CArgs(const std::vector<std::string>& v) {
    for (const auto& s : v) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

// Inherited variables pass through unless extra overrides them, drop names them or they are
// LD_PRELOAD; extra entries come last. For example, with HOME=/root inherited and extra {HOME:
// /x}, the child sees only HOME=/x.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    bool skip = extra.count(key) > 0;
    for (const auto& d : drop) skip = skip || d == key;
    // The sanitizer runtime's settings mean nothing to the servers and can upset them.
    skip = skip || key == "LD_PRELOAD";
    if (!skip) env.push_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Gives text such as "exited with 1" or "killed by signal 9" for error messages.
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TempDir::TempDir(const std::string& prefix) {
  // Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp replaces the XXXXXX and creates
  // the folder with mode 0700, which the chmod below widens.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error(Errno("mkdtemp " + tmpl));
  path_ = buf.data();
  // Servers drop privileges to the test user, which must be able to walk into the folder.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  // keep_ leaves the folder for inspection; removal errors go into ec, so the destructor never
  // throws.
  if (keep_ || path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

// Creates any missing parents, but only the last component gets the 0755 chmod.
std::string TempDir::subdir(const std::string& name) const {
  std::string p = file(name);
  fs::create_directories(p);
  chmod(p.c_str(), 0755);
  return p;
}

// ---------------------------------------------------------------------------------------------
int FreePort() {
  // The pid is mixed into the seed so parallel test processes draw different port sequences.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> dist(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = dist(rng);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful bind only shows that the port was free at that moment, because the socket is
    // closed again; waitForPort handles a server that then fails to bind.
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return port;
  }
  throw std::runtime_error("no free loopback port found");
}

// host must be a numeric address. One containing ':' is parsed as IPv6 and anything else as IPv4,
// so a name such as "localhost" fails parsing and returns -1.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (host.find(':') != std::string::npos) {
    auto* sa6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &sa6->sin6_addr) != 1) return -1;
    len = sizeof *sa6;
    family = AF_INET6;
  } else {
    auto* sa4 = reinterpret_cast<sockaddr_in*>(&ss);
    sa4->sin_family = AF_INET;
    sa4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &sa4->sin_addr) != 1) return -1;
    len = sizeof *sa4;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  // A non-blocking connect usually reports EINPROGRESS; poll waits up to timeout for writability,
  // and SO_ERROR tells whether the connection succeeded. A poll timeout counts as failure.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t el = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
      rc = err == 0 ? 0 : -1;
    } else {
      rc = -1;
    }
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  // The returned descriptor is blocking again, as LineClient's recv and send expect.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool PortAccepts(const std::string& host, int port) {
  int fd = ConnectTcp(host, port, std::chrono::milliseconds(500));
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---------------------------------------------------------------------------------------------
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeout, const std::map<std::string, std::string>& extraEnv) {
  // The child's stdout and stderr share one pipe, so output interleaves both. O_CLOEXEC keeps the
  // original pipe ends out of the exec'd program, which only sees the dup2 copies on 0, 1 and 2.
  CommandResult result;
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    result.output = Errno("pipe");
    return result;
  }
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    result.output = Errno("pipe");
    return result;
  }
  CArgs args(argv);
  std::vector<std::string> envStrings = ChildEnvironment(extraEnv, {});
  CArgs env(envStrings);
  pid_t pid = fork();
  if (pid == 0) {
    // A session of its own: ssh then reads no password from a terminal and uses SSH_ASKPASS.
    setsid();
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    // execve does no PATH search, so argv[0] must be a path; a failed exec exits with 127.
    execve(args.ptrs[0], args.ptrs.data(), env.ptrs.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends; otherwise read never sees end of file on
  // outPipe, and the child never sees end of file on its stdin.
  close(inPipe[0]);
  close(outPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    result.output = Errno("fork");
    return result;
  }
  // Helper inputs are short (a password line), so a blocking write cannot fill the pipe.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  // Closing the write end gives the child end of file after input.
  close(inPipe[1]);
  auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{outPipe[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A poll timeout loops back, so the deadline check above sets timedOut and kills the child.
    if (n <= 0) continue;
    ssize_t got = read(outPipe[0], buf, sizeof buf);
    // End of file arrives only once every holder of the write end has closed it, including any
    // background process the command left running.
    if (got <= 0) break;
    result.output.append(buf, static_cast<size_t>(got));
  }
  close(outPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exitCode is set only for a normal exit; a timeout or death by signal leaves it at its default.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Returns the first candidate this process may execute, or "" when none qualifies.
std::string FindExecutable(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (access(c.c_str(), X_OK) == 0) return c;
  return {};
}

void WriteTextFile(const std::string& path, const std::string& text, unsigned mode) {
  {
    // The inner scope closes the stream before chmod; chmod then sets mode exactly, unaffected by
    // the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
  }
  chmod(path.c_str(), mode);
}

// A file that cannot be opened yields "".
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TailFile(const std::string& path, size_t maxBytes) {
  std::string all = ReadTextFile(path);
  // For example, 10000 bytes with maxBytes 4000 give "..." plus the last 4000 bytes, 4003
  // characters in all.
  if (all.size() > maxBytes) all = "..." + all.substr(all.size() - maxBytes);
  return all;
}

bool RunningAsRoot() { return geteuid() == 0; }

// Tries QV_SOURCE_DIR when it is set and non-empty, then the compiled-in QV_SOURCE_ROOT, then ".".
std::string SourceRoot() {
  if (const char* env = std::getenv("QV_SOURCE_DIR"); env && *env) return env;
#ifdef QV_SOURCE_ROOT
  return QV_SOURCE_ROOT;
#else
  return ".";
#endif
}

// ---------------------------------------------------------------------------------------------
PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& logPath, bool stdoutPipe,
                        const std::map<std::string, std::string>& extraEnv, const std::vector<std::string>& dropEnv) {
  stop();
  error_.clear();
  exitText_.clear();
  stdoutBuf_.clear();
  // Opened in append mode, so the log of a restarted server continues the same file.
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    error_ = Errno("open " + logPath);
    return false;
  }
  int outPipe[2] = {-1, -1};
  if (stdoutPipe && pipe2(outPipe, O_CLOEXEC) != 0) {
    error_ = Errno("pipe");
    close(logFd);
    return false;
  }
  // The server gets /dev/null as stdin; if /dev/null cannot be opened, the child keeps the
  // inherited stdin.
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  CArgs args(argv);
  std::vector<std::string> envStrings = ChildEnvironment(extraEnv, dropEnv);
  CArgs env(envStrings);
  // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
  // effect: the child is then reparented and getppid no longer matches.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Own process group: stop() signals the server and every session process it forked.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    if (nullFd >= 0) dup2(nullFd, 0);
    // Stdout goes to the pipe when readStdoutLine is wanted and to the log otherwise; stderr
    // always goes to the log.
    dup2(stdoutPipe ? outPipe[1] : logFd, 1);
    dup2(logFd, 2);
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the parent's blocked-signal mask; clearing it lets the SIGTERM from
    // stop() reach the server.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args.ptrs[0], args.ptrs.data(), env.ptrs.data());
    _exit(127);
  }
  close(logFd);
  if (nullFd >= 0) close(nullFd);
  if (stdoutPipe) close(outPipe[1]);
  if (pid < 0) {
    error_ = Errno("fork");
    if (stdoutPipe) close(outPipe[0]);
    return false;
  }
  setpgid(pid, pid);  // also here, so a stop() right after start() reaches the group
  pid_ = pid;
  stdoutFd_ = stdoutPipe ? outPipe[0] : -1;
  return true;
}

void PeerProcess::reap(int status) {
  // Records how the process ended for later error messages, and marks that there is no child left
  // to wait for.
  exitText_ = DescribeStatus(status);
  pid_ = -1;
}

bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; only a return equal to pid_ reaps it.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  return true;
}

bool PeerProcess::waitForPort(const std::string& host, int port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Checks every 20 ms, and each round first catches a server that already exited, so a crash is
  // reported at once instead of after timeout.
  while (Clock::now() < deadline) {
    if (!running()) {
      error_ = "server " + exitText_ + " before accepting connections";
      return false;
    }
    if (PortAccepts(host, port)) {
      // A bind failure on a port someone else just took shows as an early exit; give it a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (running()) return true;
      error_ = "server " + exitText_ + " right after the port opened";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "port " + std::to_string(port) + " did not open within " + std::to_string(timeout.count()) + " ms";
  return false;
}

std::optional<std::string> PeerProcess::readStdoutLine(std::chrono::milliseconds timeout) {
  // Lines already buffered come out before the pipe is read again. nullopt means there is no piped
  // stdout, the timeout passed or the stream ended; a trailing fragment without a newline is not
  // returned.
  if (stdoutFd_ < 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto nl = stdoutBuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = stdoutBuf_.substr(0, nl);
      stdoutBuf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdoutFd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[1024];
    ssize_t got = read(stdoutFd_, buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    stdoutBuf_.append(buf, static_cast<size_t>(got));
  }
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
  // The stdout pipe is closed first, even when no process runs, so a restart begins without the
  // old descriptor.
  if (stdoutFd_ >= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
  }
  if (pid_ <= 0) return;
  pid_t pid = pid_;
  // The negative pid addresses the whole process group that start set up.
  kill(-pid, SIGTERM);
  auto deadline = Clock::now() + grace;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD means the child was already reaped, so there is nothing left to wait for.
    if (r == pid || (r < 0 && errno == ECHILD)) break;
    // Once grace runs out, the group gets SIGKILL and a blocking wait follows, which returns
    // promptly because SIGKILL cannot be caught.
    if (Clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Session processes left behind in the group (e.g. an FTP child mid-transfer) go too.
  kill(-pid, SIGKILL);
  reap(status);
}

// ---------------------------------------------------------------------------------------------
std::string TestServer::logTail(size_t maxBytes) const {
  // Returns "" when no log path is set.
  if (logPath_.empty()) return {};
  return TailFile(logPath_, maxBytes);
}

// Returns false so a start routine can end with return fail(...). The reason keeps the last 4000
// bytes of the log, and the process is stopped.
bool TestServer::fail(const std::string& why) {
  started_ = false;
  reason_ = why;
  std::string tail = logTail(4000);
  if (!tail.empty()) reason_ += "\n--- " + logPath_ + " ---\n" + tail;
  proc_.stop();
  return false;
}

}  // namespace qvpeers
