/*
 * Wraps the SFTP engine in blocking calls. Each public operation may take the lock, stamps the
 * activity time and calls a *Sync engine method, which waits by calling PumpStep; PumpStep drives
 * the injected channel or the SSH tunnel, then the owner's MessageLoop. Replies come back through
 * the engine callbacks installed in SetupEngine, which write into FOpParams or FOpStrParams
 * according to FCurOp; a TOpScope sets both for the length of one call. Open either uses an
 * injected channel or builds a socket and an SSH client, and it tries the configured server
 * programs in turn when the subsystem is refused. A keep-alive thread issues a path request after
 * an idle period.
 */
#include "sftp/CvSimpleSFTPClient.h"

#include <chrono>

#include "sftp/CvSftpRemovalManager.h"
#include "sftp/CvSftpSSHChannel.h"
#include "transport/CvClock.h"
#include "transport/CvDiskFileSystemAdapter.h"
#include "transport/CvRemotePath.h"
#include "transport/CvSocket.h"
#include "transport/ssh/CvSSHClient.h"

namespace {

std::string Trim(const std::string& s) {
  // A string made only of spaces, tabs and line breaks becomes empty. Otherwise the text between
  // the first and last such characters is kept, so "  host \n" becomes "host".
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool IsDotEntry(const std::string& n) { return n == "." || n == ".."; }

// Set on the keep-alive timer's thread: the owner's callbacks never run there.
thread_local bool tKeepAliveThread = false;

}  // namespace

// The code is appended only when it is nonzero, so ("Failed", 5) gives "Failed (error code is 5)"
// and ("Failed", 0) gives just "Failed".
ECvSimpleSFTPClientError::ECvSimpleSFTPClientError(const std::string& text, int errorCode)
    : ECorvaneError(errorCode != 0 ? text + " (error code is " + std::to_string(errorCode) + ")" : text, errorCode) {}

ECvSimpleSFTPClientError ECvSimpleSFTPClientError::Formatted(const std::string& message, int errorCode) {
  return ECvSimpleSFTPClientError(TFormatted{}, message, errorCode);
}

TCvSimpleSFTPClient::TCvSimpleSFTPClient() : FDefaultFSAdapter(std::make_unique<TCvDiskFileSystemAdapter>()) {
  SetupEngine();
}

TCvSimpleSFTPClient::~TCvSimpleSFTPClient() {
  // The keep-alive thread is stopped first, so it cannot send a request while the object is being
  // torn down. Close errors are swallowed because a destructor must not throw, and the engine is
  // detached from its channel last.
  StopKeepAlive();
  try {
    Close(true);
  } catch (...) {
  }
  FSFTPClient.SetChannel(nullptr);
}

void TCvSimpleSFTPClient::SetupEngine() {
  auto& e = FSFTPClient;
  // In synchronous mode every engine *Sync call waits by calling MessageLoop, so all blocking in
  // this class goes through PumpStep.
  e.SynchronousMode = true;
  e.MessageLoop = [this] { return PumpStep(); };
  e.OnDirectoryListing = [this](const std::vector<TCvSftpFileInfo>& l) {
    // Replies land in a buffer only while a TOpScope is active. With FOpParams null no caller is
    // waiting, and the listing is dropped.
    if (!FOpParams) return;
    if (FCurOp == TCvSftpOperation::soReadDirectory) {
      auto* out = static_cast<std::vector<TCvSftpFileInfo>*>(FOpParams);
      for (const auto& item : l) out->push_back(item);
    } else if ((FCurOp == TCvSftpOperation::soReadSymLink || FCurOp == TCvSftpOperation::soExtension) && !l.empty()) {
      l.front().CopyTo(static_cast<TCvSftpFileInfo*>(FOpParams));
    }
  };
  // The path is stored whatever FCurOp is, which is why RequestAbsolutePath clears FOpStrParams
  // before it sends its request.
  e.OnAbsolutePath = [this](const std::string& p) { FOpStrParams = p; };
  e.OnFileAttributes = [this](const TCvSftpFileAttributes& a) {
    if (FCurOp == TCvSftpOperation::soRequestAttributes && FOpParams)
      a.CopyTo(static_cast<TCvSftpFileAttributes*>(FOpParams));
  };
  // Only the code is kept. The wait loops in Open and StartSftpOnChannel stop as soon as
  // FErrorCode turns nonzero.
  e.OnError = [this](int code, const std::string&) { FErrorCode = code; };
  e.OnOpenConnection = [this] { FOpened = true; };
  e.OnCloseConnection = [this] { FOpened = false; };
  e.OnData = [this](const std::uint8_t* d, std::size_t n) {
    FLastOpTick = Now();
    // Data that arrives outside a download, with no stream, or after a local write has failed only
    // refreshes the idle timer.
    if (!FDownloading || !FDownloadStream || FLocalWriteError) return;
    FDownloadDelivered += static_cast<std::int64_t>(n);
    // A local write failure (a full disk) must not travel through the transport, which would
    // take it for a broken connection: it is kept, the transfer is cancelled at the next
    // progress report, and Read raises it with its own message.
    try {
      // DATA replies are small (8 KiB from most servers): they reach the disk in larger writes.
      if (FDownloadBuffer.size() + n > kDownloadBufferSize) FlushDownload();
      // After the flush above the buffer is empty, so a chunk at least as large as the buffer is
      // written directly without falling out of order with earlier bytes.
      if (n >= kDownloadBufferSize) {
        FDownloadStream->Write(d, static_cast<std::int64_t>(n));
        return;
      }
      // Capacity is reserved once, so the many small inserts that follow do not reallocate.
      if (FDownloadBuffer.capacity() < kDownloadBufferSize) FDownloadBuffer.reserve(kDownloadBufferSize);
      FDownloadBuffer.insert(FDownloadBuffer.end(), d, d + n);
    } catch (const ECorvaneError&) {
      // Once this is set, later DATA callbacks return at the check above. The next progress report
      // then sets cancel.
      FLocalWriteError = std::current_exception();
    }
  };
  e.OnProgress = [this](std::int64_t, std::int64_t done, bool& cancel) {
    FLastOpTick = Now();
    if (FLocalWriteError) {
      cancel = true;
      return;
    }
    if (!OnProgress) return;
    std::int64_t total = -1, current = 0;
    // The progress is the offset already reached plus the bytes done in the current request;
    // uploads add FCurrUploadDelta as well. When neither a download nor an upload is running,
    // OnProgress is not called.
    if (FDownloading) total = FTotalDownloadSize, current = FCurrDownloadOffset + done;
    else if (FUploading) total = FTotalUploadSize, current = FCurrUploadOffset + FCurrUploadDelta + done;
    else return;
    // A known total that is smaller than the progress is raised to it: total 1000 with current
    // 1200 is reported as 1200 of 1200. An unknown total of -1 is passed through unchanged.
    if (total >= 0 && total < current) total = current;
    OnProgress(total, current, cancel);
  };
}

TCvSimpleSFTPClient::TLock TCvSimpleSFTPClient::Lock() {
  // Without ThreadSafe the lock is returned unlocked, so callers use the same code in both modes.
  // Public calls nest (ListDirectory locks and then OpenDirectory locks again), so the same thread
  // takes FSR repeatedly.
  if (!ThreadSafe) return TLock(FSR, std::defer_lock);
  return TLock(FSR);
}

// KeepAliveTick measures idleness from this stamp.
void TCvSimpleSFTPClient::BeginOp() { FLastOpTick = Now(); }

TCvCustomFileSystemAdapter& TCvSimpleSFTPClient::Fs() {
  // An adapter set by the owner takes precedence; otherwise the disk adapter created in the
  // constructor is used.
  return FFileSystemAdapter ? *FFileSystemAdapter : *FDefaultFSAdapter;
}

// --- connection ------------------------------------------------------------------------------

void TCvSimpleSFTPClient::SetChannel(TCvSftpChannel* channel) {
  if (Active()) throw ECvSimpleSFTPClientError("SFTP Connection already established");
  FInjected = channel;
}

void TCvSimpleSFTPClient::SetAddress(const std::string& value) {
  const std::string v = Trim(value);
  // Assigning the same trimmed value while connected is allowed; only an actual change throws.
  if (v != FAddress && Active()) throw ECvSimpleSFTPClientError("SFTP Connection already established");
  FAddress = v;
}

void TCvSimpleSFTPClient::SetPort(int value) {
  if (value != FPort && Active()) throw ECvSimpleSFTPClientError("SFTP Connection already established");
  FPort = value;
}

void TCvSimpleSFTPClient::SetUseIPv6(bool value) {
  if (value != FUseIPv6 && Active()) throw ECvSimpleSFTPClientError("SFTP Connection already established");
  FUseIPv6 = value;
}

void TCvSimpleSFTPClient::Open() {
  if (Active()) throw ECvSimpleSFTPClientError("SFTP Connection already established");
  // The code is reset so that the wait loops below react only to errors from this attempt.
  FErrorCode = 0;
  if (!FInjected) {
    OpenOverSSH();
  } else {
    FOpened = false;
    FSFTPClient.SetChannel(FInjected);
    BeginOp();
    // The loop pumps until the injected channel reports that it is open. A false PumpStep means
    // the channel or the owner's loop gave up, and the attempt fails.
    while (!FInjected->IsOpen() && FErrorCode == 0)
      if (!PumpStep()) throw ECvSimpleSFTPClientError("Failed to establish SFTP connection", FErrorCode);
    {
      auto lock = Lock();
      try {
        // Errors from OpenSync are swallowed here. Success is judged by Active() below, which
        // raises the failure together with FErrorCode.
        FSFTPClient.OpenSync();
      } catch (const ECvSFTPError&) {
      }
    }
    if (!FSFTPClient.Active()) throw ECvSimpleSFTPClientError("Failed to establish SFTP connection", FErrorCode);
  }
  // A keep-alive period set before connecting starts its thread only now.
  if (FKeepAlive > 0) SetKeepAlivePeriod(FKeepAlive);
}

void TCvSimpleSFTPClient::OpenOverSSH() {
  if (FAddress.empty()) throw ECvSimpleSFTPClientError("Address property is not set");
  // A pending error left over from an earlier attempt must not be raised for this one.
  FPendingError = nullptr;
  // The engine is detached before the old tunnel is destroyed, so it never points at a freed
  // channel.
  FSFTPClient.SetChannel(nullptr);
  FTunnel.reset();
  FClient = std::make_unique<TCvSSHClient>();
  FSocket = std::make_unique<TCvSocket>();
  auto& c = *FClient;
  c.SoftwareName = SoftwareName;
  c.Username = Username;
  c.Password = Password;
  c.AuthenticationTypes = static_cast<std::uint32_t>(AuthenticationTypes);
  c.CompressionLevel = CompressionLevel;
  c.MaxSSHPacketSize = static_cast<std::uint32_t>(MaxSSHPacketSize);
  c.DefaultWindowSize = static_cast<std::uint32_t>(DefaultWindowSize);
  c.MinWindowSize = static_cast<std::uint32_t>(MinWindowSize);
  c.KeyStorage = KeyStorage;
  c.TrustedKeys = TrustedKeys;
  c.Agent = Agent;
  c.Algorithms.ForceCompression = ForceCompression;
  for (std::size_t i = 0; i < 3; ++i) c.Algorithms.Compression.Enabled[i] = CompressionAlgorithms[i];
  c.OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) {
    if (OnKeyValidate) return OnKeyValidate(key, validate);
    // When TrustedKeys is set and no handler is assigned, the key is rejected without queueing the
    // explanatory error.
    if (TrustedKeys) {
      validate = false;
      return;
    }
    // Raised from Open once the transport has given up; thrown here it would be lost inside
    // the transport's own error handling.
    validate = false;
    FPendingError = std::make_exception_ptr(
        ECvSimpleSFTPClientError("Key validation handler is not assigned. Please handle the OnKeyValidate event and "
                                 "implement proper key validation code there."));
  };
  c.OnAuthenticationStart = [this](std::uint32_t a) {
    if (OnAuthenticationStart) OnAuthenticationStart(a);
  };
  c.OnAuthenticationAttempt = [this](std::uint32_t t, const std::string& p) {
    if (OnAuthenticationAttempt) OnAuthenticationAttempt(t, p);
  };
  c.OnAuthenticationFailed = [this](std::uint32_t t) {
    if (OnAuthenticationFailed) OnAuthenticationFailed(t);
  };
  c.OnAuthenticationSuccess = [this] {
    if (OnAuthenticationSuccess) OnAuthenticationSuccess();
  };
  c.OnAuthenticationKeyboard = [this](const std::vector<std::string>& p, const std::vector<bool>& e,
                                      std::vector<std::string>& r) {
    if (OnAuthenticationKeyboard) OnAuthenticationKeyboard(p, e, r);
  };
  c.OnBanner = [this](const std::string& t, const std::string& l) {
    if (OnBanner) OnBanner(t, l);
  };
  c.OnCiphersNegotiated = [this] {
    if (OnCiphersNegotiated) OnCiphersNegotiated();
  };
  c.OnError = [this](int code) {
    FErrorCode = code;
    // Closing the socket on a transport error makes the pump stop instead of waiting on a dead
    // connection.
    if (FSocket && FSocket->Connected()) FSocket->Close();
    // The owner's handlers are not called from the keep-alive thread.
    if (OnError && !tKeepAliveThread) OnError(code);
  };
  c.OnCloseConnection = [this] {
    if (FSocket && FSocket->Connected()) {
      // A silent close drops the socket at once; otherwise it is closed gracefully. FSilentClose
      // is set by Close around CloseTransport.
      if (FSilentClose) FSocket->Close();
      else FSocket->CloseGracefully();
    }
    if (OnCloseConnection && !tKeepAliveThread) OnCloseConnection();
  };
  FSocket->UseIPv6 = FUseIPv6;
  FSocket->SetIncomingSpeedLimit(IncomingSpeedLimit);
  FSocket->SetOutgoingSpeedLimit(OutgoingSpeedLimit);
  try {
    FSocket->Connect(FAddress, static_cast<std::uint16_t>(FPort), SocketTimeout);
  } catch (const ECorvaneError& e) {
    // The socket's errno, not a transport code.
    throw CvInLayer(
        TKvErrorLayer::elSocket,
        ECvSimpleSFTPClientError::Formatted("Connection error (" + std::to_string(e.ErrorCode) + ")", e.ErrorCode));
  }
  FDoUseInternalSocket = true;
  BeginOp();
  FTunnel = std::make_unique<TCvSftpSSHChannel>(*this, c, *FSocket);
  FSFTPClient.SetChannel(FTunnel.get());
  FErrorCode = 0;
  FOpened = false;
  // Flush sends the first transport bytes before the loop below starts waiting for replies.
  c.Open();
  FTunnel->Flush();
  // The loop pumps until the SSH client is active or an error code arrives. If PumpStep returns
  // false with no error, the owner's loop has stopped, which is reported as a close by the user.
  while (!c.Active() && FErrorCode == 0)
    if (!PumpStep()) {
      if (FErrorCode != 0) break;
      throw ECvSimpleSFTPClientError("SFTP Connection closed by user");
    }
  if (c.Active()) {
    // The INIT leaves right behind the subsystem request; a refusal then ends this first try as
    // a tunnel error, and the server programs are tried in turn.
    StartSftpOnChannel("");
    // After a refusal the owner may abort through OnTunnelOpenFailed with "sftp"; otherwise each
    // configured server program is tried until one succeeds or the owner aborts.
    if (!FSFTPClient.Active() && FTunnel->Refused()) {
      bool abort = false;
      if (OnTunnelOpenFailed) OnTunnelOpenFailed("sftp", abort);
      for (std::size_t i = 0; !abort && !FSFTPClient.Active() && i < SFTPServerExecutableLocations.size(); ++i) {
        const std::string& cmd = SFTPServerExecutableLocations[i];
        FErrorCode = 0;
        // The engine closed itself on the refused channel; attach it afresh.
        FSFTPClient.SetChannel(nullptr);
        FSFTPClient.SetChannel(FTunnel.get());
        StartSftpOnChannel(cmd);
        if (!FSFTPClient.Active() && OnTunnelOpenFailed) OnTunnelOpenFailed(cmd, abort);
      }
    }
  }
  // A key-validation error takes precedence over the generic failures below. The socket is closed
  // before it is rethrown.
  if (FPendingError) {
    auto e = FPendingError;
    FPendingError = nullptr;
    if (FSocket->Connected()) FSocket->Close();
    std::rethrow_exception(e);
  }
  if (!FSFTPClient.Active()) {
    // If the SSH transport never became active and the error is not a tunnel error, the exception
    // carries the SSH error code in the SSH layer. Every other failure gets the generic message.
    if (!c.Active() && FErrorCode != SftpError::TunnelError) {
      const int code = FErrorCode;
      // The code of the SSH transport's error event.
      throw CvInLayer(TKvErrorLayer::elSsh,
                      ECvSimpleSFTPClientError::Formatted("Connection error (" + std::to_string(code) + ")", code));
    }
    throw ECvSimpleSFTPClientError("Failed to establish SFTP connection", FErrorCode);
  }
}

