// Connection settings: the bounded arithmetic of a profile's stored integers, the one mapping of
// a profile to settings, and the one place settings meet each client. A profile written by an
// older program (or by hand) lacks values, which then read as INT_MIN.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

#include "ftp/CvSimpleFTPSClient.h"
#include "profiles/UProfiles.h"
#include "remote/RemoteApply.h"
#include "remote/RemoteProtocols.h"
#include "remote/RemoteSettings.h"
#include "remote/profile/RemoteProfile.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHKeys.h"

using namespace qvremote;

namespace {

// Stored values are converted in 64-bit arithmetic and then clamped, so no product wraps in 32
// bits. For example, 2097151 KiB/s × 1024 is 2147482624 bytes, just under INT_MAX (2147483647),
// while 2097152 × 1024 is 2^31 and clamps to INT_MAX. Keep-alive is seconds × 1000 capped at
// 3600000, so 3601 gives 3600000. Buffer is KiB × 1024 capped at 16777216, reached at 16384. Zero,
// negative and INT_MIN all give 0.
TEST(RemoteSettings, ProfileIntegersAreBoundedIn64Bits) {
  struct Case {
    std::int64_t stored;
    std::int32_t speed, keepAliveMs, buffer;
  };
  const Case cases[] = {
      // stored       KiB/s -> B/s    s -> ms     KiB -> bytes
      {INT_MIN, 0, 0, 0},  // absent: none, off, the client's default
      {-1, 0, 0, 0},
      {0, 0, 0, 0},
      {1, 1024, 1000, 1024},
      {256, 262144, 256000, 262144},
      {3600, 3686400, 3600000, 3686400},
      {3601, 3687424, 3600000, 3687424},         // keep-alive stops at an hour
      {16384, 16777216, 3600000, 16777216},      // buffer stops at 16 MiB
      {2097151, 2147482624, 3600000, 16777216},  // the last KiB/s below INT_MAX bytes
      {2097152, INT_MAX, 3600000, 16777216},     // 2^31 bytes would wrap to INT_MIN in int
      {INT_MAX, INT_MAX, 3600000, 16777216},     // would wrap to -1024 in int
      {INT64_MAX / 2, INT_MAX, 3600000, 16777216},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeedLimitBytes(c.stored), c.speed) << c.stored;
    EXPECT_EQ(KeepAliveMs(c.stored), c.keepAliveMs) << c.stored;
    EXPECT_EQ(BufferBytes(c.stored), c.buffer) << c.stored;
  }
}

// Zero, negative and INT_MIN stored ports take the protocol's default (21, 990 for implicit FTPS,
// 22 for SFTP). 65535 is accepted and anything above it fails. The port is compared only on
// success, because a failure leaves it unchecked.
TEST(RemoteSettings, PortsAreTheProtocolsOwnWhenAbsent) {
  struct Case {
    int protocol;
    std::int64_t stored;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {rpFTP, INT_MIN, true, 21},  {rpFTPSExplicit, 0, true, 21}, {rpFTPSImplicit, -5, true, 990},
      {rpSFTP, INT_MIN, true, 22}, {rpSFTP, 2222, true, 2222},    {rpFTP, 65535, true, 65535},
      {rpFTP, 65536, false, 0},    {rpSFTP, INT_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int port = 0;
    EXPECT_EQ(ResolvePort(c.protocol, c.stored, port), c.ok) << c.protocol << " " << c.stored;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.protocol << " " << c.stored;
    }
  }
}

// A new Ed25519 private key as PKCS #8 PEM.
std::string Ed25519Pem() {
  // The key is written without a cipher, so the PEM needs no passphrase. BIO_get_mem_data points
  // into the BIO's own buffer, so the text is copied into the string before BIO_free releases it.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return text;
}

// Sets every field the mapping reads to a distinct value. The address has blanks around it, which
// the mapping trims. One certificate path and password serve every protocol and are read per
// protocol below.
TServerProfile Profile(int protocol) {
  TServerProfile p;
  p.SetName("p");
  p.SetProtocol(protocol);
  p.SetServerAddr(" files.example.org ");
  p.SetServerPort(2121);
  p.SetUsername("me");
  p.WritePassword("secret");
  p.SetRoot("/pub");
  p.SetDLSpeedLimit(100);
  p.SetULSpeedLimit(50);
  p.SetPassiveMode(false);
  p.SetCompression(true);
  p.SetAuthCmd(2);
  p.SetBufSize(64);
  p.SetKeepAlive(30);
  p.SetIPv6(true);
  p.SetCertificate("/keys/id");
  p.WriteCertPass("pass");
  return p;
}

