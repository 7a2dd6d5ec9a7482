#pragma once
// Moves bytes between a TCvSSHClient and a TCP socket for the peer tests: the owner's part that
// the transport leaves out. Nonblocking both ways so a full send buffer never stalls reading.

#include "transport/ssh/CvSSHClient.h"

#include <functional>
#include <string>

class TSshPump {
public:
  TSshPump(TCvSSHClient& client, int fd) : FClient(client), FFd(fd) {}
  ~TSshPump();
  // Connects to 127.0.0.1:port; false on failure.
  static int Connect(int port);
  // Pumps until done() is true (true), or the connection ends (false). A wait of more than a
  // minute without any byte moving counts as a hang and ends with false. ECvSSHError from the
  // client propagates.
  bool RunUntil(const std::function<bool()>& done);
  // Sends everything the client has queued.
  void Flush();
  const std::string& Why() const { return FWhy; }

private:
  bool Step();

  TCvSSHClient& FClient;  // the transport
  int FFd;                // connected socket, closed on destruction
  TKvBytes FOut;          // bytes taken from the client, not yet sent
  std::string FWhy;       // why RunUntil ended early
};

// Connects, opens and authenticates a client against 127.0.0.1:port; true when Active.
bool SshLogin(TCvSSHClient& client, TSshPump& pump);