void TCvSimpleSFTPClient::StartSftpOnChannel(const std::string& command) {
  FOpened = false;
  FTunnel->Start(command);
  // The loop waits for OnOpenConnection to set FOpened. A false PumpStep while waiting raises at
  // once.
  while (!FOpened && FErrorCode == 0)
    if (!PumpStep()) throw ECvSimpleSFTPClientError("Failed to establish SFTP connection", FErrorCode);
  // On failure the function just returns; the caller checks FSFTPClient.Active() to decide what to
  // do next.
  if (!FOpened || FErrorCode != 0) return;
  auto lock = Lock();
  try {
    FSFTPClient.OpenSync();
  } catch (const ECvSFTPError&) {
  }
}

bool TCvSimpleSFTPClient::PumpStep() {
  bool more = true;
  if (FInjected) {
    more = FInjected->Pump();
  } else if (FTunnel) {
    more = FTunnel->PumpTransport(*this);
  }
  // The owner's loop runs only on the owner's thread; a keep-alive waits without it and does not
  // even read it (the owner may set it meanwhile).
  if (!tKeepAliveThread && MessageLoop && !MessageLoop()) return false;
  return more;
}

void TCvSimpleSFTPClient::Close(bool silent) {
  FSilentClose = silent;
  // The keep-alive thread is joined before the lock is taken. If the owner held FSR while joining,
  // a tick blocked on FSR would never finish.
  StopKeepAlive();
  auto lock = Lock();
  if (FInjected) {
    if (FSFTPClient.Active()) FSFTPClient.Close();
    // The owner may free its channel once closed.
    FSFTPClient.SetChannel(nullptr);
  } else if (FTunnel) {
    try {
      FTunnel->CloseTransport(silent);
    } catch (...) {
    }
  }
  // The flag is reset so that a later close started by the transport is graceful again.
  FSilentClose = false;
}

