#pragma once
// Everything a connection to a server is made with, as one value built once (from a URL for qvt,
// from a profile for the program's tabs and workers) and applied to a client in one place
// (RemoteApply.h). Every connection of a tab or a run gets a copy of the same value, so a worker
// never reads the settings back from another client.

#include <cstdint>
#include <memory>
#include <string>

#include "sftp/CvSftpTransferTuning.h"

class TCvSSHMemoryKeyStorage;
class TCvSSHExternalSigner;

namespace qvremote {

struct TRemoteSettings {
  // Where and who.
  int Protocol = 0;      // TRemoteProtocolCode
  std::string Host;      // host name or IP text, without brackets
  int Port = 21;         // TCP port
  std::string User;      // login name; "" = none given (FTP logs in as "anonymous")
  std::string Password;  // never logged, shown or written
  std::string Folder;    // initial remote folder; "" = the server's default
  bool UseIPv6 = false;  // IPv6 addresses too (an IPv6 literal needs it); false = IPv4 only

  // Every protocol.
  std::int32_t InLimit = 0;      // bytes per second received; 0 = none
  std::int32_t OutLimit = 0;     // bytes per second sent; 0 = none
  std::int32_t TimeoutMs = 0;    // silence before the connection is given up; 0 = the client's default
  std::int32_t BufferSize = 0;   // FTP transfer buffer, SFTP largest SSH packet, bytes; 0 = the client's default
  std::int32_t KeepAliveMs = 0;  // idle time between keep-alive requests; 0 = none
  bool Compression = false;      // FTP MODE Z and TLS compression; SFTP "zlib" offered

  // FTP and FTPS.
  bool Passive = true;             // passive data connections (PASV/EPSV); false = active (PORT/EPRT)
  int AuthCommand = 0;             // 0 the first AUTH the server takes, 1 TLS, 2 SSL, 3 TLS-P, 4 TLS-C
  std::string ClientCertFile;      // PKCS #12 client certificate; "" = none
  std::string ClientCertPassword;  // its password; never logged

  // SFTP.
  std::string PrivateKeyFile;      // the profile's private key, for the owner to load into Keys; "" = none
  std::string PrivateKeyPassword;  // its pass phrase; never logged
  std::shared_ptr<const TCvSSHMemoryKeyStorage> Keys;  // private keys offered first; null = none
  std::shared_ptr<TCvSSHExternalSigner> Agent;         // the agent whose keys follow; null = none
  bool PasswordKnown = true;                           // false: keys only until the password is asked for (OnPassword)
  bool ForceCompression = false;                       // compression offered before "none"
  TKvSftpTransferTuning Tuning = TKvSftpTransferTuning::sttFast;  // fast pipeline or the fixed block table
  std::string KnownHostsFile;  // OpenSSH known_hosts the trust question may consult; "" = none
};

// Bounded conversions of a profile's stored integers (absent values read as INT_MIN), computed in
// 64 bits so that nothing wraps:
// KiB per second -> bytes per second: 0 (no limit) for 0 or less, at most INT32_MAX.
std::int32_t SpeedLimitBytes(std::int64_t kibPerSecond);
// Seconds -> milliseconds of keep-alive: 0 (off) for 0 or less, at most kMaxKeepAliveSeconds.
std::int32_t KeepAliveMs(std::int64_t seconds);
// KiB -> buffer bytes: 0 (the client's default) for 0 or less, at most kMaxBufferBytes.
std::int32_t BufferBytes(std::int64_t kib);

inline constexpr std::int64_t kMaxKeepAliveSeconds = 3600;         // as qvt's --timeout
inline constexpr std::int32_t kMaxBufferBytes = 16 * 1024 * 1024;  // a transfer buffer larger than this buys nothing

// The port of a profile or URL: the protocol's own for 0 or less; false when above 65535.
bool ResolvePort(int protocol, std::int64_t stored, int& port);

}  // namespace qvremote
