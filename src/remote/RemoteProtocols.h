#pragma once
// The protocols a session can speak, one table: the code profiles store, the URL scheme, the
// default port, what the protocol can do, and the factory of its session. A caller never tests a
// protocol code itself; it asks the table. A new protocol is one row here and one session class.

#include <memory>
#include <string>
#include <vector>

namespace qvremote {

class TRemoteSession;
struct TRemoteSettings;
struct TRemoteEvents;

// Protocol codes as the profiles store them.
enum TRemoteProtocolCode : int { rpFTP = 0, rpFTPSExplicit = 1, rpFTPSImplicit = 2, rpSFTP = 3 };

struct TRemoteCapabilities {
  bool Tls = false;                // the connection is protected by TLS (FTPS)
  bool ImplicitTls = false;        // TLS from the first byte, not after AUTH
  bool Ssh = false;                // SSH transport: host keys, private keys, the agent
  bool DataConnections = false;    // separate data connections: passive or active mode
  bool ClientCertificate = false;  // a client certificate (PKCS #12) can log in
  bool PrivateKey = false;         // a private key can log in
  bool Compression = true;         // MODE Z (FTP) or SSH compression
  bool AnonymousLogin = false;     // no user name means "anonymous"
};

struct TRemoteProtocolInfo {
  int Code;                 // TRemoteProtocolCode
  const char* Scheme;       // URL scheme: "ftp", "ftps", "sftp"
  int DefaultPort;          // port when none is given
  const char* Name;         // "FTPS (explicit TLS)", for the user
  TRemoteCapabilities Can;  // what it can do
  // A new unconnected session with these settings and events.
  std::unique_ptr<TRemoteSession> (*NewSession)(const TRemoteSettings& settings, const TRemoteEvents& events);
};

// Every protocol built in, in code order.
const std::vector<TRemoteProtocolInfo>& RemoteProtocols();

// The row of code; null when no such protocol is built in.
const TRemoteProtocolInfo* FindProtocol(int code);

// The row of a URL scheme (letter case ignored). "ftps" gives explicit TLS unless implicit is
// true. Null for an unknown scheme.
const TRemoteProtocolInfo* FindScheme(const std::string& scheme, bool implicit = false);

// A new unconnected session for settings.Protocol; ERemoteError (Usage) for a protocol not built in.
std::unique_ptr<TRemoteSession> NewRemoteSession(const TRemoteSettings& settings, const TRemoteEvents& events);

}  // namespace qvremote