void TCvSimpleSFTPClient::Interrupt() {
  // Only the tunnel's socket is interrupted, and no lock is taken.
  if (FTunnel) FTunnel->InterruptSocket();
}

std::string TCvSimpleSFTPClient::TransportErrorText() const {
  return FClient ? FClient->LastErrorText() : std::string();
}

std::string TCvSimpleSFTPClient::ServerSoftwareName() const {
  if (FInjected) return FInjected->ServerSoftwareName();
  return FTunnel ? FTunnel->ServerSoftwareName() : std::string();
}

std::int64_t TCvSimpleSFTPClient::TotalBytesSent() const { return FTunnel ? FTunnel->TotalBytesSent() : 0; }

std::int64_t TCvSimpleSFTPClient::TotalBytesReceived() const { return FTunnel ? FTunnel->TotalBytesReceived() : 0; }

// --- keep-alive ------------------------------------------------------------------------------

void TCvSimpleSFTPClient::SetKeepAlivePeriod(std::int64_t ms) {
  // Each call restarts the thread with the new period. A zero or negative period leaves it
  // stopped.
  StopKeepAlive();
  FKeepAlive = ms;
  if (ms <= 0) return;
  {
    std::lock_guard<std::mutex> g(FTimerMutex);
    // The stop flag is cleared under the mutex before the thread starts; otherwise the new loop
    // could exit at once.
    FTimerStop = false;
  }
  FKeepAliveTimer = std::thread([this] { KeepAliveLoop(); });
}

