// Download and upload of one file (1 GiB unless a size in MiB is given) against a loopback sshd:
// our client beside OpenSSH's sftp, curl (sftp://) and lftp (sftp://), all in the same run;
// prints MB/s per tool and our ratio to the best peer. A second row of ours uses 32 KiB blocks
// 64 deep instead of the server table's pipeline, and a row of OpenSSH sftp held to that table
// (-B 8192 -R 32 down, -B 131072 -R 1 up), to show what the table itself costs. With --latency MS (or a second pass after
// the first when --with-latency is given) the same runs go through a TCP proxy in this file that
// holds every chunk MS/2 milliseconds in each direction (the kernel here has no netem). Not a test.
//
//   sftp_transfer_bench [MiB] [--latency RTT_MS] [--with-latency] [--only-ours]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SshdPeer.h"
#include "sftp/CvSimpleSFTPClient.h"

namespace fs = std::filesystem;
using namespace qvpeers;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(const std::function<bool()>& f, bool& ok) {
  const auto t0 = Clock::now();
  ok = f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// Forwards loopback TCP connections to a target port, holding every chunk for a fixed delay in
// each direction before passing it on.
class TLatencyProxy {
public:
  TLatencyProxy(int targetPort, int oneWayMs) : FTarget(targetPort), FDelay(oneWayMs) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, 16);
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~TLatencyProxy() {
    FStop = true;
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FAcceptor.join();
    {
      std::lock_guard<std::mutex> g(FMutex);
      for (int fd : FSockets) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : FThreads) t.join();
    for (int fd : FSockets) close(fd);
  }
  int Port() const { return FPort; }

private:
  struct TChunk {
    Clock::time_point Due;
    std::vector<char> Data;  // empty = end of stream
  };
  struct TPipe {
    std::mutex M;
    std::condition_variable Cv;
    std::deque<TChunk> Q;
  };

  void AcceptLoop() {
    for (;;) {
      const int in = accept(FListen, nullptr, nullptr);
      if (in < 0) return;
      const int out = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(FTarget));
      if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(in);
        close(out);
        continue;
      }
      int one = 1;
      setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> g(FMutex);
      FSockets.push_back(in);
      FSockets.push_back(out);
      Direction(in, out);
      Direction(out, in);
    }
  }

  void Direction(int from, int to) {
    auto pipe = std::make_shared<TPipe>();
    FThreads.emplace_back([this, from, pipe] {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        const ssize_t n = recv(from, buf.data(), buf.size(), 0);
        TChunk c{Clock::now() + std::chrono::milliseconds(FDelay), {}};
        if (n > 0) c.Data.assign(buf.data(), buf.data() + n);
        {
          std::lock_guard<std::mutex> g(pipe->M);
          pipe->Q.push_back(std::move(c));
        }
        pipe->Cv.notify_one();
        if (n <= 0) return;
      }
    });
    FThreads.emplace_back([from, to, pipe] {
      for (;;) {
        TChunk c;
        {
          std::unique_lock<std::mutex> g(pipe->M);
          pipe->Cv.wait(g, [&] { return !pipe->Q.empty(); });
          c = std::move(pipe->Q.front());
          pipe->Q.pop_front();
        }
        std::this_thread::sleep_until(c.Due);
        if (c.Data.empty()) {
          shutdown(to, SHUT_WR);
          return;
        }
        std::size_t done = 0;
        while (done < c.Data.size()) {
          const ssize_t n = send(to, c.Data.data() + done, c.Data.size() - done, MSG_NOSIGNAL);
          if (n <= 0) {
            shutdown(from, SHUT_RDWR);
            return;
          }
          done += static_cast<std::size_t>(n);
        }
      }
    });
  }

  int FTarget, FDelay, FListen = -1, FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptor;
  std::mutex FMutex;
  std::vector<int> FSockets;
  std::vector<std::thread> FThreads;
};

struct TResult {
  std::string Tool;
  double Down = 0, Up = 0;  // MB/s, 0 = failed or not installed
};

