#pragma once
// One connection to a server as the commands need it, over the protocol clients. Every failure is
// an ECliError whose kind decides the exit code: Connection, Authentication or Trust while
// connecting, Operation afterwards. One object per thread; each parallel worker has its own.

#include <atomic>
#include <cstdint>
#include <exception>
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

struct TCliTrustResult;

// The operations take paths relative to the start folder (absolute ones as they are), run them
// through the protocol's steps (the Do* members, given the full path) and turn what the client
// throws into Operation errors naming the command.
class TCliRemote {
public:
  explicit TCliRemote(const TCliConnection& connection) : FConn(connection) {}
  virtual ~TCliRemote() = default;

  virtual void Connect() = 0;
  virtual void Close() = 0;
  // Whether the session is still usable (a dropped connection is not).
  virtual bool Connected() const = 0;
  // The start folder after Connect (absolute).
  std::string HomeFolder() const { return FHome; }

  std::vector<TCliEntry> List(const std::string& path);
  // Entry kind of path: 1 folder, 0 file, -1 missing.
  int Kind(const std::string& path);
  // The same, and a file's size when the protocol's answer gave it (else -1).
  int KindAndSize(const std::string& path, std::int64_t& size);
  // Whether path itself is a symbolic link (not followed); removal acts on the link.
  virtual bool IsLink(const std::string&) { return false; }
  // listedSize: the file's size as a listing or KindAndSize on this connection gave it (-1 = none);
  // a protocol may then spare asking for it again.
  TCliTransferResult Download(const std::string& remote, const std::string& local, TKvFileTransferMode mode,
                              std::int64_t listedSize = -1);
  // absent: this run has just found the target missing (the kind test said so, or the target's
  // folder was made by this run and nothing else goes to that name); a protocol may then spare
  // the conflict mode's own existence test.
  TCliTransferResult Upload(const std::string& local, const std::string& remote, TKvFileTransferMode mode,
                            bool absent = false);
  void MakeDir(const std::string& path);
  // Makes the folder unless it exists already (a folder the transfers then go into); true when
  // this call made it.
  virtual bool EnsureFolder(const std::string& path);
  void RemoveFile(const std::string& path);
  void RemoveDir(const std::string& path);
  void Rename(const std::string& from, const std::string& to);

  // Bytes moved by the running transfer since the previous call; set before transfers.
  std::function<void(std::int64_t)> OnBytes;
  // Set from another thread to stop the running transfer.
  std::atomic<bool> CancelRequested{false};

protected:
  // The protocol's steps on full paths; the transfers' progress has been reset.
  virtual std::vector<TCliEntry> DoList(const std::string& full) = 0;
  virtual int DoKind(const std::string& full) = 0;
  virtual int DoKindAndSize(const std::string& full, std::int64_t& size) {
    size = -1;
    return DoKind(full);
  }
  virtual TCliTransferResult DoDownload(const std::string& full, const std::string& local,
                                        TKvFileTransferMode mode) = 0;
  virtual TCliTransferResult DoDownloadListed(const std::string& full, const std::string& local,
                                              TKvFileTransferMode mode, std::int64_t /*listedSize*/) {
    return DoDownload(full, local, mode);
  }
  virtual TCliTransferResult DoUpload(const std::string& local, const std::string& full, TKvFileTransferMode mode) = 0;
  virtual TCliTransferResult DoUploadAbsent(const std::string& local, const std::string& full,
                                            TKvFileTransferMode mode) {
    return DoUpload(local, full, mode);
  }
  virtual void DoMakeDir(const std::string& full) = 0;
  virtual void DoRemoveFile(const std::string& full) = 0;
  virtual void DoRemoveDir(const std::string& full) = 0;
  virtual void DoRename(const std::string& fullFrom, const std::string& fullTo) = 0;
  // A client's failure in words for the user.
  virtual std::string FailureText(const std::exception& e) const = 0;

  // Runs an operation, turning client exceptions into Operation errors with context.
  template <class F>
  auto Guard(const std::string& what, F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const ECliError&) {
      throw;
    } catch (const std::exception& e) {
      throw ECliError(TCliFailureKind::Operation, what + ": " + FailureText(e));
    }
  }
  // path as the server takes it: relative to the start folder unless absolute.
  std::string FullPath(const std::string& path) const;

  // A trust handler refused the server: what, e.g. "host key", names the refused thing.
  void TrustRefused(const std::string& what, const TCliTrustResult& result);
  // After a failure while connecting: a refused server is a Trust error with its reason.
  void ThrowIfTrustRefused() const;
  // Tells the user about a newly accepted certificate or key: head (ending in a line break), the
  // fingerprints, and where it was saved or why not.
  void NoteAccepted(std::string head, const TCliTrustResult& result) const;

  // A transfer begins: its progress counts from 0.
  void TransferStarts() { FLastProgress = 0; }
  // A client's progress event: passes on what moved since the previous one. True when the
  // transfer is to stop.
  bool Progressed(std::int64_t current) {
    if (current > FLastProgress && OnBytes) OnBytes(current - FLastProgress);
    FLastProgress = current;
    return CancelRequested.load();
  }

  TCliConnection FConn;
  std::string FHome;           // absolute start folder, after login
  bool FTrustRefused = false;  // the certificate or key handler said no
  std::string FTrustMessage;   // why

private:
  std::int64_t FLastProgress = 0;  // current of the previous progress event
};

// A new unconnected session for the target's protocol; Usage error for a protocol not built in.
std::unique_ptr<TCliRemote> NewRemote(const TCliConnection& connection);

}  // namespace qvcli