void TCvSimpleSFTPClient::StopKeepAlive() {
  {
    std::lock_guard<std::mutex> g(FTimerMutex);
    FTimerStop = true;
  }
  FTimerWake.notify_all();
  // The thread is not joined from itself, because std::thread::join throws on self-join.
  if (FKeepAliveTimer.joinable() && FKeepAliveTimer.get_id() != std::this_thread::get_id()) FKeepAliveTimer.join();
}

void TCvSimpleSFTPClient::KeepAliveLoop() {
  // The flag marks this thread, so PumpStep skips MessageLoop and the owner's handlers are
  // suppressed.
  tKeepAliveThread = true;
  std::unique_lock<std::mutex> g(FTimerMutex);
  while (!FTimerStop) {
    // The wait ends early when StopKeepAlive sets the flag and notifies. FKeepAlive is reread on
    // every round.
    FTimerWake.wait_for(g, std::chrono::milliseconds(FKeepAlive), [this] { return FTimerStop; });
    if (FTimerStop) break;
    // The mutex is released during the tick, so StopKeepAlive can set the flag without waiting for
    // a slow request.
    g.unlock();
    KeepAliveTick();
    g.lock();
  }
}

bool TCvSimpleSFTPClient::KeepAliveTick() {
  if (FKeepAlive <= 0 || !Active()) return false;
  const std::uint64_t now = Now(), last = FLastOpTick.load();
  // The now < last test keeps the unsigned subtraction from wrapping when the clock is behind the
  // stamp. With a period of 30000, a stamp of 100000 and now at 125000, the gap of 25000 sends
  // nothing; at 130000 a request goes out.
  if (now < last || now - last < static_cast<std::uint64_t>(FKeepAlive)) return false;
  bool idle = false;
  // The compare-exchange lets only one tick run at a time; a tick that finds one already running
  // returns false.
  if (!FKeepInProgress.compare_exchange_strong(idle, true)) return false;
  try {
    // Through BeginOp the request refreshes FLastOpTick, and its failures are ignored.
    RequestAbsolutePath(".");
  } catch (...) {
  }
  FKeepInProgress = false;
  return true;
}