// The worked conversions are 100 KiB/s to 102400 B/s, 64 KiB to 65536 bytes, and 30 s to 30000 ms.
TEST(RemoteSettings, AProfileGivesEverySettingTheTabsTake) {
  TRemoteSettings s;
  std::string error;
  ASSERT_TRUE(SettingsFromProfile(Profile(rpFTPSExplicit), s, error)) << error;
  EXPECT_EQ(s.Protocol, rpFTPSExplicit);
  EXPECT_EQ(s.Host, "files.example.org");
  EXPECT_EQ(s.Port, 2121);
  EXPECT_EQ(s.User, "me");
  EXPECT_EQ(s.Password, "secret");
  EXPECT_EQ(s.Folder, "/pub");
  EXPECT_EQ(s.InLimit, 100 * 1024);
  EXPECT_EQ(s.OutLimit, 50 * 1024);
  EXPECT_FALSE(s.Passive);
  EXPECT_TRUE(s.Compression);
  EXPECT_EQ(s.AuthCommand, 2);
  EXPECT_EQ(s.BufferSize, 64 * 1024);
  EXPECT_EQ(s.KeepAliveMs, 30000);
  EXPECT_TRUE(s.UseIPv6);
  // FTPS: the file is a client certificate; SFTP: a private key.
  EXPECT_EQ(s.ClientCertFile, "/keys/id");
  EXPECT_EQ(s.ClientCertPassword, "pass");
  EXPECT_TRUE(s.PrivateKeyFile.empty());

  // The same settings object is reused. The SFTP mapping clears the ClientCertFile left by the
  // FTPS run, so SettingsFromProfile overwrites every field rather than merging.
  ASSERT_TRUE(SettingsFromProfile(Profile(rpSFTP), s, error)) << error;
  EXPECT_EQ(s.PrivateKeyFile, "/keys/id");
  EXPECT_EQ(s.PrivateKeyPassword, "pass");
  EXPECT_TRUE(s.ClientCertFile.empty());

  ASSERT_TRUE(SettingsFromProfile(Profile(rpFTP), s, error)) << error;
  EXPECT_TRUE(s.ClientCertFile.empty());  // plain FTP presents no certificate
}

// An INT_MIN port gives the SFTP default 22, and an INT_MIN speed gives no limit. An INT_MAX KiB/s
// clamps to INT_MAX bytes. AuthCmd 9 falls back to 0.
TEST(RemoteSettings, AbsentOrOddProfileValues) {
  TServerProfile p = Profile(rpSFTP);
  p.SetServerPort(INT_MIN);
  p.SetDLSpeedLimit(INT_MIN);
  p.SetULSpeedLimit(INT_MAX);
  p.SetBufSize(INT_MIN);
  p.SetKeepAlive(INT_MIN);
  p.SetAuthCmd(9);
  TRemoteSettings s;
  std::string error;
  ASSERT_TRUE(SettingsFromProfile(p, s, error)) << error;
  EXPECT_EQ(s.Port, 22);
  EXPECT_EQ(s.InLimit, 0);
  EXPECT_EQ(s.OutLimit, INT_MAX);
  EXPECT_EQ(s.BufferSize, 0);
  EXPECT_EQ(s.KeepAliveMs, 0);
  EXPECT_EQ(s.AuthCommand, 0);

  // No buffer size leaves the SFTP client's packet size as it is, never 0.
  TCvSimpleSFTPClient c;
  const std::int32_t packet = c.MaxSSHPacketSize;
  ApplySftpSettings(s, c);
  EXPECT_EQ(c.MaxSSHPacketSize, packet);
  EXPECT_GT(c.MaxSSHPacketSize, 0);

  // Each failure names its reason in error: a port of 70000, an address that is blank once
  // trimmed, and protocol 7, which has no row.
  p.SetServerPort(70000);
  EXPECT_FALSE(SettingsFromProfile(p, s, error));
  EXPECT_EQ(error, "has no usable port");
  p.SetServerPort(22);
  p.SetServerAddr("  ");
  EXPECT_FALSE(SettingsFromProfile(p, s, error));
  EXPECT_EQ(error, "has no usable address");
  p.SetServerAddr("h");
  p.SetProtocol(7);
  EXPECT_FALSE(SettingsFromProfile(p, s, error));
}

