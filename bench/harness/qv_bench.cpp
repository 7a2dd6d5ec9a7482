// qv_bench: the one benchmark of qvt against the command-line peers installed from Debian (OpenSSH
// sftp, curl, lftp). It starts sshd and ProFTPD (plain FTP and explicit FTPS with PROT P on the
// same server) on loopback with the test fixtures, makes the data in a temporary folder, and runs
// every scenario for each tool in turn, several runs, so that all tools see the same machine load.
// Each run is one process from start to exit (connect and login included); the table has the
// median rate per tool, qvt's ratio to the best peer (also for qvt with --sftp-compatible, which
// runs beside it in the SFTP transfer rows so that the price of the fixed block table stays
// visible), each tool's peak resident size and its CPU seconds per GiB moved (ru_maxrss, ru_utime
// and ru_stime from wait4, children it waited for included). Relayed rows go through a loopback
// relay that delays each direction; the relay80- SFTP rows through a second one at 80 ms.
//
// qv_bench [--runs N] [--scenario NAME[,NAME...]]... [--quick] [--markdown FILE] [--list]
//          [--size-mib N] [--files N] [--ftps-files N] [--file-kib N] [--entries N]
//          [--relay-size-mib N] [--relay-files N] [--delay-ms N] [--far-delay-ms N] [--qvt PATH]
//          [--keep]

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerCredentials.h"
#include "PeerProcess.h"
#include "ProftpdPeer.h"
#include "SshdPeer.h"
#include "TcpProxy.h"

namespace fs = std::filesystem;
using namespace qvpeers;

extern char** environ;

namespace {

// ---------------------------------------------------------------------------------------------
// Settings

struct Settings {
  int runs = 3;
  std::set<std::string> only;  // scenario names or prefixes; empty = all
  std::string markdownPath;
  std::string qvtPath = QV_BENCH_QVT;
  std::uint64_t bigBytes = 1024ull << 20;
  int files = 2000;
  int ftpsFiles = 500;  // lftp's FTPS mirror manages about 13 files/s here
  std::uint64_t fileBytes = 64u << 10;
  int entries = 100000;
  std::uint64_t relayBigBytes = 32ull << 20;
  int relayFiles = 50;
  int delayMs = 10;     // one way, so the round trip gets twice that
  int farDelayMs = 40;  // one way through the far relay (relay80- rows)
  bool keep = false;
  bool listOnly = false;
  std::chrono::seconds timeout{300};  // per run
};

const char* kUsage =
    "qv_bench [options]: qvt against OpenSSH sftp, curl and lftp on loopback servers\n"
    "  --runs N             runs per tool and scenario (3)\n"
    "  --scenario LIST      comma-separated names or prefixes (sftp, ftps-, relay-, ...); repeatable\n"
    "  --list               print the scenario names and exit\n"
    "  --quick              small sizes and one run, for a smoke test\n"
    "  --markdown FILE      also write the table as Markdown\n"
    "  --size-mib N         the large file (1024)\n"
    "  --files N            files in the SFTP and FTP folder scenarios (2000), --file-kib N their size (64)\n"
    "  --ftps-files N       files in the FTPS folder scenarios (500)\n"
    "  --entries N          entries of the listed folder (100000)\n"
    "  --relay-size-mib N   the large file through the delaying relay (32)\n"
    "  --relay-files N      files through the relay (50)\n"
    "  --delay-ms N         one-way delay of the relay (10, so 20 ms round trip)\n"
    "  --far-delay-ms N     one-way delay of the far relay of the relay80- SFTP rows (40)\n"
    "  --qvt PATH           the qvt binary (the one built beside this program)\n"
    "  --keep               keep the temporary folder\n";

bool ParseSettings(int argc, char** argv, Settings& s) {
  auto number = [&](int& i) -> long long {
    if (i + 1 >= argc) throw std::runtime_error(std::string(argv[i]) + " needs a value");
    return std::stoll(argv[++i]);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs") s.runs = static_cast<int>(std::max(1LL, number(i)));
    else if (a == "--scenario") {
      if (i + 1 >= argc) throw std::runtime_error("--scenario needs a value");
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) s.only.insert(name);
    } else if (a == "--quick") {
      s.runs = 1;
      s.bigBytes = 16u << 20;
      s.files = 40;
      s.ftpsFiles = 40;
      s.entries = 1000;
      s.relayBigBytes = 4u << 20;
      s.relayFiles = 10;
    } else if (a == "--markdown") {
      if (i + 1 >= argc) throw std::runtime_error("--markdown needs a file");
      s.markdownPath = argv[++i];
    } else if (a == "--size-mib") s.bigBytes = static_cast<std::uint64_t>(number(i)) << 20;
    else if (a == "--files") s.files = static_cast<int>(number(i));
    else if (a == "--ftps-files") s.ftpsFiles = static_cast<int>(number(i));
    else if (a == "--file-kib") s.fileBytes = static_cast<std::uint64_t>(number(i)) << 10;
    else if (a == "--entries") s.entries = static_cast<int>(number(i));
    else if (a == "--relay-size-mib") s.relayBigBytes = static_cast<std::uint64_t>(number(i)) << 20;
    else if (a == "--relay-files") s.relayFiles = static_cast<int>(number(i));
    else if (a == "--delay-ms") s.delayMs = static_cast<int>(number(i));
    else if (a == "--far-delay-ms") s.farDelayMs = static_cast<int>(number(i));
    else if (a == "--qvt") {
      if (i + 1 >= argc) throw std::runtime_error("--qvt needs a path");
      s.qvtPath = argv[++i];
    } else if (a == "--keep") s.keep = true;
    else if (a == "--list") s.listOnly = true;
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else throw std::runtime_error("unknown option " + a);
  }
  for (int n : {s.files, s.ftpsFiles, s.relayFiles})
    if (n < 1 || n > 9999) throw std::runtime_error("--files, --ftps-files and --relay-files take 1 to 9999");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Data

// Incompressible content; xorshift keeps the generation quick.
void WriteContent(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%04d.bin", i);
  return name;
}

void WriteFolder(const fs::path& dir, int count, std::uint64_t size) {
  fs::create_directories(dir);
  for (int i = 1; i <= count; ++i) WriteContent(dir / FileName(i), size, static_cast<std::uint64_t>(i));
}

// Hard link when possible (same file system), copy otherwise.
void Place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(from)) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) Place(e.path(), to / e.path().filename());
    return;
  }
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Files directly in a folder and their total size; -1 files when it does not exist.
std::pair<int, std::uint64_t> FolderStats(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {-1, 0};
  int n = 0;
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    ++n;
    bytes += e.file_size(ec);
  }
  return {n, bytes};
}

