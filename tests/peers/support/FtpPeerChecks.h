#pragma once
// The check every plain FTP peer passes: a login jailed in the served folder, and a listing by
// curl of a file put there.

#include "PeerLineClient.h"
#include "PeerProcess.h"

#include <functional>
#include <string>
#include <vector>

namespace qvpeers {

// What the check needs of a started peer.
struct FtpPeerFacts {
  std::string rootDir;  // the served folder
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::function<std::string()> logs;  // the server's log, for the failure messages
};

// Runs curl (at most 15 s, errors shown) with options, the login and url.
CommandResult RunCurl(const std::vector<std::string>& options, const std::string& user, const std::string& password,
                      const std::string& url);

// Puts hello.txt into the served folder; then on one connection: banner 220, USER 331, PASS 230
// (a failure ends the check), PWD 257 naming "/" (the login sees the served folder as the root),
// whileLoggedIn's own commands, QUIT 221; then curl lists ftp://127.0.0.1:port/ with the login and
// shows hello.txt (skipped without curl).
void CheckPlainLoginAndListing(const FtpPeerFacts& peer, const std::function<void(LineClient&)>& whileLoggedIn = {});

}  // namespace qvpeers
