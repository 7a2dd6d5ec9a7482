// Download and upload of a 256 MiB file from a loopback sshd, our client beside OpenSSH's sftp
// in the same run; prints MB/s and the ratio. Not a test.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "SshdPeer.h"
#include "sftp/CvSimpleSFTPClient.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {
double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main() {
  constexpr std::size_t kSize = 256u << 20;
  SshdPeer peer;
  if (!peer.available() || !peer.start()) {
    std::printf("sshd not available: %s\n", peer.reason().c_str());
    return 0;
  }
  const SshKey* key = peer.clientKey("ed25519");
  char tmpl[] = "/tmp/qv_sftp_bench_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  {
    std::ofstream out(dir / "src.bin", std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t done = 0; done < kSize; done += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  TCvSimpleSFTPClient c;
  c.SetAddress("127.0.0.1");
  c.SetPort(peer.port());
  c.Username = peer.user();
  c.Password = peer.password();
  c.AuthenticationTypes = 4 | 16;
  c.OnKeyValidate = [](const TCvSSHKey&, bool& v) { v = true; };
  c.OnAuthenticationKeyboard = [&](const std::vector<std::string>& p, const std::vector<bool>&,
                                   std::vector<std::string>& r) { r.assign(p.size(), peer.password()); };
  c.Open();
  const std::string remote = c.RequestAbsolutePath(".") + "/qv_bench_" + std::to_string(getpid());
  const double oursUp = Seconds([&] { c.UploadFile((dir / "src.bin").string(), remote + ".up"); });
  const double oursDown = Seconds([&] { c.DownloadFile(remote + ".up", (dir / "ours.bin").string()); });
  const std::string sftp = "sftp -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -i " +
                           (key ? key->privatePath : std::string()) + " -P " + std::to_string(peer.port()) +
                           " " + peer.user() + "@127.0.0.1 >/dev/null 2>&1";
  const double theirsUp = Seconds([&] {
    std::system(("echo 'put " + (dir / "src.bin").string() + " " + remote + ".up2' | " + sftp).c_str());
  });
  const double theirsDown = Seconds([&] {
    std::system(("echo 'get " + remote + ".up " + (dir / "theirs.bin").string() + "' | " + sftp).c_str());
  });
  c.RemoveFile(remote + ".up");
  try {
    c.RemoveFile(remote + ".up2");
  } catch (...) {
  }
  c.Close(true);
  const bool same = fs::file_size(dir / "ours.bin") == kSize;
  const double mb = kSize / 1e6;
  std::printf("download: ours %.1f MB/s, OpenSSH sftp %.1f MB/s, ratio %.2f%s\n", mb / oursDown,
              mb / theirsDown, theirsDown / oursDown, same ? "" : " (size mismatch!)");
  std::printf("upload:   ours %.1f MB/s, OpenSSH sftp %.1f MB/s, ratio %.2f\n", mb / oursUp,
              mb / theirsUp, theirsUp / oursUp);
  fs::remove_all(dir);
  return 0;
}
