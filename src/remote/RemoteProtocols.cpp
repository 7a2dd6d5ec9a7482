/*
 * Holds the single static table of built-in protocols and the lookups over it. Each row's factory
 * is an instantiation of Make for its session class, so NewRemoteSession goes from
 * settings.Protocol through FindProtocol to that row's factory. The two "ftps" rows differ only in
 * ImplicitTls, which FindScheme uses to choose between them.
 */
#include "remote/RemoteProtocols.h"

#include <algorithm>
#include <cctype>

#include "remote/RemoteErrors.h"
#include "remote/RemoteFtpSession.h"
#include "remote/RemoteSftpSession.h"

namespace qvremote {

namespace {

// One factory per session class; its address fits a row's NewSession function pointer.
template <class T>
std::unique_ptr<TRemoteSession> Make(const TRemoteSettings& settings, const TRemoteEvents& events) {
  return std::make_unique<T>(settings, events);
}

}  // namespace

const std::vector<TRemoteProtocolInfo>& RemoteProtocols() {
  //                 Tls    Implicit Ssh   Data   ClientCert Key   Compr. Anonymous
  static const std::vector<TRemoteProtocolInfo> kTable = {
      {rpFTP, "ftp", 21, "FTP", {false, false, false, true, false, false, true, true}, Make<TRemoteFtpSession>},
      {rpFTPSExplicit,
       "ftps",
       21,
       "FTPS (explicit TLS)",
       {true, false, false, true, true, false, true, true},
       Make<TRemoteFtpSession>},
      {rpFTPSImplicit,
       "ftps",
       990,
       "FTPS (implicit TLS)",
       {true, true, false, true, true, false, true, true},
       Make<TRemoteFtpSession>},
      {rpSFTP, "sftp", 22, "SFTP", {false, false, true, false, false, true, true, false}, Make<TRemoteSftpSession>},
  };
  return kTable;
}

const TRemoteProtocolInfo* FindProtocol(int code) {
  for (const TRemoteProtocolInfo& p : RemoteProtocols())
    if (p.Code == code) return &p;
  return nullptr;
}

// Example: ("FTPS", true) lowers to "ftps", and the first loop returns the implicit row. ("sftp",
// true) matches nothing in the first loop, because the SFTP row has ImplicitTls false, so the
// second loop returns the SFTP row anyway.
const TRemoteProtocolInfo* FindScheme(const std::string& scheme, bool implicit) {
  std::string s = scheme;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const TRemoteProtocolInfo& p : RemoteProtocols())
    if (s == p.Scheme && p.Can.ImplicitTls == implicit) return &p;
  // A scheme with one protocol only: implicit does not apply.
  for (const TRemoteProtocolInfo& p : RemoteProtocols())
    if (s == p.Scheme) return &p;
  return nullptr;
}

std::unique_ptr<TRemoteSession> NewRemoteSession(const TRemoteSettings& settings, const TRemoteEvents& events) {
  const TRemoteProtocolInfo* p = FindProtocol(settings.Protocol);
  // An unknown code is an error here rather than a null session.
  if (!p) throw ERemoteError(TRemoteFailure::Usage, "unknown protocol " + std::to_string(settings.Protocol));
  return p->NewSession(settings, events);
}

}  // namespace qvremote