void TCvSimpleSFTPClient::SetClock(std::function<std::uint64_t()> now) {
  FClock = std::move(now);
  // The idle stamp is re-based on the new clock, so two different time bases are never subtracted
  // from each other.
  FLastOpTick = Now();
}

std::uint64_t TCvSimpleSFTPClient::Now() const { return FClock ? FClock() : static_cast<std::uint64_t>(CvNowMs()); }

// --- listing ---------------------------------------------------------------------------------

void TCvSimpleSFTPClient::CheckListing(const std::vector<TCvSftpFileInfo>* listing) const {
  if (!listing) throw ECorvaneError("Listing argument shouldn't be equal to null");
}

TKvBytes TCvSimpleSFTPClient::OpenDirectory(const std::string& path) {
  auto lock = Lock();
  BeginOp();
  return FSFTPClient.OpenDirectorySync(path);
}

void TCvSimpleSFTPClient::ReadDirectory(const TKvBytes& handle, std::vector<TCvSftpFileInfo>* listing) {
  CheckListing(listing);
  auto lock = Lock();
  BeginOp();
  // The scope points OnDirectoryListing at the caller's vector. Batches are appended to it, and it
  // is never cleared.
  const TOpScope scope(*this, TCvSftpOperation::soReadDirectory, listing);
  while (FSFTPClient.ReadDirectorySync(handle)) {
  }
}

void TCvSimpleSFTPClient::CloseHandle(const TKvBytes& handle) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.CloseHandleSync(handle);
}