std::int64_t SizeOf(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// ---------------------------------------------------------------------------------------------
// Child processes

struct RunResult {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;  // user + system time of the process and the children it waited for
  long maxRssKib = 0;
  std::string failure;
};

// Runs argv with the environment envText, stdout to /dev/null, stderr to logPath, stdin from
// stdinPath or /dev/null; measures wall time from fork to reaping and the child's peak RSS.
RunResult RunChildHere(const std::vector<std::string>& argv, std::vector<std::string> envText,
                       const std::string& logPath, const std::string& stdinPath, std::chrono::seconds timeout) {
  RunResult r;
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envText) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    r.failure = "fork failed";
    return r;
  }
  if (pid == 0) {
    setsid();  // no terminal: no progress bars, no password prompts
    const int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    // Listings go to /dev/null so that terminal or file output speed stays out of the numbers.
    dup2(null, 1);
    dup2(log, 2);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // A watchdog ends a hung run.
  std::mutex m;
  std::condition_variable cv;
  bool done = false, killed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, timeout, [&] { return done; })) {
      killed = true;
      kill(pid, SIGKILL);
    }
  });
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard<std::mutex> lk(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  r.maxRssKib = usage.ru_maxrss;
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (killed) r.failure = "timed out";
  else if (!WIFEXITED(status)) r.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0) r.failure = "exit code " + std::to_string(WEXITSTATUS(status));
  else r.ok = true;
  return r;
}

