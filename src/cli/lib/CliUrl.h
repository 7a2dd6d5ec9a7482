#pragma once
// qvt's names for the remote layer's URL parsing (remote/RemoteUrl.h):
//   ftp://host            plain FTP, port 21
//   ftps://user@host:2121 explicit TLS (AUTH) unless the port is 990 or --implicit is given
//   sftp://[::1]:2222/dir SFTP, port 22 by default; brackets around IPv6 literals

#include "remote/RemoteUrl.h"

namespace qvcli {

using TCliTarget = qvremote::TRemoteTarget;
using qvremote::DescribeTarget;
using qvremote::LooksLikeUrl;
using qvremote::ParseTargetUrl;
using qvremote::PercentDecode;

// Protocol codes as the profiles store them.
inline constexpr int kProtoFTP = qvremote::rpFTP;
inline constexpr int kProtoFTPSExplicit = qvremote::rpFTPSExplicit;
inline constexpr int kProtoFTPSImplicit = qvremote::rpFTPSImplicit;
inline constexpr int kProtoSFTP = qvremote::rpSFTP;

}  // namespace qvcli