void TCvSimpleSFTPClient::CloseRemoteHandle(const TKvBytes& handle) {
  // A best-effort close for error paths: failures are swallowed so that the original exception is
  // the one that propagates.
  if (!Active()) return;
  try {
    CloseHandle(handle);
  } catch (const ECorvaneError&) {
  }
}

void TCvSimpleSFTPClient::CloseRemoteHandleUnanswered(const TKvBytes& handle) {
  if (!Active()) return;
  try {
    auto lock = Lock();
    BeginOp();
    FSFTPClient.CloseHandleUnanswered(handle);
  } catch (const ECorvaneError&) {
  }
}

void TCvSimpleSFTPClient::ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing) {
  CheckListing(listing);
  auto lock = Lock();
  // If reading fails, the handle is closed best-effort before the error is rethrown, so a failed
  // listing leaves no open handle.
  TKvBytes h = OpenDirectory(path);
  try {
    ReadDirectory(h, listing);
  } catch (...) {
    CloseRemoteHandle(h);
    throw;
  }
  CloseHandle(h);
}

bool TCvSimpleSFTPClient::MaskTakes(const TCvFileMask& mask, const TCvSftpFileInfo& info) const {
  TKvFileFacts facts;
  const auto& a = info.Attributes;
  // Facts the server did not send are left at their defaults. A mask that depends on one of them
  // may throw, and the catch below then rejects the entry.
  if (a.IsAttributeIncluded(saSize)) facts.FileSize = a.Size;
  if (a.IsAttributeIncluded(saCTime)) facts.FileCTime = a.CTime();
  if (a.IsAttributeIncluded(saMTime)) facts.FileMTime = a.MTime();
  facts.CurrentTime = CvDateTimeNow(true);
  try {
    return mask.Matches(info.Name, facts);
  } catch (const ECorvaneError&) {
    return false;  // an expression over a missing fact, or a runaway pattern: not taken
  }
}

TCvSimpleSFTPClient::TWalkLevel::TWalkLevel(TCvSimpleSFTPClient& client, const std::string& folder) : C(client) {
  // The depth is checked before it is incremented, so a walk stops with TooDeep once kMaxWalkDepth
  // levels are active.
  if (C.FWalkDepth >= SftpClientCode::kMaxWalkDepth)
    throw ECvSimpleSFTPClientError(
        "Folder tree deeper than " + std::to_string(SftpClientCode::kMaxWalkDepth) + " levels at " + folder,
        SftpClientCode::TooDeep);
  ++C.FWalkDepth;
}

void TCvSimpleSFTPClient::ListRecursive(const std::string& path, std::vector<TCvSftpFileInfo>* listing,
                                        const TCvFileMask* mask, bool includeFiles, bool includeDirectories) {
  const TWalkLevel level(*this, path);
  std::vector<TCvSftpFileInfo> entries;
  TKvBytes h = OpenDirectory(path);
  try {
    ReadDirectory(h, &entries);
    for (auto& e : entries) {
      if (IsDotEntry(e.Name)) {
        // Without a mask "." and ".." are skipped. With a mask they fall through to the filter but
        // are never descended into.
        if (!mask) continue;
      } else if (e.Attributes.Directory() && cvxfer::IsSafeEntryName(e.Name)) {
        // A name with "/" would walk somewhere else (or forever): only plain names descend.
        if (!mask) {
          // Without a mask a directory is listed before its contents. Path holds the parent
          // folder.
          e.Path = CvJoinRemotePath(path, "");
          listing->push_back(e);
          ListRecursive(CvJoinRemotePath(path, e.Name), listing, mask, includeFiles, includeDirectories);
          continue;
        }
        // With a mask the contents are walked first, and the directory itself then goes through
        // the filter below.
        ListRecursive(CvJoinRemotePath(path, e.Name), listing, mask, includeFiles, includeDirectories);
      }
      if (!mask) {
        e.Path = CvJoinRemotePath(path, "");
        listing->push_back(e);
        continue;
      }
      const bool dir = e.Attributes.Directory();
      if (((!dir && includeFiles) || (dir && includeDirectories)) && MaskTakes(*mask, e)) {
        e.Path = CvJoinRemotePath(path, "");
        listing->push_back(e);
      }
    }
  } catch (...) {
    CloseRemoteHandle(h);
    throw;
  }
  CloseHandle(h);
}

void TCvSimpleSFTPClient::ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing,
                                        bool recursive) {
  CheckListing(listing);
  if (!recursive) return ListDirectory(path, listing);
  auto lock = Lock();
  ListRecursive(path, listing, nullptr, true, true);
}

void TCvSimpleSFTPClient::ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing,
                                        const std::string& mask, bool caseSensitive, bool includeFiles,
                                        bool includeDirectories) {
  CheckListing(listing);
  TCvFileMask m(mask, caseSensitive);
  std::vector<TCvSftpFileInfo> all;
  // The non-recursive filtered form lists everything first and then moves the entries that match
  // into the caller's vector.
  ListDirectory(path, &all);
  for (auto& e : all) {
    const bool dir = e.Attributes.Directory();
    if (((!dir && includeFiles) || (dir && includeDirectories)) && MaskTakes(m, e)) listing->push_back(std::move(e));
  }
}

