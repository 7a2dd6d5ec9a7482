// Raw SSH channel throughput of TCvSSHClient beside OpenSSH's ssh client, both reading the output
// of `head -c <size> /dev/zero` through an exec channel from the same sshd on loopback, in the
// same run, for chacha20-poly1305 and aes128-gcm. Every run includes connecting and logging in;
// ours and ssh alternate, three runs each unless told otherwise. Prints the median MB/s (10^6
// bytes per second), ours/ssh, and the median CPU seconds (user + system) each client spent per
// run (ssh's includes the shell that starts it).
//
// Usage: ssh_channel_bench [size in MiB, 1024 by default] [runs, 3 by default]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SshdPeer.h"
#include "transport/ssh/CvSSHClient.h"

using namespace qvpeers;

namespace {

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Our client over a blocking socket, driven as the SFTP client drives it: wait until the socket
// is readable, read up to 64 KiB, feed it, send whatever the client queued; until done() or
// failure.
bool Pump(TCvSSHClient& c, int fd, const std::function<bool()>& done, std::vector<uint8_t>& buf) {
  auto flush = [&] {
    while (c.HasOutput()) {
      TKvBytes out = c.TakeOutput();
      for (std::size_t at = 0; at < out.size();) {
        ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += std::size_t(n);
      }
    }
    return true;
  };
  if (!flush()) return false;
  while (!done()) {
    if (c.State() == TKvSSHState::ssDisconnected) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return false;
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return false;
    c.Feed(buf.data(), std::size_t(n));
    if (!flush()) return false;
  }
  return true;
}

double Ours(const SshdPeer& peer, const std::string& keyText, const std::string& command, uint64_t expect) {
  auto start = std::chrono::steady_clock::now();
  TCvSSHClient c;
  TCvSSHMemoryKeyStorage keys;
  keys.Add(TCvSSHKey::FromPrivateKeyText(keyText));
  c.Username = peer.user();
  c.KeyStorage = &keys;
  c.OnKeyValidate = [](const TCvSSHKey&, bool& v) { v = true; };
  int fd = ConnectLoopback(peer.port());
  std::vector<uint8_t> buf(64 * 1024);
  c.Open();
  if (fd < 0 || !Pump(
                    c, fd, [&] { return c.Active(); }, buf)) {
    std::fprintf(stderr, "our login failed\n");
    std::exit(1);
  }
  uint64_t got = 0;
  bool opened = false, closed = false;
  TCvSSHChannel* ch = c.OpenSessionChannel();
  ch->OnOpen = [&] { opened = true; };
  ch->OnData = [&](const uint8_t*, std::size_t n) { got += n; };
  ch->OnClose = [&] { closed = true; };
  Pump(
      c, fd, [&] { return opened; }, buf);
  ch->RequestExec(command);
  ch->SendEof();
  Pump(
      c, fd, [&] { return closed; }, buf);
  c.Close();
  close(fd);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (got != expect) {
    std::fprintf(stderr, "ours received %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)expect);
    std::exit(1);
  }
  return s;
}

double Theirs(const SshdPeer& peer, const std::string& keyPath, const std::string& cipher, const std::string& command) {
  std::string cmd = "/usr/bin/ssh -T -q -i '" + keyPath +
                    "' -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes"
                    " -o UserKnownHostsFile='" +
                    peer.knownHostsPath() + "' -o Compression=no -c " + cipher + " -p " + std::to_string(peer.port()) +
                    " " + peer.user() + "@127.0.0.1 '" + command + "' > /dev/null";
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "ssh failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return s;
}

// User plus system CPU seconds of this process (self) or of its waited-for children.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t bytes = mib << 20;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string command = "head -c " + std::to_string(bytes) + " /dev/zero";
  std::printf("%-32s %10s %10s %8s %9s %9s\n", "cipher", "ours MB/s", "ssh MB/s", "ratio", "ours cpu", "ssh cpu");
  for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com"}) {
    SshdOptions o;
    o.clientKeyTypes = {"ed25519"};
    o.logLevel = "ERROR";
    o.extraConfig = {std::string("Ciphers ") + cipher, "Compression no"};
    SshdPeer peer(o);
    if (!peer.available() || !peer.start()) {
      std::fprintf(stderr, "sshd: %s\n", peer.reason().c_str());
      return 1;
    }
    const SshKey* key = peer.clientKey("ed25519");
    const std::string keyText = ReadTextFile(key->privatePath);
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int i = 0; i < runs; ++i) {
      double cpu = CpuSeconds(RUSAGE_SELF);
      ours.push_back(double(bytes) / 1e6 / Ours(peer, keyText, command, bytes));
      oursCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
      cpu = CpuSeconds(RUSAGE_CHILDREN);
      theirs.push_back(double(bytes) / 1e6 / Theirs(peer, key->privatePath, cipher, command));
      theirsCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%-32s %10.1f %10.1f %8.2f %9.2f %9.2f\n", cipher, a, b, a / b, Median(oursCpu), Median(theirsCpu));
    std::fflush(stdout);
  }
  return 0;
}
