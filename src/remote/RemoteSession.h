#pragma once
// One connection to a server over whichever protocol client the settings name, as the program's
// tabs, its workers and qvt use it. Paths are relative to the start folder unless absolute. Every
// failure is an ERemoteError: Connection, Authentication or Trust while connecting, Operation
// afterwards, each with its classified cause (RemoteErrors.h). One object per thread; parallel
// transfers each have their own session built from the same settings.
//
//   auto s = NewRemoteSession(settings, events);   // RemoteProtocols.h
//   s->Connect();
//   for (const TRemoteEntry& e : s->List("pub")) ...
//   if (s->Download("pub/a.txt", "/tmp/a.txt", ftmSkip) == TRemoteTransferResult::Skipped) ...

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "remote/RemoteEntry.h"
#include "remote/RemoteErrors.h"
#include "remote/RemoteEvents.h"
#include "remote/RemoteSettings.h"
#include "transport/CvTransferTypes.h"

namespace qvremote {

class TRemoteSession {
public:
  TRemoteSession(const TRemoteSettings& settings, const TRemoteEvents& events) : FSet(settings), FEvents(events) {}
  virtual ~TRemoteSession() = default;
  TRemoteSession(const TRemoteSession&) = delete;
  TRemoteSession& operator=(const TRemoteSession&) = delete;

  // TCP, TLS or SSH, the server's trust, login, and the start folder (which must exist).
  virtual void Connect() = 0;
  virtual void Close() = 0;
  // Whether the session is still usable (a dropped connection is not).
  virtual bool Connected() const = 0;
  // The start folder after Connect (absolute).
  std::string HomeFolder() const { return FHome; }
  const TRemoteSettings& Settings() const { return FSet; }
  // The callbacks; an owner may change them between calls (a transfer's OnBytes).
  TRemoteEvents& Events() { return FEvents; }

  std::vector<TRemoteEntry> List(const std::string& path);
  // Entry kind of path: 1 folder, 0 file, -1 missing.
  int Kind(const std::string& path);
  // The same, and a file's size when the protocol's answer gave it (else -1).
  int KindAndSize(const std::string& path, std::int64_t& size);
  // Whether path itself is a symbolic link (not followed); removal acts on the link.
  virtual bool IsLink(const std::string&) { return false; }
  // listedSize: the file's size as a listing or KindAndSize on this connection gave it (-1 = none);
  // a protocol may then spare asking for it again.
  TRemoteTransferResult Download(const std::string& remote, const std::string& local, TKvFileTransferMode mode,
                                 std::int64_t listedSize = -1);
  // absent: this run has just found the target missing (the kind test said so, or the target's
  // folder was made by this run and nothing else goes to that name); a protocol may then spare
  // the conflict mode's own existence test.
  TRemoteTransferResult Upload(const std::string& local, const std::string& remote, TKvFileTransferMode mode,
                               bool absent = false);
  void MakeDir(const std::string& path);
  // Makes the folder unless it exists already (a folder the transfers then go into); true when
  // this call made it.
  virtual bool EnsureFolder(const std::string& path);
  void RemoveFile(const std::string& path);
  void RemoveDir(const std::string& path);
  void Rename(const std::string& from, const std::string& to);

  // A failure of this session's client classified, with what the session knows beside it.
  virtual TRemoteError Classify(const std::exception& e) const { return ClassifyError(e); }

protected:
  // The protocol's steps on full paths; the transfers' progress has been reset.
  virtual std::vector<TRemoteEntry> DoList(const std::string& full) = 0;
  virtual int DoKind(const std::string& full) = 0;
  virtual int DoKindAndSize(const std::string& full, std::int64_t& size) {
    size = -1;
    return DoKind(full);
  }
  virtual TRemoteTransferResult DoDownload(const std::string& full, const std::string& local,
                                           TKvFileTransferMode mode) = 0;
  virtual TRemoteTransferResult DoDownloadListed(const std::string& full, const std::string& local,
                                                 TKvFileTransferMode mode, std::int64_t /*listedSize*/) {
    return DoDownload(full, local, mode);
  }
  virtual TRemoteTransferResult DoUpload(const std::string& local, const std::string& full,
                                         TKvFileTransferMode mode) = 0;
  virtual TRemoteTransferResult DoUploadAbsent(const std::string& local, const std::string& full,
                                               TKvFileTransferMode mode) {
    return DoUpload(local, full, mode);
  }
  virtual void DoMakeDir(const std::string& full) = 0;
  virtual void DoRemoveFile(const std::string& full) = 0;
  virtual void DoRemoveDir(const std::string& full) = 0;
  virtual void DoRename(const std::string& fullFrom, const std::string& fullTo) = 0;

  // Runs an operation, turning client exceptions into Operation errors naming what was done.
  template <class F>
  auto Guard(const std::string& what, F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const ERemoteError&) {
      throw;
    } catch (const std::exception& e) {
      const TRemoteError cause = Classify(e);
      throw ERemoteError(TRemoteFailure::Operation, what + ": " + cause.Words, cause);
    }
  }
  // A failure while connecting: kind (Connection or Authentication), "<what> <target>: <words>".
  [[noreturn]] void Fail(TRemoteFailure kind, const std::string& what, const std::exception& e,
                         const std::string& suffix = {}) const;
  // path as the server takes it: relative to the start folder unless absolute.
  std::string FullPath(const std::string& path) const;
  // "ftps://user@host:990/path (implicit TLS)", without the password.
  std::string Where() const;

  void Log(TRemoteLogKind kind, const std::string& line) const {
    if (FEvents.OnLog) FEvents.OnLog(kind, line);
  }
  // The trust answer was no: remembered, so that the failure it causes is a Trust error.
  void TrustRefused(const std::string& why);
  // After a failure while connecting: a refused server is a Trust error with its reason.
  void ThrowIfTrustRefused() const;

  // A transfer begins: its progress counts from 0.
  void TransferStarts() { FLastProgress = 0; }
  // A client's progress event: passes on the position and what moved since the previous one.
  // True when the transfer is to stop.
  bool Progressed(std::int64_t total, std::int64_t current) {
    if (current > FLastProgress && FEvents.OnBytes) FEvents.OnBytes(current - FLastProgress);
    if (FEvents.OnProgress) FEvents.OnProgress(total, current);
    FLastProgress = current;
    return FEvents.Cancel && FEvents.Cancel->load();
  }

  TRemoteSettings FSet;
  TRemoteEvents FEvents;
  std::string FHome;           // absolute start folder, after login
  bool FTrustRefused = false;  // the trust question was answered no
  std::string FTrustMessage;   // why

private:
  std::int64_t FLastProgress = 0;  // current of the previous progress event
};

}  // namespace qvremote
