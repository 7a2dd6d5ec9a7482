#pragma once
// One connection to a server as the commands need it, over the protocol clients. Every failure is
// an ECliError whose kind decides the exit code: Connection, Authentication or Trust while
// connecting, Operation afterwards. One object per thread; each parallel worker has its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliUrl.h"
#include "transport/CvTransferTypes.h"

class TCvSSHMemoryKeyStorage;
class TCvSSHExternalSigner;

namespace qvcli {

class TCliTrustStore;

struct TCliEntry {
  std::string Name;       // entry name as the server gave it
  bool IsDir = false;     // folder
  bool IsLink = false;    // symbolic link
  std::int64_t Size = 0;  // bytes
  double Modified = 0;    // day count from 30 December 1899; 0 = unknown
};

// Connection settings shared by all connections of a run.
struct TCliConnection {
  TCliTarget Target;     // protocol, host, port, user, start folder
  std::string Password;  // never logged
  bool Passive = true;   // FTP data connections
  int InLimit = 0;       // bytes per second for this connection; 0 = none
  int OutLimit = 0;
  int BufferSize = 0;               // transfer buffer; 0 = the client's default
  int TimeoutMs = 0;                // silence before the connection is given up; 0 = the client's default
  bool SftpCompatible = false;      // SFTP: the fixed block table instead of the fast pipeline
  TCliTrustStore* Trust = nullptr;  // not owned
  // SSH login: keys from -i and the profile, then the agent's (null = none); shared by workers.
  std::shared_ptr<const TCvSSHMemoryKeyStorage> Keys;
  std::shared_ptr<TCvSSHExternalSigner> Agent;
  bool PasswordKnown = true;                              // false: keys only, no password or keyboard-interactive login
  std::shared_ptr<struct TCliLatePassword> LatePassword;  // asked for when keys are refused; null = never
  bool ForceCompression = false;                          // -C: compression offered before "none"
  bool Compression = true;                                // "zlib" offered (a profile's switch; URLs offer it)
  std::string KnownHostsFile;                             // OpenSSH known_hosts consulted read only; "" = none
  // FTPS client certificate (PKCS #12) and its password; "" = none.
  std::string ClientCertFile;
  std::string ClientCertPassword;  // never logged
  // Session log lines (commands, replies, trust decisions); null = none. Called from any worker.
  std::function<void(const std::string&)> Log;
  // Trust notes for the user (what was accepted or saved). Called from any worker.
  std::function<void(const std::string&)> Notice;
};

enum class TCliTransferResult { Done, Skipped };

class TCliRemote {
public:
  virtual ~TCliRemote() = default;

  virtual void Connect() = 0;
  virtual void Close() = 0;
  // Whether the session is still usable (a dropped connection is not).
  virtual bool Connected() const = 0;
  // The start folder after Connect (absolute).
  virtual std::string HomeFolder() = 0;

  virtual std::vector<TCliEntry> List(const std::string& path) = 0;
  // Entry kind of path: 1 folder, 0 file, -1 missing.
  virtual int Kind(const std::string& path) = 0;
  // Whether path itself is a symbolic link (not followed); removal acts on the link.
  virtual bool IsLink(const std::string&) { return false; }
  virtual TCliTransferResult Download(const std::string& remote, const std::string& local,
                                      TKvFileTransferMode mode) = 0;
  virtual TCliTransferResult Upload(const std::string& local, const std::string& remote, TKvFileTransferMode mode) = 0;
  virtual void MakeDir(const std::string& path) = 0;
  virtual void RemoveFile(const std::string& path) = 0;
  virtual void RemoveDir(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;

  // Bytes moved by the running transfer since the previous call; set before transfers.
  std::function<void(std::int64_t)> OnBytes;
  // Set from another thread to stop the running transfer.
  std::atomic<bool> CancelRequested{false};

protected:
  // A transfer begins: its progress counts from 0.
  void TransferStarts() { FLastProgress = 0; }
  // A client's progress event: passes on what moved since the previous one. True when the
  // transfer is to stop.
  bool Progressed(std::int64_t current) {
    if (current > FLastProgress && OnBytes) OnBytes(current - FLastProgress);
    FLastProgress = current;
    return CancelRequested.load();
  }

private:
  std::int64_t FLastProgress = 0;  // current of the previous progress event
};

// A new unconnected session for the target's protocol; Usage error for a protocol not built in.
std::unique_ptr<TCliRemote> NewRemote(const TCliConnection& connection);

// "/a/b" + "c" -> "/a/b/c"; an absolute path stays as it is.
std::string JoinRemote(const std::string& folder, const std::string& path);

}  // namespace qvcli
