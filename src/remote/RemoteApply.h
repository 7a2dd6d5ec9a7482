#pragma once
// The one place a connection's settings meet a protocol client: the program's tabs and workers
// and qvt apply the same value the same way. Settings the value leaves at 0 or empty leave the
// client's own default; what every connection of the program does whatever the settings (files
// as private as the login, the TLS session resumed on data connections) is set here too. Events
// are the caller's.

#include "remote/RemoteSettings.h"

class TCvCertificateStorage;
class TCvSimpleFTPSClient;
class TCvSimpleSFTPClient;

namespace qvremote {

// Address, port, login, TLS mode from the protocol code (PROT P and session resumption with TLS),
// IPv6, passive mode, AUTH command, MODE Z and TLS compression, speed limits, buffer, keep-alive,
// time-out. The client certificate goes through LoadClientCertificate into a storage the caller
// owns and hands to the client (ClientCertStorage).
void ApplyFtpSettings(const TRemoteSettings& settings, TCvSimpleFTPSClient& client);

// Adds the settings' client certificate (PKCS #12 with its password) to storage: 0 when it was
// added or none is named (or the protocol has no TLS), else the load result, which a tab or qvt
// shows in hex ("Failed to load certificate, error 2103") and goes on without it.
int LoadClientCertificate(const TRemoteSettings& settings, TCvCertificateStorage& storage);

// Address, port, login, IPv6, speed limits, largest SSH packet, keep-alive, time-out, the keys and
// the agent with the login methods they allow, compression, the transfer tuning.
void ApplySftpSettings(const TRemoteSettings& settings, TCvSimpleSFTPClient& client);

}  // namespace qvremote
