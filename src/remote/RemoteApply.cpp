#include "remote/RemoteApply.h"

#include "ftp/CvSimpleFTPSClient.h"
#include "remote/RemoteProtocols.h"
#include "sftp/CvSftpTransferTuning.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvCertificateStorage.h"
#include "transport/tls/CvX509Certificate.h"

namespace qvremote {

void ApplyFtpSettings(const TRemoteSettings& s, TCvSimpleFTPSClient& c) {
  const TRemoteProtocolInfo* info = FindProtocol(s.Protocol);
  const bool tls = info && info->Can.Tls;
  c.SetAddress(s.Host);
  c.Port = s.Port;
  const bool anonymous = s.User.empty() && (!info || info->Can.AnonymousLogin);
  c.Username = anonymous ? "anonymous" : s.User;
  c.Password = s.Password;
  c.UseSSL = tls;
  c.SSLMode = info && info->Can.ImplicitTls ? smImplicit : smExplicit;
  // Files travel as privately as the login: PROT P whenever TLS is in use, the data connections
  // resuming the control connection's TLS session (servers that require session reuse accept it).
  c.EncryptDataChannel = tls;
  c.UseSSLSessionResumption = tls;
  c.Extensions.SessionTicket = tls;
  c.Options.insert(foSmartSSLSetup);
  c.UseIPv6 = s.UseIPv6;
  c.PassiveMode = s.Passive;
  c.AuthCmd =
      s.AuthCommand >= acAuto && s.AuthCommand <= acAuthTLSC ? static_cast<TKvFTPAuthCmd>(s.AuthCommand) : acAuto;
  c.CompressionAlgorithms = s.Compression ? TKvSSLCompressions{0, 1} : TKvSSLCompressions{0};
  c.SetModeZ(s.Compression);
  c.SetIncomingSpeedLimit(s.InLimit > 0 ? s.InLimit : 0);
  c.SetOutgoingSpeedLimit(s.OutLimit > 0 ? s.OutLimit : 0);
  if (s.BufferSize > 0) c.SetFTPBufferSize(s.BufferSize);
  c.TransferKeepAliveInterval = s.KeepAliveMs > 0 ? s.KeepAliveMs : 0;
  if (s.TimeoutMs > 0) c.SocketTimeout = c.TransferTimeout = s.TimeoutMs;
}

int LoadClientCertificate(const TRemoteSettings& s, TCvCertificateStorage& storage) {
  const TRemoteProtocolInfo* info = FindProtocol(s.Protocol);
  if (s.ClientCertFile.empty() || !info || !info->Can.ClientCertificate) return 0;
  TCvX509Certificate cert;
  const int rc = cert.LoadFromFile(s.ClientCertFile, s.ClientCertPassword);
  if (rc == clrOk) storage.Add(cert, true);
  return rc;
}

void ApplySftpSettings(const TRemoteSettings& s, TCvSimpleSFTPClient& c) {
  c.SetAddress(s.Host);
  c.SetPort(s.Port);
  c.SetUseIPv6(s.UseIPv6);
  c.Username = s.User;
  c.Password = s.Password;
  c.IncomingSpeedLimit = s.InLimit > 0 ? s.InLimit : 0;
  c.OutgoingSpeedLimit = s.OutLimit > 0 ? s.OutLimit : 0;
  // No buffer size keeps the client's packet size: a packet of 0 bytes could carry no data.
  if (s.BufferSize > 0) c.MaxSSHPacketSize = s.BufferSize;
  if (s.TimeoutMs > 0) c.SocketTimeout = s.TimeoutMs;
  c.SetKeepAlivePeriod(s.KeepAliveMs > 0 ? s.KeepAliveMs : 0);
  ApplySftpTransferTuning(c, s.Tuning);
  // Keys first, then the agent's keys; without a password only those.
  c.KeyStorage = s.Keys.get();
  c.Agent = s.Agent.get();
  int methods = 0;
  if (s.Keys && s.Keys->Count() > 0) methods |= SSH_AUTH_TYPE_PUBLICKEY;
  if (s.Agent) methods |= SSH_AUTH_TYPE_PUBLICKEY_AGENT;
  if (s.PasswordKnown) methods |= SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD;
  c.AuthenticationTypes = methods;
  c.ForceCompression = s.ForceCompression;
  c.CompressionAlgorithms[1] = s.Compression;
}

}  // namespace qvremote