// Length-prefixed string lists over a socket, between the harness and its spawner.
bool SendStrings(int fd, const std::vector<std::string>& list) {
  std::string buf;
  auto put = [&](std::uint32_t n) { buf.append(reinterpret_cast<const char*>(&n), sizeof n); };
  put(static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) {
    put(static_cast<std::uint32_t>(s.size()));
    buf += s;
  }
  for (std::size_t done = 0; done < buf.size();) {
    const ssize_t n = write(fd, buf.data() + done, buf.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadExact(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t k = read(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool RecvStrings(int fd, std::vector<std::string>& list) {
  std::uint32_t count = 0;
  if (!ReadExact(fd, &count, sizeof count)) return false;
  list.assign(count, {});
  for (auto& s : list) {
    std::uint32_t n = 0;
    if (!ReadExact(fd, &n, sizeof n)) return false;
    s.resize(n);
    if (n && !ReadExact(fd, s.data(), n)) return false;
  }
  return true;
}

// The tools are started by a small process forked before the harness grows (servers' relays,
// buffers): a forked child counts its parent's resident pages in ru_maxrss until it execs, so
// starting them from the harness itself would add the harness's size to every tool's peak.
class Spawner {
public:
  bool start() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(sv[0]);
      serve(sv[1]);
      _exit(0);
    }
    close(sv[1]);
    fd_ = sv[0];
    return true;
  }
  ~Spawner() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& logPath, const std::string& stdinPath, std::chrono::seconds timeout) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<std::string> req = {std::to_string(timeout.count()), logPath, stdinPath, std::to_string(argv.size())};
    req.insert(req.end(), argv.begin(), argv.end());
    req.insert(req.end(), envText.begin(), envText.end());
    RunResult r;
    std::vector<std::string> resp;
    if (!SendStrings(fd_, req) || !RecvStrings(fd_, resp) || resp.size() != 5) {
      r.failure = "the spawner process is gone";
      return r;
    }
    r.ok = resp[0] == "1";
    r.seconds = std::stod(resp[1]);
    r.maxRssKib = std::stol(resp[2]);
    r.failure = resp[3];
    r.cpuSeconds = std::stod(resp[4]);
    return r;
  }

private:
  static void serve(int fd) {
    for (std::vector<std::string> req; RecvStrings(fd, req);) {
      if (req.size() < 4) return;
      const std::size_t argc = std::stoul(req[3]);
      const std::vector<std::string> argv(req.begin() + 4, req.begin() + 4 + static_cast<long>(argc));
      const std::vector<std::string> env(req.begin() + 4 + static_cast<long>(argc), req.end());
      const RunResult r = RunChildHere(argv, env, req[1], req[2], std::chrono::seconds(std::stol(req[0])));
      char secs[64], cpu[64];
      std::snprintf(secs, sizeof secs, "%.6f", r.seconds);
      std::snprintf(cpu, sizeof cpu, "%.6f", r.cpuSeconds);
      if (!SendStrings(fd, {r.ok ? "1" : "0", secs, std::to_string(r.maxRssKib), r.failure, cpu})) return;
    }
  }

  int fd_ = -1;
  pid_t pid_ = -1;
};

std::string ShellQuote(const std::string& s) {
  if (!s.empty() && s.find_first_of(" '\"\\;$&|<>*?[]{}()!#~`") == std::string::npos) return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// ---------------------------------------------------------------------------------------------
// Servers, tools and scenarios

enum class Proto { Sftp, Ftp, Ftps };
enum class Kind { Down, Up, FilesDown, FilesUp, List };

const char* ProtoName(Proto p) { return p == Proto::Sftp ? "sftp" : p == Proto::Ftp ? "ftp" : "ftps"; }

// Where a tool connects for one protocol: straight to the server or through the relay.
struct Endpoint {
  std::string host;
  int port = 0;
  std::string home;  // the login folder as the client names it ("/" for the chrooted FTP login)
  fs::path disk;     // the same folder on disk
};

struct Scenario {
  std::string name;
  Proto proto;
  Kind kind;
  bool relayed;
  std::string what;   // the data, for the table
  std::string unit;   // MB/s, files/s, entries/s
  double amount = 0;  // MB (10^6 bytes), files or entries per run
  bool far = false;   // through the far relay (relay80- rows; relayed is set too)
};

// What one tool runs for one scenario.
struct Invocation {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::string stdinText;  // written to a file given as stdin (sftp's batch)
  std::string shown;      // the command as printed (password masked)
};

struct Tool {
  std::string name;
  std::string path;
  std::function<bool(const Scenario&)> supports;
  bool ours = false;  // qvt itself, in one of its modes: not a peer to compare with
};

class Bench {
public:
  explicit Bench(Settings s) : S(std::move(s)) {}
  bool startSpawner() { return spawner_.start(); }

  int run();

private:
  bool startServers();
  void makeData();
  std::vector<Scenario> scenarios() const;
  Invocation invocation(const Tool& t, const Scenario& sc, const Endpoint& ep, const fs::path& out);
  bool verify(const Scenario& sc, const Endpoint& ep, const fs::path& out, std::string& why) const;
  void cleanup(const Scenario& sc, const Endpoint& ep, const fs::path& out) const;
  Endpoint endpoint(Proto p, bool relayed, bool far = false) const;
  std::string bigName(const Scenario& sc) const { return sc.relayed ? "relay-big.bin" : "big.bin"; }
  std::string filesName(const Scenario& sc) const {
    return sc.relayed ? "relay-files" : sc.proto == Proto::Ftps ? "ftps-files" : "files";
  }
  int fileCount(const Scenario& sc) const {
    return sc.relayed ? S.relayFiles : sc.proto == Proto::Ftps ? S.ftpsFiles : S.files;
  }
  std::uint64_t bigSize(const Scenario& sc) const { return sc.relayed ? S.relayBigBytes : S.bigBytes; }

  Settings S;
  Spawner spawner_;
  std::unique_ptr<TempDir> work_;
  std::unique_ptr<SshdPeer> sshd_;
  std::unique_ptr<ProftpdFtpPeer> ftpd_;
  std::unique_ptr<TcpProxy> sshRelay_, ftpRelay_, sshFarRelay_;
  int sshRelayPort_ = 0, ftpRelayPort_ = 0, sshFarRelayPort_ = 0;
  std::string password_;
  std::string sshKey_;
  int counter_ = 0;
};

bool Bench::startServers() {
  password_ = kTestAccountPassword;
  sshd_ = std::make_unique<SshdPeer>();
  if (!sshd_->available() || !sshd_->start()) {
    std::cerr << "sshd: " << sshd_->reason() << "\n";
    return false;
  }
  if (!sshd_->passwordAvailable()) {
    std::cerr << "sshd password logins are not possible here: " << sshd_->passwordNote() << "\n";
    return false;
  }
  const SshKey* key = sshd_->clientKey("ed25519");
  sshKey_ = key ? key->privatePath : "";
  TcpProxyOptions ro;
  ro.listenHost = "127.0.0.2";
  ro.delayToServer = ro.delayToClient = std::chrono::milliseconds(S.delayMs);
  sshRelay_ = std::make_unique<TcpProxy>(ro);
  sshRelayPort_ = sshRelay_->addListener(sshd_->port());
  if (sshRelayPort_ < 0 || !sshRelay_->start()) {
    std::cerr << "relay: " << sshRelay_->error() << "\n";
    return false;
  }
  TcpProxyOptions far = ro;
  far.delayToServer = far.delayToClient = std::chrono::milliseconds(S.farDelayMs);
  sshFarRelay_ = std::make_unique<TcpProxy>(far);
  sshFarRelayPort_ = sshFarRelay_->addListener(sshd_->port());
  if (sshFarRelayPort_ < 0 || !sshFarRelay_->start()) {
    std::cerr << "far relay: " << sshFarRelay_->error() << "\n";
    return false;
  }
  // One ProFTPD for plain FTP and explicit FTPS (TLS offered, not required). Its passive range is
  // also relayed on 127.0.0.2, so data connections to the control host pass through the relay.
  constexpr int kPassivePorts = 64;
  for (int attempt = 0; attempt < 20 && !ftpd_; ++attempt) {
    const int low = FreePort();
    auto relay = std::make_unique<TcpProxy>(ro);
    bool ok = true;
    for (int p = low; p < low + kPassivePorts && ok; ++p) ok = relay->addListener(p, p) == p;
    if (!ok) continue;
    ProftpdFtpOptions o;
    o.tls = ProftpdFtpOptions::Tls::Explicit;
    o.deflate = false;
    o.passivePortLow = low;
    o.passivePortHigh = low + kPassivePorts - 1;
    auto peer = std::make_unique<ProftpdFtpPeer>(o);
    if (!peer->available() || !peer->start()) {
      std::cerr << "proftpd: " << peer->reason() << "\n";
      return false;
    }
    ftpRelayPort_ = relay->addListener(peer->port());
    if (ftpRelayPort_ < 0 || !relay->start()) {
      std::cerr << "relay: " << relay->error() << "\n";
      return false;
    }
    ftpd_ = std::move(peer);
    ftpRelay_ = std::move(relay);
  }
  if (!ftpd_) std::cerr << "no free passive port range for the relay\n";
  return ftpd_ != nullptr;
}

Endpoint Bench::endpoint(Proto p, bool relayed, bool far) const {
  Endpoint e;
  if (p == Proto::Sftp) {
    e.host = relayed ? "127.0.0.2" : "127.0.0.1";
    e.port = far ? sshFarRelayPort_ : relayed ? sshRelayPort_ : sshd_->port();
    e.home = sshd_->rootDir();
    e.disk = sshd_->rootDir();
  } else {
    e.host = relayed ? "127.0.0.2" : "127.0.0.1";
    e.port = relayed ? ftpRelayPort_ : ftpd_->port();
    e.home = "/";
    e.disk = ftpd_->rootDir();
  }
  return e;
}

std::vector<Scenario> Bench::scenarios() const {
  std::vector<Scenario> all;
  auto mib = [](std::uint64_t b) { return std::to_string(b >> 20) + " MiB"; };
  for (bool relayed : {false, true}) {
    const std::string prefix = relayed ? "relay-" : "";
    const std::uint64_t big = relayed ? S.relayBigBytes : S.bigBytes;
    for (Proto p : {Proto::Sftp, Proto::Ftp, Proto::Ftps}) {
      const std::string pn = ProtoName(p);
      all.push_back({prefix + pn + "-down", p, Kind::Down, relayed, mib(big), "MB/s", big / 1e6});
      all.push_back({prefix + pn + "-up", p, Kind::Up, relayed, mib(big), "MB/s", big / 1e6});
    }
    for (Proto p : {Proto::Sftp, Proto::Ftp, Proto::Ftps}) {
      const std::string pn = ProtoName(p);
      const int files = relayed ? S.relayFiles : p == Proto::Ftps ? S.ftpsFiles : S.files;
      const std::string filesText = std::to_string(files) + " x " + std::to_string(S.fileBytes >> 10) + " KiB";
      all.push_back({prefix + pn + "-files-down", p, Kind::FilesDown, relayed, filesText, "files/s", double(files)});
      all.push_back({prefix + pn + "-files-up", p, Kind::FilesUp, relayed, filesText, "files/s", double(files)});
    }
  }
  // SFTP at a real distance: 80 ms round trip, where the pipeline depth decides the rate.
  for (Kind k : {Kind::Down, Kind::Up}) {
    Scenario sc{std::string("relay80-sftp-") + (k == Kind::Down ? "down" : "up"),
                Proto::Sftp,
                k,
                true,
                mib(S.relayBigBytes),
                "MB/s",
                S.relayBigBytes / 1e6};
    sc.far = true;
    all.push_back(sc);
  }
  for (Proto p : {Proto::Sftp, Proto::Ftp, Proto::Ftps})
    all.push_back({std::string(ProtoName(p)) + "-list", p, Kind::List, false, std::to_string(S.entries) + " entries",
                   "entries/s", double(S.entries)});
  if (S.only.empty()) return all;
  std::vector<Scenario> picked;
  for (const Scenario& sc : all) {
    for (const std::string& o : S.only) {
      // A name, or a prefix ending in '-' or a protocol ("sftp" picks the unrelayed SFTP rows).
      if (sc.name == o || (sc.name.starts_with(o) && (o.ends_with("-") || sc.name[o.size()] == '-'))) {
        picked.push_back(sc);
        break;
      }
    }
  }
  return picked;
}

void Bench::makeData() {
  const fs::path src = work_->subdir("src");
  std::vector<Scenario> all = scenarios();
  auto need = [&](auto pred) { return std::any_of(all.begin(), all.end(), pred); };
  const bool bigNeeded =
      need([](const Scenario& s) { return !s.relayed && (s.kind == Kind::Down || s.kind == Kind::Up); });
  const bool relayBigNeeded =
      need([](const Scenario& s) { return s.relayed && (s.kind == Kind::Down || s.kind == Kind::Up); });
  auto folderRow = [](const Scenario& s) { return s.kind == Kind::FilesDown || s.kind == Kind::FilesUp; };
  const bool filesNeeded =
      need([&](const Scenario& s) { return !s.relayed && s.proto != Proto::Ftps && folderRow(s); });
  const bool ftpsFilesNeeded =
      need([&](const Scenario& s) { return !s.relayed && s.proto == Proto::Ftps && folderRow(s); });
  const bool relayFilesNeeded =
      need([](const Scenario& s) { return s.relayed && (s.kind == Kind::FilesDown || s.kind == Kind::FilesUp); });
  const bool listNeeded = need([](const Scenario& s) { return s.kind == Kind::List; });
  const fs::path roots[] = {sshd_->rootDir(), ftpd_->rootDir()};
  std::cerr << "making the data in " << work_->path() << " ...\n";
  if (bigNeeded) WriteContent(src / "big.bin", S.bigBytes, 1);
  if (relayBigNeeded) WriteContent(src / "relay-big.bin", S.relayBigBytes, 2);
  if (filesNeeded) WriteFolder(src / "files", S.files, S.fileBytes);
  if (ftpsFilesNeeded) WriteFolder(src / "ftps-files", S.ftpsFiles, S.fileBytes);
  if (relayFilesNeeded) WriteFolder(src / "relay-files", S.relayFiles, S.fileBytes);
  for (const fs::path& root : roots) {
    for (const char* name : {"big.bin", "relay-big.bin", "files", "ftps-files", "relay-files"})
      if (fs::exists(src / name)) Place(src / name, root / name);
    if (listNeeded) {
      fs::create_directories(root / "list");
      for (int i = 0; i < S.entries; ++i) {
        const int fd = open((root / "list" / ("entry-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) close(fd);
      }
    }
  }
}

Invocation Bench::invocation(const Tool& t, const Scenario& sc, const Endpoint& ep, const fs::path& out) {
  Invocation inv;
  const std::string user = kTestAccountName;
  const std::string port = std::to_string(ep.port);
  const fs::path src = fs::path(work_->path()) / "src";
  const std::string big = bigName(sc), files = filesName(sc);
  const std::string up = "up-" + std::to_string(++counter_);  // remote name of an upload
  auto remote = [&](const std::string& name) { return ep.home == "/" ? "/" + name : ep.home + "/" + name; };
  inv.env["XDG_DATA_HOME"] = (fs::path(work_->path()) / "xdg").string();
  inv.env["HOME"] = (fs::path(work_->path()) / "home").string();

  if (t.ours) {
    const std::string scheme = ProtoName(sc.proto);
    const std::string url = scheme + "://" + user + "@" + ep.host + ":" + port + (ep.home == "/" ? "/" : ep.home);
    inv.env["QVT_PASSWORD"] = password_;
    std::vector<std::string> a = {t.path};
    // The fixed block table, so that the price of the compatible mode stays visible.
    if (t.name == "qvt compatible") a.push_back("--sftp-compatible");
    switch (sc.kind) {
      case Kind::Down: a.insert(a.end(), {"get", "--accept-new", url, big, out.string()}); break;
      case Kind::Up: a.insert(a.end(), {"put", "--accept-new", url, (src / big).string(), up}); break;
      case Kind::FilesDown: a.insert(a.end(), {"get", "-r", "--accept-new", url, files, out.string()}); break;
      case Kind::FilesUp: a.insert(a.end(), {"put", "-r", "--accept-new", url, (src / files).string(), up}); break;
      case Kind::List: a.insert(a.end(), {"ls", "-l", "--accept-new", url, "list"}); break;
    }
    inv.argv = a;
  } else if (t.name == "OpenSSH sftp") {
    inv.argv = {t.path,
                "-q",
                "-b",
                "-",
                "-o",
                "BatchMode=yes",
                "-o",
                "StrictHostKeyChecking=no",
                "-o",
                "UserKnownHostsFile=/dev/null",
                "-i",
                sshKey_,
                "-P",
                port,
                user + "@" + ep.host};
    std::string cmd = "cd " + ep.home + "\n";
    switch (sc.kind) {
      case Kind::Down: cmd += "get " + big + " " + out.string(); break;
      case Kind::Up: cmd += "put " + (src / big).string() + " " + up; break;
      case Kind::FilesDown: cmd += "get -r " + files + " " + out.string(); break;
      case Kind::FilesUp: cmd += "put -r " + (src / files).string() + " " + up; break;
      case Kind::List: cmd += "ls -l list"; break;
    }
    inv.stdinText = cmd + "\n";
  } else if (t.name == "curl") {
    const std::string base = std::string(ProtoName(sc.proto) == std::string("ftps") ? "ftp" : ProtoName(sc.proto)) +
                             "://" + ep.host + ":" + port;
    std::vector<std::string> a = {t.path, "-sS", "-u", user + ":" + password_};
    if (sc.proto == Proto::Sftp) a.push_back("--insecure");
    else a.push_back("--ftp-skip-pasv-ip");
    if (sc.proto == Proto::Ftps) a.insert(a.end(), {"--ssl-reqd", "--insecure"});
    switch (sc.kind) {
      case Kind::Down: a.insert(a.end(), {base + remote(big), "-o", out.string()}); break;
      case Kind::Up: a.insert(a.end(), {"-T", (src / big).string(), base + remote(up)}); break;
      case Kind::FilesDown:
      case Kind::FilesUp: break;  // not offered, see the tool list
      case Kind::List: a.insert(a.end(), {base + remote("list") + "/"}); break;
    }
    inv.argv = a;
  } else {  // lftp
    std::string set = "set net:max-retries 1; set net:timeout 60; set cmd:fail-exit yes; ";
    std::string open;
    if (sc.proto == Proto::Sftp) {
      set += "set sftp:connect-program 'ssh -a -x -i " + sshKey_ +
             " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'; ";
      open = "open -u " + user + ", -p " + port + " sftp://" + ep.host + "; cd " + ep.home + "; ";
    } else {
      set += "set ftp:ignore-pasv-address yes; ";
      set += sc.proto == Proto::Ftps
                 ? "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ftp:ssl-protect-list yes; "
                   "set ssl:verify-certificate no; "
                 : "set ftp:ssl-allow no; ";
      open = "open -u " + user + "," + password_ + " -p " + port + " ftp://" + ep.host + "; ";
    }
    std::string cmd;
    switch (sc.kind) {
      case Kind::Down: cmd = "get " + big + " -o " + out.string(); break;
      case Kind::Up: cmd = "put " + (src / big).string() + " -o " + up; break;
      case Kind::FilesDown: cmd = "mirror " + files + " " + out.string(); break;
      case Kind::FilesUp: cmd = "mirror -R " + (src / files).string() + " " + up; break;
      case Kind::List: cmd = "cls -l list"; break;
    }
    inv.argv = {t.path, "-c", set + open + cmd};
  }
  // The command as printed: password masked, sftp's batch shown as its lines.
  std::string shown;
  for (const auto& a : inv.argv) {
    std::string x = a;
    for (std::size_t at; (at = x.find(password_)) != std::string::npos;) x.replace(at, password_.size(), "***");
    shown += (shown.empty() ? "" : " ") + ShellQuote(x);
  }
  if (!inv.stdinText.empty()) {
    std::string batch = inv.stdinText;
    std::replace(batch.begin(), batch.end(), '\n', ';');
    shown += " <<< " + ShellQuote(batch);
  }
  if (inv.env.count("QVT_PASSWORD")) shown = "QVT_PASSWORD=*** " + shown;
  inv.shown = shown;
  return inv;
}

bool Bench::verify(const Scenario& sc, const Endpoint& ep, const fs::path& out, std::string& why) const {
  const std::string up = "up-" + std::to_string(counter_);
  switch (sc.kind) {
    case Kind::Down:
      if (SizeOf(out) != static_cast<std::int64_t>(bigSize(sc))) why = "downloaded size " + std::to_string(SizeOf(out));
      break;
    case Kind::Up:
      if (SizeOf(ep.disk / up) != static_cast<std::int64_t>(bigSize(sc)))
        why = "uploaded size " + std::to_string(SizeOf(ep.disk / up));
      break;
    case Kind::FilesDown:
    case Kind::FilesUp: {
      // Tools put a downloaded folder either into the target or under its name there.
      fs::path dir = sc.kind == Kind::FilesUp ? ep.disk / up : out;
      if (sc.kind == Kind::FilesDown && fs::is_directory(out / filesName(sc))) dir = out / filesName(sc);
      const auto [n, bytes] = FolderStats(dir);
      if (n != fileCount(sc) || bytes != S.fileBytes * static_cast<std::uint64_t>(fileCount(sc)))
        why = std::to_string(n) + " files, " + std::to_string(bytes) + " bytes in " + dir.string();
      break;
    }
    case Kind::List: break;
  }
  return why.empty();
}

void Bench::cleanup(const Scenario& sc, const Endpoint& ep, const fs::path& out) const {
  std::error_code ec;
  fs::remove_all(out, ec);
  if (sc.kind == Kind::Up || sc.kind == Kind::FilesUp) fs::remove_all(ep.disk / ("up-" + std::to_string(counter_)), ec);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string Rate(double v) { return v >= 100 ? Fixed(v, 0) : v >= 10 ? Fixed(v, 1) : Fixed(v, 2); }

std::string Now() {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int Bench::run() {
  const std::vector<Tool> tools = {
      {"qvt", S.qvtPath, [](const Scenario&) { return true; }, true},
      {"qvt compatible", S.qvtPath,
       [](const Scenario& s) { return s.proto == Proto::Sftp && (s.kind == Kind::Down || s.kind == Kind::Up); }, true},
      {"OpenSSH sftp", FindExecutable({"/usr/bin/sftp"}), [](const Scenario& s) { return s.proto == Proto::Sftp; }},
      // curl has no recursive or mirror mode; a URL glob over the numbered files would work, but
      // curl waits about 140 ms (FTP) to 500 ms (FTPS) per file there, which made the folder rows
      // its own slowness test and the run too long.
      {"curl", FindExecutable({"/usr/bin/curl"}),
       [](const Scenario& s) { return s.kind != Kind::FilesDown && s.kind != Kind::FilesUp; }},
      {"lftp", FindExecutable({"/usr/bin/lftp"}), [](const Scenario&) { return true; }},
  };
  const std::vector<Scenario> picked = scenarios();
  if (S.listOnly) {
    for (const Scenario& sc : picked) std::cout << sc.name << "  (" << sc.what << ", " << sc.unit << ")\n";
    return 0;
  }
  if (picked.empty()) {
    std::cerr << "no scenario matches\n";
    return 1;
  }
  if (access(S.qvtPath.c_str(), X_OK) != 0) {
    std::cerr << "qvt not found at " << S.qvtPath << " (--qvt PATH)\n";
    return 1;
  }
  work_ = std::make_unique<TempDir>("qv-bench");
  if (S.keep) work_->keep();
  work_->subdir("xdg");
  work_->subdir("home");
  work_->subdir("logs");
  if (!startServers()) return 1;
  makeData();
  const std::string loadBefore = LoadAverage();
  const auto started = std::chrono::steady_clock::now();

  struct Cell {
    std::vector<double> rates;
    std::vector<double> cpuPerGiB;  // CPU seconds per GiB moved, rows in MB/s
    long maxRssKib = 0;
    int failures = 0;
    bool used = false;
    std::string firstFailure;
  };
  std::vector<std::vector<Cell>> cells(picked.size(), std::vector<Cell>(tools.size()));
  std::vector<std::string> commands;
  constexpr std::chrono::milliseconds kSettle{600};
  auto lastEnd = std::chrono::steady_clock::now();
  for (std::size_t si = 0; si < picked.size(); ++si) {
    const Scenario& sc = picked[si];
    const Endpoint ep = endpoint(sc.proto, sc.relayed, sc.far);
    for (int run = 0; run < S.runs; ++run) {
      // Each run starts with another tool, so that none always follows the previous row's
      // clean-up or always comes first after a server start.
      std::vector<std::size_t> order;
      for (std::size_t ti = 0; ti < tools.size(); ++ti)
        if (!tools[ti].path.empty() && tools[ti].supports(sc)) order.push_back(ti);
      if (!order.empty())
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(run % order.size()), order.end());
      for (std::size_t ti : order) {
        const Tool& t = tools[ti];
        Cell& cell = cells[si][ti];
        cell.used = true;
        const fs::path out = fs::path(work_->path()) / "out";
        std::error_code ec;
        fs::remove_all(out, ec);
        if (sc.kind == Kind::FilesDown) fs::create_directories(out);
        const Invocation inv = invocation(t, sc, ep, out);
        if (run == 0 && !sc.relayed) commands.push_back("- `" + sc.name + "`, " + t.name + ": `" + inv.shown + "`");
        std::string stdinPath;
        if (!inv.stdinText.empty()) {
          stdinPath = work_->file("stdin.txt");
          WriteTextFile(stdinPath, inv.stdinText);
        }
        const std::string log =
            work_->file("logs/" + sc.name + "-" + std::to_string(ti) + "-" + std::to_string(run) + ".log");
        // ProFTPD's master process naps about 0.4 s after a session ends before it greets the next
        // connection; a run that started within that time would carry the previous run's wait.
        std::this_thread::sleep_until(lastEnd + kSettle);
        RunResult r = spawner_.run(inv.argv, inv.env, log, stdinPath, S.timeout);
        lastEnd = std::chrono::steady_clock::now();
        std::string why = r.failure;
        if (r.ok && !verify(sc, ep, out, why)) r.ok = false;
        cell.maxRssKib = std::max(cell.maxRssKib, r.maxRssKib);
        if (r.ok) {
          cell.rates.push_back(sc.amount / r.seconds);
          if (sc.unit == "MB/s") cell.cpuPerGiB.push_back(r.cpuSeconds / (sc.amount * 1e6 / (1u << 30)));
        } else {
          ++cell.failures;
          if (cell.firstFailure.empty()) cell.firstFailure = why;
          std::cerr << sc.name << " " << t.name << " run " << run + 1 << " failed: " << why << "\n  " << inv.shown
                    << "\n"
                    << TailFile(log, 1500) << "\n";
        }
        std::cerr << sc.name << " " << t.name << " run " << run + 1 << ": "
                  << (r.ok ? Rate(sc.amount / r.seconds) + " " + sc.unit : std::string("failed")) << " ("
                  << Fixed(r.seconds, 2) << " s, " << r.maxRssKib / 1024 << " MiB)\n";
        cleanup(sc, ep, out);
      }
    }
  }
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;

  // The table: median rate and peak RSS per tool, qvt over the best peer. qvt in the compatible
  // mode has a table of its own below, with the CPU time of every tool.
  constexpr std::size_t kCompatible = 1;  // index of "qvt compatible" in tools
  std::vector<std::size_t> shown;         // tools of the main table
  for (std::size_t ti = 0; ti < tools.size(); ++ti)
    if (ti != kCompatible) shown.push_back(ti);
  std::vector<double> best(picked.size(), 0);  // best peer's median per scenario
  for (std::size_t si = 0; si < picked.size(); ++si)
    for (std::size_t ti = 0; ti < tools.size(); ++ti)
      if (!tools[ti].ours && !cells[si][ti].rates.empty()) best[si] = std::max(best[si], Median(cells[si][ti].rates));
  auto ratio = [&](std::size_t si, std::size_t ti) {
    const Cell& c = cells[si][ti];
    return !c.rates.empty() && best[si] > 0 ? Fixed(Median(c.rates) / best[si], 2) : std::string("-");
  };
  std::ostringstream md;
  md << "| Scenario | Data | Unit |";
  for (std::size_t ti : shown) md << " " << tools[ti].name << " |";
  md << " qvt / best peer |";
  for (std::size_t ti : shown) md << " " << tools[ti].name << " peak MiB |";
  md << "\n|---|---|---|";
  for (std::size_t i = 0; i < shown.size() * 2 + 1; ++i) md << "---:|";
  md << "\n";
  for (std::size_t si = 0; si < picked.size(); ++si) {
    const Scenario& sc = picked[si];
    md << "| " << sc.name << " | " << sc.what << " | " << sc.unit << " |";
    for (std::size_t ti : shown) {
      const Cell& c = cells[si][ti];
      if (!c.used) md << " - |";
      else if (c.rates.empty()) md << " failed |";
      else
        md << " " << Rate(Median(c.rates)) << (c.failures ? " (" + std::to_string(c.failures) + " failed)" : "")
           << " |";
    }
    md << " " << ratio(si, 0) << " |";
    for (std::size_t ti : shown) {
      const Cell& c = cells[si][ti];
      md << " " << (c.used ? Fixed(c.maxRssKib / 1024.0, 1) : std::string("-")) << " |";
    }
    md << "\n";
  }
  // Transfers: the compatible mode's rate beside the fast one, and CPU seconds per GiB per tool.
  bool transfers = false;
  for (const Scenario& sc : picked) transfers = transfers || sc.unit == "MB/s";
  if (transfers) {
    md << "\n| Scenario | qvt | qvt compatible | compatible / qvt | compatible / best peer |";
    for (const Tool& t : tools) md << " " << t.name << " CPU s/GiB |";
    md << "\n|---|";
    for (std::size_t i = 0; i < tools.size() + 4; ++i) md << "---:|";
    md << "\n";
    for (std::size_t si = 0; si < picked.size(); ++si) {
      if (picked[si].unit != "MB/s") continue;
      const Cell& fast = cells[si][0];
      const Cell& table = cells[si][kCompatible];
      auto rate = [](const Cell& c) { return c.rates.empty() ? std::string("-") : Rate(Median(c.rates)); };
      md << "| " << picked[si].name << " | " << rate(fast) << " | " << rate(table) << " | "
         << (fast.rates.empty() || table.rates.empty() ? std::string("-")
                                                       : Fixed(Median(table.rates) / Median(fast.rates), 2))
         << " | " << ratio(si, kCompatible) << " |";
      for (std::size_t ti = 0; ti < tools.size(); ++ti) {
        const Cell& c = cells[si][ti];
        md << " " << (c.cpuPerGiB.empty() ? std::string("-") : Fixed(Median(c.cpuPerGiB), 2)) << " |";
      }
      md << "\n";
    }
  }
  std::ostringstream notes;
  notes
      << "\nMedian of " << S.runs
      << " run(s) per tool; tools alternate within each run, each run starting with the next tool. Rates: MB = 10^6 "
         "bytes; "
      << "each run is one process (connect and login included). Peak MiB: ru_maxrss of the process and the "
      << "children it waited for (ssh under sftp and lftp); CPU s/GiB: user and system time of the same, per GiB "
      << "moved. `qvt compatible` is qvt with --sftp-compatible (the fixed block table). Relayed rows (`relay-`) "
      << "go through a loopback relay "
      << "adding " << S.delayMs << " ms each way (" << 2 * S.delayMs
      << " ms round trip), with smaller data; `relay80-` rows through one adding " << S.farDelayMs << " ms each way ("
      << 2 * S.farDelayMs << " ms round trip). "
      << "FTPS: explicit TLS, protected data (PROT P). qvt runs with its default of one connection (-j 1); "
      << "lftp mirror with its default of one file at a time; OpenSSH sftp get -r / put -r; curl has no recursive mode "
      << "and is left out of the folder rows. Downloads are checked by size, folders by file count and total size.\n"
      << "Started " << Now() << ", load average before: " << loadBefore << ", after: " << LoadAverage()
      << " (2 cores shared with other work); took " << Fixed(minutes, 1) << " min.\n";
  std::ostringstream cmds;
  cmds << "\nCommands (first run; relayed rows use the same with the relay's address and port):\n\n";
  for (const std::string& c : commands) cmds << c << "\n";
  std::cout << md.str() << notes.str() << cmds.str();
  if (!S.markdownPath.empty()) {
    std::ofstream f(S.markdownPath, std::ios::trunc);
    f << md.str() << notes.str() << cmds.str();
    if (!f) {
      std::cerr << "cannot write " << S.markdownPath << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  try {
    ParseSettings(argc, argv, s);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n" << kUsage;
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  Bench bench(std::move(s));
  if (!bench.startSpawner()) {
    std::cerr << "cannot start the spawner process\n";
    return 1;
  }
  return bench.run();
}