void TCvSimpleSFTPClient::ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing,
                                        const std::string& mask, bool caseSensitive, bool includeFiles,
                                        bool includeDirectories, bool recursive) {
  CheckListing(listing);
  if (!recursive) return ListDirectory(path, listing, mask, caseSensitive, includeFiles, includeDirectories);
  TCvFileMask m(mask, caseSensitive);
  auto lock = Lock();
  ListRecursive(path, listing, &m, includeFiles, includeDirectories);
}

// --- create, remove, rename ------------------------------------------------------------------

void TCvSimpleSFTPClient::MakeDirectory(const std::string& path, TCvSftpFileAttributes* attributes) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.MakeDirectorySync(path, attributes);
}

void TCvSimpleSFTPClient::CreateDirectoryPath(const std::string& path) {
  std::string p = path;
  // One trailing slash is stripped, so "/a/b/" and "/a/b" are treated the same.
  if (!p.empty() && p.back() == '/') p.pop_back();
  const auto cut = p.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  // The recursion stops at an empty last component. For "/a/b", if it is missing, "/a" is handled
  // first; "/a" cuts at position 0 and recurses on "/", which has an empty last component and
  // returns.
  if (last.empty()) return;
  TCvSftpFileAttributes a;
  try {
    RequestAttributes(p, true, a);
    return;  // exists, whatever its type
  } catch (const ECvSFTPError& e) {
    // Only the two not-found codes lead to creation. Any other error, such as permission denied,
    // propagates.
    if (e.ErrorCode != SSH_FX_NO_SUCH_FILE && e.ErrorCode != SSH_FX_NO_SUCH_PATH) throw;
  }
  if (cut != std::string::npos) CreateDirectoryPath(cut == 0 ? "/" : p.substr(0, cut));
  MakeDirectory(p, nullptr);
}

void TCvSimpleSFTPClient::RemoveFile(const std::string& filename) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.RemoveFileSync(filename);
}

void TCvSimpleSFTPClient::RemoveFiles(const std::vector<std::string>& names) {
  auto lock = Lock();
  BeginOp();
  // This refuses a second removal started while one is running, which the same-thread lock would
  // otherwise let through.
  if (FRemovalRunning) throw ECvSFTPError(0, "Removal is already in progress");
  FRemovalRunning = true;
  // Reset clears the flag on every exit, including exceptions from Execute.
  struct Reset {
    bool& f;
    ~Reset() { f = false; }
  } reset{FRemovalRunning};
  TCvSftpRemovalManager m(FSFTPClient, names, OperationErrorHandling);
  m.OnProgress = [this](std::int64_t total, std::int64_t done, bool& cancel) {
    FLastOpTick = Now();
    if (OnProgress) OnProgress(total, done, cancel);
  };
  m.Execute();
}

void TCvSimpleSFTPClient::CollectFiles(const std::string& folder, const TCvFileMask& mask, bool recursive,
                                       std::vector<std::string>& names) {
  const TWalkLevel level(*this, folder);
  std::vector<TCvSftpFileInfo> entries;
  ListDirectory(folder, &entries);
  for (const auto& e : entries) {
    // A name with a separator would point at another file; the server cannot mean it.
    if (!cvxfer::IsSafeEntryName(e.Name)) continue;
    if (e.Attributes.Directory()) {
      // Directories are never added to names. They are only walked, and only when recursive is
      // set.
      if (recursive) CollectFiles(CvJoinRemotePath(folder, e.Name), mask, recursive, names);
    } else if (MaskTakes(mask, e)) {
      names.push_back(CvJoinRemotePath(folder, e.Name));
    }
  }
}

void TCvSimpleSFTPClient::RemoveFiles(const std::string& path, const std::string& mask, bool caseSensitive,
                                      bool recursive) {
  if (path.empty()) return;
  auto lock = Lock();
  TCvFileMask m(mask, caseSensitive);
  std::vector<std::string> names;
  CollectFiles(CvJoinRemotePath(path, ""), m, recursive, names);
  RemoveFiles(names);
}

void TCvSimpleSFTPClient::RemoveDirectory(const std::string& path) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.RemoveDirectorySync(path);
}

void TCvSimpleSFTPClient::RemoveTree(const std::string& folder) {
  try {
    const TWalkLevel level(*this, folder);
    std::vector<TCvSftpFileInfo> entries;
    ListDirectory(folder, &entries);
    for (const auto& e : entries)
      if (e.Attributes.Directory() && cvxfer::IsSafeEntryName(e.Name)) RemoveTree(folder + e.Name + "/");
    RemoveDirectory(folder);
  } catch (const ECorvaneError&) {
    // Under any other error-handling mode, a failure in one subtree is skipped and the walk goes
    // on with its siblings.
    if (OperationErrorHandling == oehStopOnFailure) throw;
  }
}

