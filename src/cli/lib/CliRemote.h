#pragma once
// qvt's side of the remote sessions (remote/RemoteSession.h): the settings of a run with its trust
// store, late password, log and notices, turned into a session's events. Every failure is an
// ECliError (the sessions' ERemoteError) whose kind decides the exit code: Connection,
// Authentication or Trust while connecting, Operation afterwards. One session per thread; each
// parallel worker has its own.

#include <functional>
#include <memory>
#include <string>

#include "cli/lib/CliExitCodes.h"
#include "remote/RemoteSession.h"

namespace qvcli {

class TCliTrustStore;
struct TCliLatePassword;

using TCliRemote = qvremote::TRemoteSession;
using TCliEntry = qvremote::TRemoteEntry;
using TCliTransferResult = qvremote::TRemoteTransferResult;

// What every connection of a run is made with.
struct TCliConnection {
  qvremote::TRemoteSettings Settings;              // the server, the login and every client setting
  TCliTrustStore* Trust = nullptr;                 // not owned; null = every unknown server refused
  std::shared_ptr<TCliLatePassword> LatePassword;  // asked for when keys are refused; null = never
  // Session log lines ("> " commands, "< " replies, "* " steps and trust decisions); null = none.
  // Called from any worker.
  std::function<void(const std::string&)> Log;
  // Trust notes for the user (what was accepted or saved). Called from any worker.
  std::function<void(const std::string&)> Notice;
};

// A new unconnected session for the connection's protocol; Usage error for a protocol not built in.
std::unique_ptr<TCliRemote> NewRemote(const TCliConnection& connection);

}  // namespace qvcli
