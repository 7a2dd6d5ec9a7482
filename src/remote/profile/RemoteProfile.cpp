#include "remote/profile/RemoteProfile.h"

#include "profiles/UProfiles.h"
#include "remote/RemoteProtocols.h"

namespace qvremote {

bool SettingsFromProfile(const TServerProfile& profile, TRemoteSettings& s, std::string& error) {
  s = TRemoteSettings{};
  const TRemoteProtocolInfo* info = FindProtocol(profile.Protocol());
  s.Host = profile.ServerAddr().trimmed().toStdString();
  if (!info || s.Host.empty()) {
    error = "has no usable address";
    return false;
  }
  s.Protocol = info->Code;
  // An absent port reads as INT_MIN: the protocol's own port then; one out of range is refused.
  if (!ResolvePort(s.Protocol, profile.ServerPort(), s.Port)) {
    error = "has no usable port";
    return false;
  }
  s.User = profile.Username().toStdString();
  s.Password = profile.ReadPassword().toStdString();
  s.Folder = profile.Root().toStdString();
  s.UseIPv6 = profile.IPv6();
  s.InLimit = SpeedLimitBytes(profile.DLSpeedLimit());
  s.OutLimit = SpeedLimitBytes(profile.ULSpeedLimit());
  s.BufferSize = BufferBytes(profile.BufSize());
  s.KeepAliveMs = KeepAliveMs(profile.KeepAlive());
  s.Compression = profile.Compression();
  const std::string file = profile.Certificate().toStdString();
  if (info->Can.DataConnections) {
    s.Passive = profile.PassiveMode();
    // Out of range reads as "the first AUTH the server takes", as the tab has it.
    const int auth = profile.AuthCmd();
    s.AuthCommand = auth >= 0 && auth <= 4 ? auth : 0;
  }
  if (info->Can.ClientCertificate && !file.empty()) {
    s.ClientCertFile = file;
    s.ClientCertPassword = profile.ReadCertPass().toStdString();
  }
  if (info->Can.PrivateKey && !file.empty()) {
    s.PrivateKeyFile = file;
    s.PrivateKeyPassword = profile.ReadCertPass().toStdString();
  }
  return true;
}

}  // namespace qvremote