// One pass: every tool uploads src and downloads the uploaded file, through `port`.
std::vector<TResult> Pass(SshdPeer& peer, int port, const fs::path& dir, std::uint64_t size,
                          bool onlyOurs) {
  const double mb = static_cast<double>(size) / 1e6;
  const fs::path src = dir / "src.bin";
  const std::string remoteDir = peer.rootDir();
  const std::string pid = std::to_string(getpid());
  auto sizeIs = [&](const fs::path& p) {
    std::error_code ec;
    return fs::file_size(p, ec) == size;
  };
  auto remoteFile = [&](const std::string& tool) { return remoteDir + "/bench_" + tool + "_" + pid; };
  std::vector<TResult> out;

  // Ours with the server table's pipeline, then (for comparison only) with larger blocks and a
  // deeper pipeline than the table gives OpenSSH, to show what the table costs.
  for (const bool tableSettings : {true, false}) {
    TResult r{tableSettings ? "ours" : "ours 32Kx64"};
    TCvSimpleSFTPClient c;
    if (!tableSettings) {
      c.AutoAdjustTransferBlock() = false;
      c.DownloadBlockSize() = 32768;
      c.UploadBlockSize() = 32768;
      c.SetPipelineLength(64);
    }
    c.SetAddress("127.0.0.1");
    c.SetPort(port);
    c.Username = peer.user();
    c.Password = peer.password();
    c.AuthenticationTypes = 4 | 16;
    c.OnKeyValidate = [](const TCvSSHKey&, bool& v) { v = true; };
    c.OnAuthenticationKeyboard = [&](const std::vector<std::string>& p, const std::vector<bool>&,
                                     std::vector<std::string>& resp) {
      resp.assign(p.size(), peer.password());
    };
    c.Open();
    bool ok = false;
    const std::string rf = remoteFile(tableSettings ? "ours" : "ours2");
    const fs::path lf = dir / "ours.bin";
    double t = Seconds([&] { c.UploadFile(src.string(), rf); return true; }, ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds([&] { c.DownloadFile(rf, lf.string()); return sizeIs(lf); }, ok);
    if (ok) r.Down = mb / t;
    c.RemoveFile(rf);
    c.Close(true);
    fs::remove(lf);
    out.push_back(r);
  }
  if (onlyOurs) return out;

  const SshKey* key = peer.clientKey("ed25519");
  const std::string sshOpts = "-o BatchMode=yes -o StrictHostKeyChecking=no "
                              "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
  // OpenSSH sftp as it comes, then (for comparison only) held to the pipeline our table gives an
  // OpenSSH server: 8 KiB reads 32 deep, one 128 KiB write at a time.
  for (const bool own : {true, false}) {
    if (!Installed("/usr/bin/sftp") || !key) break;
    TResult r{own ? "OpenSSH sftp" : "sftp at table"};
    const std::string rf = remoteFile("sftp");
    const fs::path lf = dir / "sftp.bin";
    auto cmd = [&](const char* pipeline) {
      return "sftp -q " + std::string(pipeline) + " " + sshOpts + " -i " + key->privatePath + " -P " +
             std::to_string(port) + " -b - " + peer.user() + "@127.0.0.1 >/dev/null 2>&1";
    };
    bool ok = false;
    double t = Seconds([&] {
      return Run("echo " + Quote("put " + src.string() + " " + rf) + " | " + cmd(own ? "" : "-B 131072 -R 1"));
    }, ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds([&] {
      return Run("echo " + Quote("get " + rf + " " + lf.string()) + " | " + cmd(own ? "" : "-B 8192 -R 32")) &&
             sizeIs(lf);
    }, ok);
    if (ok) r.Down = mb / t;
    fs::remove(rf);
    fs::remove(lf);
    out.push_back(r);
  }
  if (Installed("/usr/bin/curl") && peer.passwordAvailable()) {
    TResult r{"curl"};
    const std::string rf = remoteFile("curl");
    const fs::path lf = dir / "curl.bin";
    const std::string url = "sftp://127.0.0.1:" + std::to_string(port);
    const std::string auth = "-s -S -k -u " + Quote(peer.user() + ":" + peer.password());
    bool ok = false;
    double t = Seconds([&] { return Run("curl " + auth + " -T " + src.string() + " " + url + rf); }, ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds([&] { return Run("curl " + auth + " -o " + lf.string() + " " + url + rf) && sizeIs(lf); }, ok);
    if (ok) r.Down = mb / t;
    fs::remove(rf);
    fs::remove(lf);
    out.push_back(r);
  }
  if (Installed("/usr/bin/lftp") && key) {
    TResult r{"lftp"};
    const std::string rf = remoteFile("lftp");
    const fs::path lf = dir / "lftp.bin";
    // Key login through lftp's ssh subprocess; the password stays unused.
    const std::string pre = "lftp -c " + Quote("set sftp:connect-program \"ssh -a -x " + sshOpts + " -i " +
                                               key->privatePath + "\"; open -u " + peer.user() +
                                               ", -p " + std::to_string(port) + " sftp://127.0.0.1; ");
    auto lftp = [&](const std::string& what) {
      // pre ends with "; '" so append inside the quotes.
      std::string c = pre;
      c.insert(c.size() - 1, what);
      return Run(c + " >/dev/null 2>&1");
    };
    bool ok = false;
    double t = Seconds([&] { return lftp("put " + src.string() + " -o " + rf); }, ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds([&] { return lftp("get " + rf + " -o " + lf.string()) && sizeIs(lf); }, ok);
    if (ok) r.Down = mb / t;
    fs::remove(rf);
    fs::remove(lf);
    out.push_back(r);
  }
  return out;
}

void Print(const std::string& title, const std::vector<TResult>& rs) {
  std::printf("%s\n", title.c_str());
  std::printf("  %-14s %12s %12s\n", "tool", "down MB/s", "up MB/s");
  double bestDown = 0, bestUp = 0;
  for (const auto& r : rs) {
    std::printf("  %-14s %12.1f %12.1f\n", r.Tool.c_str(), r.Down, r.Up);
    if (r.Tool.rfind("ours", 0) != 0 && r.Tool != "sftp at table") bestDown = std::max(bestDown, r.Down), bestUp = std::max(bestUp, r.Up);
  }
  const TResult& o = rs.front();
  if (bestDown > 0 && bestUp > 0)
    std::printf("  ratio ours/best peer: download %.2f, upload %.2f (\"ours 32Kx64\" and \"sftp at\n"
                "  table\" are comparisons only: ours off the table, OpenSSH sftp held to it)\n", o.Down / bestDown, o.Up / bestUp);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  int latency = 0;
  bool withLatency = false, onlyOurs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--latency" && i + 1 < argc) latency = std::atoi(argv[++i]);
    else if (a == "--with-latency") withLatency = true;
    else if (a == "--only-ours") onlyOurs = true;
    else mib = std::strtoull(a.c_str(), nullptr, 10);
  }
  const std::uint64_t size = mib << 20;
  SshdPeer peer;
  if (!peer.available() || !peer.start()) {
    std::printf("sshd not available: %s\n", peer.reason().c_str());
    return 0;
  }
  char tmpl[] = "/tmp/qv_sftp_bench_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  {
    std::ofstream out(dir / "src.bin", std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
      for (auto& v : block) v = gen();
      const std::uint64_t n = std::min<std::uint64_t>(block.size() * 8, size - done);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    }
  }
  std::printf("SFTP transfer of %llu MiB against OpenSSH sshd on loopback\n",
              static_cast<unsigned long long>(mib));
  if (latency == 0) {
    Print("direct loopback:", Pass(peer, peer.port(), dir, size, onlyOurs));
  }
  if (latency > 0 || withLatency) {
    const int rtt = latency > 0 ? latency : 20;
    TLatencyProxy proxy(peer.port(), rtt / 2);
    Print("through a proxy adding " + std::to_string(rtt) + " ms round trip:",
          Pass(peer, proxy.Port(), dir, size, onlyOurs));
  }
  fs::remove_all(dir);
  return 0;
}
