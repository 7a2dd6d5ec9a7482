// FTP transfer throughput of TCvSimpleFTPSClient against curl and lftp, all talking to the same
// ProFTPD on loopback in the same run: download and upload of one large file, plain and explicit TLS
// with a protected data channel (PROT P). The three clients alternate, three runs each; every run
// includes connecting and logging in. Prints the median MB/s (10^6 bytes per second), ours divided
// by the best peer's, each client's median CPU seconds per run (user + system; steadier than the
// rates on a shared machine, where the server and other work compete for the cores), and our
// process's peak resident memory (flat: the file never sits in memory).
//
// Usage: ftp_transfer_bench [size in MiB, 1024 by default] [ours]
//   "ours" runs only our client (one run per case, no peers), for profiling.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProftpdPeer.h"
#include "ftp/CvSimpleFTPSClient.h"

using namespace qvpeers;

namespace {

constexpr int kRuns = 3;

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Incompressible content, written once; xorshift keeps the generation quick.
void WriteContent(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < size;) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    std::size_t n = std::min(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::int64_t>(in.tellg()) : -1;
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds this process has used so far.
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

// Runs a peer client (args[0] on PATH) and stops the benchmark when it fails; returns the CPU
// seconds the client used.
double RunPeer(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return CpuSeconds(usage);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TCase {
  const char* name;
  bool tls;       // explicit TLS with PROT P
  bool download;  // RETR, else STOR
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  const bool oursOnly = argc > 2 && std::string(argv[2]) == "ours";

  ProftpdFtpOptions o;
  o.tls = ProftpdFtpOptions::Tls::Explicit;  // TLS offered, not required: plain logins work too
  o.deflate = false;
  ProftpdFtpPeer peer(o);
  if (!peer.available()) {
    std::fprintf(stderr, "skipped: %s\n", peer.reason().c_str());
    return 0;
  }
  if (!peer.start()) {
    std::fprintf(stderr, "proftpd: %s\n", peer.reason().c_str());
    return 1;
  }
  TempDir local("qv-ftp-bench");
  const std::string source = local.file("source.bin");
  WriteContent(source, size);
  WriteContent(peer.rootDir() + "/down.bin", size);
  const std::string url = "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/";
  const std::string userpass = peer.user() + ":" + peer.password();

  auto ours = [&](const TCase& c) {
    TCvSimpleFTPSClient client;
    client.SetAddress("127.0.0.1");
    client.Port = peer.port();
    client.Username = peer.user();
    client.Password = peer.password();
    client.PassiveMode = true;
    client.UseSSL = c.tls;
    client.SSLMode = smExplicit;
    client.EncryptDataChannel = c.tls;
    client.UseSSLSessionResumption = true;
    client.OnCertificateValidate = [](TCvSimpleFTPSClient&, const TCvX509Certificate&, bool& v) { v = true; };
    client.Open();
    client.Login();
    if (c.download) {
      std::ofstream out("/dev/null", std::ios::binary);
      client.Receive("down.bin", out);
    } else {
      std::ifstream in(source, std::ios::binary);
      client.Send(in, "up.bin");
    }
    client.Close(false);
  };
  auto curl = [&](const TCase& c) {
    std::vector<std::string> args = {"curl", "-s", "-S", "--ftp-pasv", "-u", userpass};
    if (c.tls) args.insert(args.end(), {"--ssl-reqd", "-k"});
    if (c.download) args.insert(args.end(), {"-o", "/dev/null", url + "down.bin"});
    else args.insert(args.end(), {"-T", source, url + "up.bin"});
    return RunPeer(args);
  };
  auto lftp = [&](const TCase& c) {
    // Settings first: the connection opens with them.
    std::string script = "set cmd:fail-exit yes; set xfer:clobber on; set net:max-retries 1; ";
    script += c.tls ? "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate no; "
                    : "set ftp:ssl-allow no; ";
    script += "open -u " + peer.user() + "," + peer.password() + " " + url + "; ";
    script += c.download ? "get down.bin -o /dev/null; " : "put " + source + " -o up.bin; ";
    script += "bye";
    return RunPeer({"lftp", "-c", script});
  };

  const TCase cases[] = {{"download plain", false, true},
                         {"upload plain", false, false},
                         {"download PROT P", true, true},
                         {"upload PROT P", true, false}};
  std::printf("ProFTPD on loopback, %zu MiB, median of %d runs each (MB/s = 10^6 bytes/s)\n\n", mib, kRuns);
  std::printf("| %-16s | %10s | %10s | %10s | %10s | %10s | %10s | %10s |\n", "case", "ours MB/s", "curl MB/s",
              "lftp MB/s", "ours/best", "ours CPU s", "curl CPU s", "lftp CPU s");
  std::printf(
      "|------------------|------------|------------|------------|------------|------------|------------|"
      "------------|\n");
  auto rate = [&](const std::function<void()>& f) { return static_cast<double>(size) / 1e6 / Seconds(f); };
  auto uploadComplete = [&](const char* who, const TCase& c) {
    if (c.download || FileSize(peer.rootDir() + "/up.bin") == static_cast<std::int64_t>(size)) return true;
    std::fprintf(stderr, "%s: %s upload is incomplete\n", c.name, who);
    return false;
  };
  for (const TCase& c : cases) {
    std::vector<double> mine, viaCurl, viaLftp, cpuMine, cpuCurl, cpuLftp;
    for (int run = 0; run < kRuns; ++run) {
      const double cpuBefore = OwnCpuSeconds();
      mine.push_back(rate([&] { ours(c); }));
      cpuMine.push_back(OwnCpuSeconds() - cpuBefore);
      if (!uploadComplete("our", c)) return 1;
      if (oursOnly) {
        std::printf("| %-16s | %10.1f |\n", c.name, mine.back());
        break;
      }
      viaCurl.push_back(rate([&] { cpuCurl.push_back(curl(c)); }));
      if (!uploadComplete("curl's", c)) return 1;
      viaLftp.push_back(rate([&] { cpuLftp.push_back(lftp(c)); }));
      if (!uploadComplete("lftp's", c)) return 1;
    }
    if (oursOnly) continue;
    double m = Median(mine), cu = Median(viaCurl), lf = Median(viaLftp);
    std::printf("| %-16s | %10.1f | %10.1f | %10.1f | %10.2f | %10.2f | %10.2f | %10.2f |\n", c.name, m, cu, lf,
                m / std::max(cu, lf), Median(cpuMine), Median(cpuCurl), Median(cpuLftp));
    std::fflush(stdout);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\nour peak RSS: %.1f MiB (the whole process, %zu MiB transferred per run)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0, mib);
  return 0;
}