// Plain FTP keeps SSLMode explicit with UseSSL false. Both FTPS modes turn on data-channel
// encryption and session resumption.
TEST(RemoteSettings, FtpClientTakesTheSettings) {
  struct Case {
    int protocol;
    bool useSsl;
    TKvSSLMode mode;
  };
  for (const Case& k : {Case{rpFTP, false, smExplicit}, Case{rpFTPSExplicit, true, smExplicit},
                        Case{rpFTPSImplicit, true, smImplicit}}) {
    TRemoteSettings s;
    std::string error;
    ASSERT_TRUE(SettingsFromProfile(Profile(k.protocol), s, error)) << error;
    // TimeoutMs is set after the mapping and feeds both SocketTimeout and TransferTimeout.
    s.TimeoutMs = 7000;
    TCvSimpleFTPSClient c;
    ApplyFtpSettings(s, c);
    EXPECT_EQ(c.Address(), "files.example.org") << k.protocol;
    EXPECT_EQ(c.Port, 2121);
    EXPECT_EQ(c.Username, "me");
    EXPECT_EQ(c.Password, "secret");
    EXPECT_EQ(c.UseSSL, k.useSsl) << k.protocol;
    EXPECT_EQ(c.SSLMode, k.mode) << k.protocol;
    EXPECT_EQ(c.EncryptDataChannel, k.useSsl) << k.protocol;
    EXPECT_EQ(c.UseSSLSessionResumption, k.useSsl) << k.protocol;
    EXPECT_TRUE(c.UseIPv6);
    EXPECT_FALSE(c.PassiveMode);
    // The profile's AuthCmd 2 reaches the client as acAuthSSL. With compression on, the client
    // gets ModeZ and the compression list {0, 1}.
    EXPECT_EQ(c.AuthCmd, acAuthSSL);
    EXPECT_TRUE(c.ModeZ());
    EXPECT_EQ(c.CompressionAlgorithms, (TKvSSLCompressions{0, 1}));
    EXPECT_EQ(c.IncomingSpeedLimit(), 100 * 1024);
    EXPECT_EQ(c.OutgoingSpeedLimit(), 50 * 1024);
    EXPECT_EQ(c.FTPBufferSize(), 64 * 1024);
    EXPECT_EQ(c.TransferKeepAliveInterval, 30000);
    EXPECT_EQ(c.SocketTimeout, 7000);
    EXPECT_EQ(c.TransferTimeout, 7000);
  }
  // A URL's settings: anonymous, passive, no compression, the client's own buffer and time-outs.
  TRemoteSettings url;
  url.Host = "h";
  TCvSimpleFTPSClient fresh, c;
  ApplyFtpSettings(url, c);
  EXPECT_EQ(c.Username, "anonymous");
  EXPECT_TRUE(c.PassiveMode);
  EXPECT_FALSE(c.ModeZ());
  EXPECT_EQ(c.FTPBufferSize(), fresh.FTPBufferSize());
  EXPECT_EQ(c.SocketTimeout, fresh.SocketTimeout);
  EXPECT_EQ(c.TransferKeepAliveInterval, 0);
}

TEST(RemoteSettings, SftpClientTakesTheSettings) {
  TRemoteSettings s;
  std::string error;
  ASSERT_TRUE(SettingsFromProfile(Profile(rpSFTP), s, error)) << error;
  s.TimeoutMs = 9000;
  // The client keeps only the raw pointer keys.get(), so the shared storage must outlive the
  // client.
  auto keys = std::make_shared<TCvSSHMemoryKeyStorage>();
  keys->Add(TCvSSHKey::FromPrivateKeyText(Ed25519Pem()));
  s.Keys = keys;
  s.ForceCompression = true;
  s.Tuning = TKvSftpTransferTuning::sttCompatible;
  TCvSimpleSFTPClient c;
  ApplySftpSettings(s, c);
  EXPECT_EQ(c.Address(), "files.example.org");
  EXPECT_EQ(c.Port(), 2121);
  EXPECT_TRUE(c.UseIPv6());
  EXPECT_EQ(c.Username, "me");
  EXPECT_EQ(c.Password, "secret");
  EXPECT_EQ(c.IncomingSpeedLimit, 100 * 1024);
  EXPECT_EQ(c.OutgoingSpeedLimit, 50 * 1024);
  EXPECT_EQ(c.MaxSSHPacketSize, 64 * 1024);
  EXPECT_EQ(c.KeepAlivePeriod(), 30000);
  EXPECT_EQ(c.SocketTimeout, 9000);
  EXPECT_EQ(c.KeyStorage, keys.get());
  // With a known password, public key, password and keyboard authentication are all offered.
  EXPECT_EQ(c.AuthenticationTypes, SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD);
  EXPECT_TRUE(c.ForceCompression);
  EXPECT_TRUE(c.CompressionAlgorithms[1]);
  // sttCompatible tuning sets UploadCallSize to 0.
  EXPECT_EQ(c.UploadCallSize, 0);  // the fixed block table
  // Keys only until a password is asked for: no password methods.
  s.PasswordKnown = false;
  s.Compression = false;
  ApplySftpSettings(s, c);
  EXPECT_EQ(c.AuthenticationTypes, SSH_AUTH_TYPE_PUBLICKEY);
  EXPECT_FALSE(c.CompressionAlgorithms[1]);
  c.SetKeepAlivePeriod(0);
}

}  // namespace
