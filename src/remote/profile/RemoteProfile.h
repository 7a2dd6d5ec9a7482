#pragma once
// A server profile as the settings of a connection: the one mapping from the profile's stored
// values to what the clients are given, for the program's tabs and workers and for qvt's -p. The
// profile's integers are bounded as qvt bounds its own options (RemoteSettings.h): an absent or
// negative speed limit, keep-alive or buffer size means none (or the client's default), and no
// product wraps. Loading the client certificate or private key stays with the caller, which may
// have to ask for a pass phrase.

#include <string>

#include "remote/RemoteSettings.h"

class TServerProfile;

namespace qvremote {

// False with the reason in error ("has no usable port", "has no usable address") when the
// profile cannot make a connection.
bool SettingsFromProfile(const TServerProfile& profile, TRemoteSettings& settings, std::string& error);

}  // namespace qvremote
