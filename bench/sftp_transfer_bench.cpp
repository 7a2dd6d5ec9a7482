// Download and upload of one file (1 GiB unless a size in MiB is given) against a loopback sshd:
// our client beside OpenSSH's sftp, curl (sftp://) and lftp (sftp://), all in the same run;
// prints MB/s per tool and our ratio to the best peer. Ours runs with the program's transfer
// tuning ("ours fast": continuous pipeline, large window) and in the compatible mode ("ours
// table": the server block table), and OpenSSH sftp also runs held to that table (-B 8192 -R 32
// down, -B 131072 -R 1 up), so the price of the compatible mode stays visible. With --latency MS
// (or passes at 20 and 80 ms after the first when --with-latency is given) the same runs go
// through the test fixtures' relay, holding every chunk MS/2 milliseconds in each direction (the
// kernel here has no netem). Not a test.
//
//   sftp_transfer_bench [MiB] [--latency RTT_MS] [--with-latency] [--only-ours]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSftpTransferTuning.h"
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

struct TResult {
  std::string Tool;
  double Down = 0, Up = 0;  // MB/s, 0 = failed or not installed
};

// One pass: every tool uploads src and downloads the uploaded file, through `port`.
std::vector<TResult> Pass(SshdPeer& peer, int port, const fs::path& dir, std::uint64_t size, bool onlyOurs) {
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

  // Ours as the program runs it (fast), then in the compatible mode (the server table).
  for (const bool fast : {true, false}) {
    TResult r{fast ? "ours fast" : "ours table"};
    TCvSimpleSFTPClient c;
    ApplySftpTransferTuning(c, fast ? TKvSftpTransferTuning::sttFast : TKvSftpTransferTuning::sttCompatible);
    c.SetAddress("127.0.0.1");
    c.SetPort(port);
    c.Username = peer.user();
    c.Password = peer.password();
    c.AuthenticationTypes = 4 | 16;
    c.OnKeyValidate = [](const TCvSSHKey&, bool& v) { v = true; };
    c.OnAuthenticationKeyboard = [&](const std::vector<std::string>& p, const std::vector<bool>&,
                                     std::vector<std::string>& resp) { resp.assign(p.size(), peer.password()); };
    c.Open();
    bool ok = false;
    const std::string rf = remoteFile(fast ? "ours" : "ours2");
    const fs::path lf = dir / "ours.bin";
    double t = Seconds(
        [&] {
          c.UploadFile(src.string(), rf);
          return true;
        },
        ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds(
        [&] {
          c.DownloadFile(rf, lf.string());
          return sizeIs(lf);
        },
        ok);
    if (ok) r.Down = mb / t;
    c.RemoveFile(rf);
    c.Close(true);
    fs::remove(lf);
    out.push_back(r);
  }
  if (onlyOurs) return out;

  const SshKey* key = peer.clientKey("ed25519");
  const std::string sshOpts =
      "-o BatchMode=yes -o StrictHostKeyChecking=no "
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
    double t = Seconds(
        [&] {
          return Run("echo " + Quote("put " + src.string() + " " + rf) + " | " + cmd(own ? "" : "-B 131072 -R 1"));
        },
        ok);
    if (ok && fs::file_size(rf) == size) r.Up = mb / t;
    t = Seconds(
        [&] {
          return Run("echo " + Quote("get " + rf + " " + lf.string()) + " | " + cmd(own ? "" : "-B 8192 -R 32")) &&
                 sizeIs(lf);
        },
        ok);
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
    const std::string pre =
        "lftp -c " + Quote("set sftp:connect-program \"ssh -a -x " + sshOpts + " -i " + key->privatePath +
                           "\"; open -u " + peer.user() + ", -p " + std::to_string(port) + " sftp://127.0.0.1; ");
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
    if (r.Tool.rfind("ours", 0) != 0 && r.Tool != "sftp at table")
      bestDown = std::max(bestDown, r.Down), bestUp = std::max(bestUp, r.Up);
  }
  const TResult& o = rs.front();
  if (bestDown > 0 && bestUp > 0)
    std::printf(
        "  ratio ours fast/best peer: download %.2f, upload %.2f (\"ours table\" and \"sftp at\n"
        "  table\" show the compatible mode: ours on the table, OpenSSH sftp held to it)\n",
        o.Down / bestDown, o.Up / bestUp);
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
  std::printf("SFTP transfer of %llu MiB against OpenSSH sshd on loopback\n", static_cast<unsigned long long>(mib));
  if (latency == 0) {
    Print("direct loopback:", Pass(peer, peer.port(), dir, size, onlyOurs));
  }
  std::vector<int> rtts;
  if (latency > 0) rtts.push_back(latency);
  else if (withLatency) rtts = {20, 80};
  for (const int rtt : rtts) {
    TcpProxyOptions options;
    options.delayToServer = options.delayToClient = std::chrono::milliseconds(rtt / 2);
    TcpProxy proxy(options);
    if (proxy.addListener(peer.port()) < 0 || !proxy.start()) {
      std::fprintf(stderr, "relay: %s\n", proxy.error().c_str());
      return 1;
    }
    Print("through a proxy adding " + std::to_string(rtt) + " ms round trip:",
          Pass(peer, proxy.port(), dir, size, onlyOurs));
  }
  fs::remove_all(dir);
  return 0;
}