void TCvSimpleSFTPClient::RemoveDirectory(const std::string& path, bool recursive) {
  if (path.empty()) return;
  if (!recursive) return RemoveDirectory(path);
  auto lock = Lock();
  // A symbolic link named as the folder is removed itself: walking through it would delete
  // the contents of its target.
  {
    std::string own = path;
    if (own.size() > 1 && own.back() == '/') own.pop_back();
    TCvSftpFileAttributes a;
    // Attributes are requested without following links, so a symbolic link shows up as itself. A
    // missing path throws here.
    RequestAttributes(own, false, a);
    if (a.FileType() == ftSymblink) return RemoveFile(own);
  }
  const std::string p = CvJoinRemotePath(path, "");
  // All files are deleted first (mask "*", recursive), and then the emptied directories are
  // removed bottom-up.
  RemoveFiles(p, "*", false, true);
  RemoveTree(p);
}

void TCvSimpleSFTPClient::RenameFile(const std::string& oldPath, const std::string& newPath) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.RenameFileSync(oldPath, newPath);
}

TCvSimpleSFTPClient::TOpScope::TOpScope(TCvSimpleSFTPClient& client, TCvSftpOperation op, void* params) : C(client) {
  C.FCurOp = op;
  C.FOpParams = params;
}

TCvSimpleSFTPClient::TOpScope::~TOpScope() {
  C.FCurOp = TCvSftpOperation::soNone;
  C.FOpParams = nullptr;
}

// --- paths and attributes --------------------------------------------------------------------

std::string TCvSimpleSFTPClient::RequestAbsolutePath(const std::string& path) {
  auto lock = Lock();
  BeginOp();
  FOpStrParams.clear();
  {
    // The scope closes before FOpStrParams is returned, so later callbacks cannot change the
    // result.
    const TOpScope scope(*this, TCvSftpOperation::soRequestAbsolutePath, nullptr);
    FSFTPClient.RequestAbsolutePathSync(path);
  }
  return FOpStrParams;
}

void TCvSimpleSFTPClient::RequestAttributes(const std::string& path, bool followSymLinks,
                                            TCvSftpFileAttributes& attributes) {
  auto lock = Lock();
  BeginOp();
  const TOpScope scope(*this, TCvSftpOperation::soRequestAttributes, &attributes);
  FSFTPClient.RequestAttributesSync(path, followSymLinks);
}

void TCvSimpleSFTPClient::RequestAttributes(const TKvBytes& handle, TCvSftpFileAttributes& attributes) {
  auto lock = Lock();
  BeginOp();
  const TOpScope scope(*this, TCvSftpOperation::soRequestAttributes, &attributes);
  FSFTPClient.RequestAttributesSync(handle);
}

void TCvSimpleSFTPClient::SetAttributes(const std::string& path, const TCvSftpFileAttributes& attributes) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.SetAttributesSync(path, attributes);
}

void TCvSimpleSFTPClient::SetAttributesByHandle(const TKvBytes& handle, const TCvSftpFileAttributes& attributes) {
  auto lock = Lock();
  BeginOp();
  FSFTPClient.SetAttributesByHandleSync(handle, attributes);
}

bool TCvSimpleSFTPClient::FileExists(const std::string& path) {
  TCvSftpFileAttributes a;
  try {
    RequestAttributes(path, true, a);
    return true;
  } catch (const ECvSFTPError& e) {
    // Only NO_SUCH_FILE means absent here, whereas DirExists also accepts NO_SUCH_PATH.
    if (e.ErrorCode == SSH_FX_NO_SUCH_FILE) return false;
    throw;
  }
}

bool TCvSimpleSFTPClient::DirExists(const std::string& path) {
  std::string p = path;
  // One trailing "/" goes; the root keeps its own.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  TCvSftpFileAttributes a;
  try {
    RequestAttributes(p, true, a);
    return true;
  } catch (const ECvSFTPError& e) {
    if (e.ErrorCode == SSH_FX_NO_SUCH_FILE || e.ErrorCode == SSH_FX_NO_SUCH_PATH) return false;
    throw;
  }
}

std::int64_t TCvSimpleSFTPClient::GetFileSize(const std::string& path) {
  TCvSftpFileAttributes a;
  try {
    RequestAttributes(path, true, a);
  } catch (const ECvSFTPError& e) {
    if (e.ErrorCode == SSH_FX_NO_SUCH_FILE) return -1;
    throw;
  }
  // A missing file gives -1. A reply that leaves out the size gives 0.
  return a.IsAttributeIncluded(saSize) ? a.Size : 0;
}

void TCvSimpleSFTPClient::ReadSymLink(const std::string& path, TCvSftpFileInfo& info) {
  auto lock = Lock();
  BeginOp();
  const TOpScope scope(*this, TCvSftpOperation::soReadSymLink, &info);
  FSFTPClient.ReadSymLinkSync(path);
}
