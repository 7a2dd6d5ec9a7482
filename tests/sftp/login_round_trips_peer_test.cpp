// Round trips on the wire against OpenSSH sshd, through the test relay with a long delay: the
// login with the SFTP start (Open), a small upload and its download. Each time the client waits
// for the server it costs one round trip at a distance; requests whose answers nothing waits for
// (the limits question behind VERSION, a finished download's CLOSE), a download's STAT sent with
// its OPEN, and looks that a new target does not need (at an old file and its folder) must not
// add waits, so that a saved round trip cannot slip back unnoticed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "SshdPeer.h"
#include "TcpProxy.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpFlightRecorder.h"
#include "support/SftpTestSupport.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHKeys.h"

namespace fs = std::filesystem;
using namespace qvpeers;
using Clock = std::chrono::steady_clock;

namespace {

// One way of the relay; a round trip is twice this. Long enough that a client's own work between
// two sends of one flight (a signature, a key exchange step under the sanitizers) stays well
// below half a round trip.
constexpr std::chrono::milliseconds kOneWay{60};
constexpr std::chrono::milliseconds kFlightGap = kOneWay;  // half a round trip

struct TLoginCase {
  const char* Name;
  bool UseKey;                // a client key in KeyStorage, else password and keyboard-interactive
  std::size_t OpenTrips;      // the round trips the client waits for in Open (TCP aside)
  std::size_t UploadTrips;    // ... and in UploadFile of one small new file
  std::size_t DownloadTrips;  // ... and in DownloadFile of it
};

// What the client waits for in Open, against OpenSSH sshd:
//   the server's identification | its KEXINIT | the key exchange reply and NEWKEYS |
//   SERVICE_ACCEPT (SERVICE_REQUEST leaves with our NEWKEYS) | the answer to "none" |
//   with a password: the keyboard-interactive prompt and the answer to it; with a key: the
//   answer to the signed request | CHANNEL_OPEN_CONFIRMATION | the answer to the subsystem
//   request (sshd grants the channel's window only then, so the INIT cannot go earlier) |
//   VERSION. The limits question goes out then and is answered beside the next request. The
//   wait for the identification comes before the client sends anything and is not counted.
// A small new file: the exclusive OPEN | the WRITE with the CLOSE right behind it. Its download:
// the STAT and the OPEN together | READ; the CLOSE leaves then and is answered beside the next
// request. Measured before these savings: 9 and 8 round trips in Open (limits waited for), 5 in
// the upload, 4 in the download (3 while the STAT still waited before the OPEN).
const TLoginCase kCases[] = {
    {"password", false, 9, 2, 2},
    {"key", true, 8, 2, 2},
};

class LoginRoundTrips : public ::testing::TestWithParam<TLoginCase> {};

}  // namespace

TEST_P(LoginRoundTrips, OnlyTheNeededWaitsAtADistance) {
  const TLoginCase& tc = GetParam();
  SshdPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!tc.UseKey && !peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  TcpProxyOptions o;
  o.delayToServer = o.delayToClient = kOneWay;
  TcpProxy proxy(o);
  const int delayed = proxy.addListener(peer.port());
  ASSERT_GT(delayed, 0) << proxy.error();
  ASSERT_TRUE(proxy.start()) << proxy.error();
  TSftpFlightRecorder wire(delayed);
  ASSERT_GT(wire.Port(), 0);

  TTempFolder local("qv_sftp_rtt_");
  const std::string data = RandomBytes(40000, 23);
  Put(local.Path / "small.bin", data);

  TCvSimpleSFTPClient c;
  ApplySftpTransferTuning(c, TKvSftpTransferTuning::sttFast);
  ConfigurePasswordLogin(c, "127.0.0.1", wire.Port(), peer.user(), tc.UseKey ? "" : peer.password());
  TCvSSHMemoryKeyStorage keys;
  if (tc.UseKey) {
    const SshKey* k = peer.clientKey("ed25519");
    ASSERT_NE(k, nullptr);
    keys.Add(TCvSSHKey::FromPrivateKeyText(Slurp(k->privatePath)));
    c.KeyStorage = &keys;
    c.AuthenticationTypes = SSH_AUTH_TYPE_PUBLICKEY;
  }
  const Clock::time_point t0 = Clock::now();
  c.Open();
  const Clock::time_point t1 = Clock::now();
  const std::string home = c.RequestAbsolutePath(".");
  const Clock::time_point t2 = Clock::now();
  c.UploadFile((local.Path / "small.bin").string(), home + "/small.bin", ftmOverwrite);
  const Clock::time_point t3 = Clock::now();
  c.DownloadFile(home + "/small.bin", (local.Path / "back.bin").string(), ftmOverwrite);
  const Clock::time_point t4 = Clock::now();
  // The CLOSE's answer comes in during the next call, which still gets its own.
  EXPECT_EQ(c.RequestAbsolutePath("."), home);
  c.Close();

  const std::size_t open = wire.RoundTrips(t0, t1, kFlightGap);
  const std::size_t upload = wire.RoundTrips(t2, t3, kFlightGap);
  const std::size_t download = wire.RoundTrips(t3, t4, kFlightGap);
  const double rtt = 2.0 * static_cast<double>(kOneWay.count());
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%s: Open %zu round trips, %.0f ms (%.1f round trips of time); upload %zu, %.0f ms (%.1f)\n", tc.Name,
              open, ms(t1 - t0), ms(t1 - t0) / rtt, upload, ms(t3 - t2), ms(t3 - t2) / rtt);
  std::printf("timeline of Open:\n%s", wire.Timeline(t0, t1).c_str());
  EXPECT_EQ(open, tc.OpenTrips) << wire.Timeline(t0, t1);
  EXPECT_EQ(upload, tc.UploadTrips) << wire.Timeline(t2, t3);
  EXPECT_EQ(download, tc.DownloadTrips) << wire.Timeline(t3, t4);
  EXPECT_TRUE(Slurp(local.Path / "back.bin") == data);
  EXPECT_TRUE(Slurp(fs::path(peer.rootDir()) / "small.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(Sshd, LoginRoundTrips, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TLoginCase>& i) { return std::string(i.param.Name); });
