#pragma once
// The SFTP client object the program uses: one connection, blocking calls, failures raised.
//
// The engine (TCvSftpClient, synchronous mode) runs over one TCvSftpChannel: in production the
// "sftp" subsystem (or exec fallback) channel of the SSH transport (CvSftpSSHChannel.h) over the
// internal TCP socket; or, injected with SetChannel, any channel (tests use the pipes of a local
// sftp-server). While a call waits, the engine's loop callback runs PumpStep, which moves bytes
// and then gives the owner's MessageLoop a turn.
//
// Every public operation takes FSR (re-entrant, only while ThreadSafe) so that the keep-alive
// timer thread can slip in only between two calls.
//
// Names that come from the server are never trusted as local path components: a listing entry
// whose name is empty, ".", "..", or contains "/", "\" or NUL fails as an item (multi-file
// downloads) or is left out of recursive walks; nothing is created, overwritten or deleted
// outside the local target folder.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/CvError.h"
#include "base/CvWalkDepth.h"
#include "sftp/CvSftpClient.h"
#include "transport/CvFileSystemAdapter.h"
#include "transport/CvTransferTypes.h"

class TCvSocket;
class TCvSSHClient;
class TCvSftpSSHChannel;
class TCvSSHKey;
class TCvSSHMemoryKeyStorage;
class TCvSSHExternalSigner;

// Failure of the client object; with a code the text gets " (error code is N)".
class ECvSimpleSFTPClientError : public ECorvaneError {
public:
  explicit ECvSimpleSFTPClientError(const std::string& text, int errorCode = 0);
  // A message that already carries its code (a recorded item failure raised again).
  static ECvSimpleSFTPClientError Formatted(const std::string& message, int errorCode);

private:
  struct TFormatted {};
  ECvSimpleSFTPClientError(TFormatted, const std::string& message, int errorCode) : ECorvaneError(message, errorCode) {}
};

enum TKvSftpFileOperation { sfoDownloadFile, sfoUploadFile, sfoDeleteFile, sfoMakeDir };

// Result codes of the transfers.
namespace SftpClientCode {
constexpr int ResumeOffsetTooLarge = 120833;
constexpr int FailedToWriteAttributes = 120834;
constexpr int SourceNotFile = 120835;
constexpr int DestinationNotFile = 120836;
constexpr int SkippedByMode = 120837;
constexpr int UnsafeName = 120838;              // a server-supplied name that cannot be a local name
constexpr int Incomplete = 120839;              // fewer bytes arrived than the file's known size
constexpr int TargetLarger = 120840;            // resume onto a target larger than its source
constexpr int TooDeep = 120841;                 // a folder walk went deeper than kMaxWalkDepth
constexpr int kMaxWalkDepth = kCvMaxWalkDepth;  // folder levels a recursive walk descends at most
}  // namespace SftpClientCode

class TCvSimpleSFTPClient {
public:
  TCvSimpleSFTPClient();
  ~TCvSimpleSFTPClient();
  TCvSimpleSFTPClient(const TCvSimpleSFTPClient&) = delete;
  TCvSimpleSFTPClient& operator=(const TCvSimpleSFTPClient&) = delete;

  // --- connection -------------------------------------------------------------------------
  // Uses channel instead of the SSH transport (not owned; nullptr = SSH again). Only while
  // closed. Open then waits for the channel to be open and runs INIT/VERSION.
  void SetChannel(TCvSftpChannel* channel);
  void Open();
  void Close(bool silent = false);
  // Any thread: ends the owner's running call ("Connection lost") by shutting the internal
  // socket down; the owner closes it. The connection is unusable afterwards.
  void Interrupt();
  // One pass of the loop that moves bytes while a call waits; false = stop waiting.
  bool PumpStep();

  // --- settings ---------------------------------------------------------------------------
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value);
  int Port() const { return FPort; }
  void SetPort(int value);
  bool UseIPv6() const { return FUseIPv6; }
  void SetUseIPv6(bool value);
  std::string Username, Password;
  int AuthenticationTypes = 22;
  std::string SoftwareName = "Quillvane.Transfer";
  std::int32_t SocketTimeout = 60000;  // ms; 0 = no inactivity limit
  std::int64_t KeepAlivePeriod() const { return FKeepAlive; }
  // Sets the keep-alive period and (re)starts its timer thread; 0 = off.
  void SetKeepAlivePeriod(std::int64_t ms);
  // One tick of the keep-alive timer, which its thread runs every KeepAlivePeriod ms: when the
  // connection is active, no keep-alive is running and at least KeepAlivePeriod ms have passed
  // since the last operation or byte moved, sends REALPATH(".") (failures swallowed). True when
  // one was sent.
  bool KeepAliveTick();
  // Millisecond clock of the inactivity and keep-alive rules; empty = the steady clock. Set it
  // before the keep-alive timer runs.
  void SetClock(std::function<std::uint64_t()> now);
  std::int32_t IncomingSpeedLimit = 0, OutgoingSpeedLimit = 0;  // bytes per second
  std::int32_t MaxSSHPacketSize = 262144, DefaultWindowSize = 2048000, MinWindowSize = 2048;
  int CompressionLevel = 6;
  bool ForceCompression = false;
  bool ThreadSafe = true;
  bool UseInternalSocket = true;
  std::vector<std::string> SFTPServerExecutableLocations{"/usr/lib/openssh/sftp-server", "/usr/lib/sftp-server",
                                                         "/usr/libexec/sftp-server"};
  std::function<bool()> MessageLoop;  // the owner's loop; false stops a wait
  // Engine settings passed through.
  TKvSftpVersions& Versions() { return FSFTPClient.Versions; }
  bool& UseUTF8() { return FSFTPClient.UseUTF8; }
  bool& UseUTF8OnV3() { return FSFTPClient.UseUTF8OnV3; }
  void SetRemoteCharset(const std::string& v) { FSFTPClient.SetRemoteCharset(v); }
  void SetSftpBufferSize(int v) { FSFTPClient.SetSftpBufferSize(v); }
  bool& AutoAdjustTransferBlock() { return FSFTPClient.AutoAdjustTransferBlock; }
  std::int32_t& DownloadBlockSize() { return FSFTPClient.DownloadBlockSize; }
  std::int32_t& UploadBlockSize() { return FSFTPClient.UploadBlockSize; }
  void SetPipelineLength(std::int32_t v) { FSFTPClient.SetPipelineLength(v); }
  TKvOperationErrorHandling OperationErrorHandling = oehTryAllItems;
  // Transfer settings.
  bool ASCIIMode = false, AdjustFileTimes = false, PreserveExistingFileTimes = false, UseTruncateFlagOnUpload = true,
       TreatZeroSizeAsUndefined = true, CopyEmptyDirs = false, DeleteFailedDownloads = false;
  // Bytes an upload reads from the local file and hands to one write call; 0 = 262144 read at a
  // time, written in calls of at most 131072 (each call waits for its replies).
  std::int32_t UploadCallSize = 0;
  // Bytes a download of known size asks for in one read call (each call waits for its replies
  // at its end); 0 = 33554432.
  std::int32_t DownloadCallSize = 0;
  // Local file access; null = the built-in disk adapter.
  void SetFileSystemAdapter(TCvCustomFileSystemAdapter* adapter) { FFileSystemAdapter = adapter; }

  // --- state ------------------------------------------------------------------------------
  bool Active() const { return FSFTPClient.Active(); }
  TKvSftpVersion Version() const { return FSFTPClient.Version(); }
  TKvSftpVersion GetVersion() const { return FSFTPClient.Version(); }
  std::string ServerSoftwareName() const;
  std::int64_t TotalBytesSent() const;
  std::int64_t TotalBytesReceived() const;
  int ErrorCode() const { return FErrorCode; }  // last code seen; 120837 after a skip
  TCvSftpClient& Engine() { return FSFTPClient; }

  // --- events -----------------------------------------------------------------------------
  std::function<void(const std::string& command, bool& abortConnection)> OnTunnelOpenFailed;
  std::function<void(TKvSftpFileOperation op, const std::string& remote, const std::string& local, bool& skip,
                     bool& cancel)>
      OnFileOperation;
  std::function<void(TKvSftpFileOperation op, const std::string& remote, const std::string& local, int errorCode,
                     const std::string& comment, bool& cancel)>
      OnFileOperationResult;
  std::function<void(std::int64_t total, std::int64_t current, bool& cancel)> OnProgress;
  std::function<void(std::string& fileName, bool& force)> OnFileNameChangeNeeded;
  // Passed on from the transport (Sender = this object).
  std::function<void(int errorCode)> OnError;
  std::function<void()> OnCloseConnection;
  std::function<void(const TCvSSHKey& serverKey, bool& validate)> OnKeyValidate;
  std::function<void(std::uint32_t supportedAuths)> OnAuthenticationStart;
  std::function<void(std::uint32_t authType, const std::string& authParam)> OnAuthenticationAttempt;
  std::function<void(std::uint32_t authType)> OnAuthenticationFailed;
  std::function<void()> OnAuthenticationSuccess;
  std::function<void(const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                     std::vector<std::string>& responses)>
      OnAuthenticationKeyboard;
  std::function<void(const std::string& text, const std::string& language)> OnBanner;
  std::function<void()> OnCiphersNegotiated;
  // Key stores handed to the transport (not owned).
  const TCvSSHMemoryKeyStorage* KeyStorage = nullptr;
  const TCvSSHMemoryKeyStorage* TrustedKeys = nullptr;
  // Keys held by an SSH agent (not owned), offered after KeyStorage when AuthenticationTypes has
  // bit 128.
  TCvSSHExternalSigner* Agent = nullptr;
  // Compression methods offered: "none", "zlib" (the profile's switch), "zlib@openssh.com".
  bool CompressionAlgorithms[3] = {true, true, true};
  // The transport's text for the failure that ended the last Open ("" when none).
  std::string TransportErrorText() const;

  // --- operations -------------------------------------------------------------------------
  TKvBytes OpenDirectory(const std::string& path);
  void ReadDirectory(const TKvBytes& handle, std::vector<TCvSftpFileInfo>* listing);
  void ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing);
  void ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing, bool recursive);
  void ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing, const std::string& mask,
                     bool caseSensitive, bool includeFiles, bool includeDirectories);
  void ListDirectory(const std::string& path, std::vector<TCvSftpFileInfo>* listing, const std::string& mask,
                     bool caseSensitive, bool includeFiles, bool includeDirectories, bool recursive);
  void CloseHandle(const TKvBytes& handle);
  void MakeDirectory(const std::string& path, TCvSftpFileAttributes* attributes = nullptr);
  void CreateDirectoryPath(const std::string& path);
  void RemoveFile(const std::string& filename);
  void RemoveFiles(const std::string& path, const std::string& mask, bool caseSensitive, bool recursive);
  void RemoveFiles(const std::vector<std::string>& names);
  void RemoveDirectory(const std::string& path);
  void RemoveDirectory(const std::string& path, bool recursive);
  void RenameFile(const std::string& oldPath, const std::string& newPath);
  std::string RequestAbsolutePath(const std::string& path);
  void RequestAttributes(const std::string& path, bool followSymLinks, TCvSftpFileAttributes& attributes);
  void RequestAttributes(const TKvBytes& handle, TCvSftpFileAttributes& attributes);
  void SetAttributes(const std::string& path, const TCvSftpFileAttributes& attributes);
  void SetAttributesByHandle(const TKvBytes& handle, const TCvSftpFileAttributes& attributes);
  bool FileExists(const std::string& path);
  bool DirExists(const std::string& path);
  std::int64_t GetFileSize(const std::string& path);
  void ReadSymLink(const std::string& path, TCvSftpFileInfo& info);

  // --- transfers --------------------------------------------------------------------------
  TKvBytes OpenFile(const std::string& path, TKvSftpFileOpenModes modes);
  TKvBytes CreateFile(const std::string& path);
  std::int32_t Read(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer, std::int32_t length);
  void Write(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer, std::int32_t size);
  // The rest of the local stream (up to FTotalUploadSize) in one streamed write call at
  // FCurrUploadOffset, each block read from the stream when its request leaves; advances
  // FCurrUploadOffset by what was sent. A local read failure is raised with its own error.
  // True when the handle was closed right behind the last WRITE (then no more data may follow).
  bool StreamUpload(const TKvBytes& handle, TCvStream& localStream);
  void DownloadStream(const std::string& remoteFileName, TCvStream& localStream, TKvFileTransferMode mode,
                      std::int64_t restartFrom = -1);
  void DownloadFile(const std::string& remoteFileName, const std::string& localFileName,
                    TKvFileTransferMode mode = ftmOverwrite, std::int64_t restartFrom = -1);
  void UploadStream(TCvStream& localStream, const std::string& remoteFileName, TKvFileTransferMode mode,
                    std::int64_t restartFrom = -1);
  void UploadFile(const std::string& localFileName, const std::string& remoteFileName,
                  TKvFileTransferMode mode = ftmOverwrite, std::int64_t restartFrom = -1);
  void DownloadFiles(const std::string& remotePath, const std::string& remoteMask, const std::string& localPath,
                     TKvFileTransferMode mode, TKvFileCopyMode copyMode, bool caseSensitive,
                     TKvCaseConversion caseConversion, bool recursive);
  void DownloadFiles(const std::string& remotePath, const std::string& remoteMask, const std::string& localPath,
                     TKvFileTransferMode mode, bool caseSensitive, TKvCaseConversion caseConversion, bool recursive,
                     bool deleteFiles = false);
  void UploadFiles(const std::string& localPath, const std::string& localMask, const std::string& remotePath,
                   TKvFileTransferMode mode, TKvFileCopyMode copyMode, bool caseSensitive,
                   TKvCaseConversion caseConversion, bool recursive);
  void UploadFiles(const std::string& localPath, const std::string& localMask, const std::string& remotePath,
                   TKvFileTransferMode mode, bool caseSensitive, TKvCaseConversion caseConversion, bool recursive,
                   bool deleteFiles = false);

private:
  friend class TCvSftpSSHChannel;
  using TLock = std::unique_lock<std::recursive_mutex>;
  TLock Lock();  // FSR, taken only while ThreadSafe
  void BeginOp();
  void CheckListing(const std::vector<TCvSftpFileInfo>* listing) const;
  void ListRecursive(const std::string& path, std::vector<TCvSftpFileInfo>* listing, const TCvFileMask* mask,
                     bool includeFiles, bool includeDirectories);
  bool MaskTakes(const TCvFileMask& mask, const TCvSftpFileInfo& info) const;
  void CollectFiles(const std::string& folder, const TCvFileMask& mask, bool recursive,
                    std::vector<std::string>& names);
  void RemoveTree(const std::string& folder);
  // One folder level of a recursive walk; raises TooDeep past kMaxWalkDepth levels, so that a
  // server that serves an endless tree cannot keep a walk going for ever.
  struct TWalkLevel {
    TWalkLevel(TCvSimpleSFTPClient& client, const std::string& folder);
    ~TWalkLevel() { --C.FWalkDepth; }
    TWalkLevel(const TWalkLevel&) = delete;
    TWalkLevel& operator=(const TWalkLevel&) = delete;
    TCvSimpleSFTPClient& C;
  };
  int FWalkDepth = 0;  // folder levels of the running walk
  TCvCustomFileSystemAdapter& Fs();
  void ReportProgress(std::int64_t total, std::int64_t current);
  bool FileOperation(TKvSftpFileOperation op, const std::string& remote, const std::string& local, bool& cancel);
  bool FileOperationResult(TKvSftpFileOperation op, const std::string& remote, const std::string& local, int code,
                           const std::string& comment);
  // One file of a multi-file call whose question was answered: runs transfer, records a failure in
  // st (or rethrows it under oehStopOnFailure) and reports the result. True when the file was
  // transferred; false when it failed or its mode skipped it.
  bool TransferOneOfMany(TKvSftpFileOperation op, const std::string& remote, const std::string& local,
                         struct TMultiState& st, const std::function<void()>& transfer);
  // Removes a transferred source file of a copy-and-delete operation: asked for through
  // OnFileOperation, then done and reported like a transfer. False when skipped or failed.
  bool RemoveOneOfMany(const std::string& remote, const std::string& local, struct TMultiState& st);
  // Asks for another target name while `exists` says it is taken; empty = give up.
  std::string AskNewName(const std::string& current, const std::function<bool(const std::string&)>& exists,
                         bool& force);
  bool EnsureLocalFolder(const std::string& folder, bool& cancel);
  bool EnsureRemoteFolder(const std::string& folder, bool& cancel);
  void CloseRemoteHandle(const TKvBytes& handle);
  // Sends the CLOSE without waiting for its answer (a handle whose close outcome changes nothing).
  void CloseRemoteHandleUnanswered(const TKvBytes& handle);
  // The write loop of an upload on an open remote handle from offset on, closing the handle.
  void UploadToHandle(const TKvBytes& handle, TCvStream& localStream, std::int64_t offset, TKvFileTransferMode mode);
  // OPEN with an exclusive create: true with the handle when path was made new; false, with the
  // client's error code as it was, when the server refused (for whatever reason).
  bool TryCreateNewFile(const std::string& path, TKvBytes& handle);
  // The last step of UploadFile: the kept or the local times set on the remote target.
  void FinishUploadTimes(const std::string& localFileName, const std::string& target, bool hasKept,
                         const TCvSftpFileAttributes& kept);
  void FlushDownload();  // writes the buffered download data to FDownloadStream
  // The remote side of a download: its size from STAT, then its open handle.
  struct TDownloadSource {
    bool HasSize = false;
    std::int64_t Size = -1;
    TKvBytes Handle;
  };
  TDownloadSource StatForDownload(const std::string& remoteFileName);
  TKvSftpFileOpenModes DownloadModes() const;                                         // read, text when ASCII
  void TakeDownloadSize(const TCvSftpFileAttributes& a, TDownloadSource& src) const;  // from the STAT's answer
  void OpenForDownload(const std::string& remoteFileName, TDownloadSource& src);
  // Both of the above in one round trip.
  TDownloadSource StatAndOpenForDownload(const std::string& remoteFileName);
  // Reads the open remote file from offset into localStream and closes the handle.
  void DownloadOpened(const TDownloadSource& src, TCvStream& localStream, std::int64_t offset);
  void DownloadFilesIn(const std::string& remotePath, const TCvFileMask& mask, const std::string& localPath,
                       TKvFileTransferMode mode, TKvFileCopyMode copyMode, TKvCaseConversion caseConversion,
                       bool recursive, struct TMultiState& st);
  void SetupEngine();
  void OpenOverSSH();
  // Opens a session channel for the "sftp" subsystem (command empty) or an exec of command and
  // runs the SFTP opening on it; the engine is active afterwards when it worked.
  void StartSftpOnChannel(const std::string& command);
  void StopKeepAlive();
  void KeepAliveLoop();
  std::uint64_t Now() const;  // FClock or the steady clock, ms
  bool ConnectedForCleanup() const;

  // Reply plumbing state.
  TCvSftpOperation FCurOp = TCvSftpOperation::soNone;  // operation whose replies are collected
  void* FOpParams = nullptr;                           // the caller's object the replies fill
  // Names the operation whose replies are collected, and the object they fill, for one scope.
  struct TOpScope {
    TOpScope(TCvSimpleSFTPClient& client, TCvSftpOperation op, void* params);
    ~TOpScope();
    TOpScope(const TOpScope&) = delete;
    TOpScope& operator=(const TOpScope&) = delete;
    TCvSimpleSFTPClient& C;
  };
  std::string FOpStrParams;                                       // path of the last REALPATH
  bool FOpened = false;                                           // the SFTP channel is open
  std::atomic<int> FErrorCode{0};                                 // last code from the transport or the engine
  TCvSftpClient FSFTPClient;                                      // the engine
  TCvSftpChannel* FInjected = nullptr;                            // channel given by the owner, not owned
  std::unique_ptr<TCvSocket> FSocket;                             // the internal socket (SSH)
  std::unique_ptr<TCvSSHClient> FClient;                          // the SSH transport
  std::unique_ptr<TCvSftpSSHChannel> FTunnel;                     // "sftp" subsystem or exec channel
  bool FDoUseInternalSocket = false;                              // internal socket in use for this connection
  std::atomic<std::uint64_t> FLastOpTick{0};                      // ms of the last operation or byte moved
  std::function<std::uint64_t()> FClock;                          // injected clock; empty = steady clock
  std::int64_t FKeepAlive = 0;                                    // keep-alive period, ms; 0 = off
  std::thread FKeepAliveTimer;                                    // the keep-alive timer's thread
  std::mutex FTimerMutex;                                         // guards FTimerStop
  std::condition_variable FTimerWake;                             // ends the timer's sleep early
  bool FTimerStop = false;                                        // the timer thread must end
  std::recursive_mutex FSR;                                       // serialises operations
  std::atomic<bool> FKeepInProgress{false};                       // a keep-alive request is running
  bool FSilentClose = false;                                      // Close(true) in progress
  std::string FAddress;                                           // server address, trimmed
  int FPort = 22;                                                 // server port
  bool FUseIPv6 = false;                                          // resolve to IPv6
  std::unique_ptr<TCvCustomFileSystemAdapter> FDefaultFSAdapter;  // disk adapter
  TCvCustomFileSystemAdapter* FFileSystemAdapter = nullptr;       // owner's adapter, not owned
  bool FRemovalRunning = false;                                   // a removal manager runs
  std::exception_ptr FPendingError;                               // raised by Open after the transport gave up

  // Transfer state.
  bool FDownloading = false, FUploading = false;
  TCvStream* FDownloadStream = nullptr;  // local stream being written
  static constexpr std::size_t kDownloadBufferSize = 1 << 20;
  std::vector<std::uint8_t> FDownloadBuffer;  // received data not yet written to the stream
  std::int64_t FDownloadDelivered = 0;        // data bytes handed to the download so far
  std::exception_ptr FLocalWriteError;        // the local stream refused data; ends the read
  std::int64_t FCurrUploadOffset = 0, FCurrUploadDelta = 0, FTotalUploadSize = -1, FTotalDownloadSize = -1,
               FCurrDownloadOffset = 0;
  bool FInMulti = false;      // inside DownloadFiles/UploadFiles
  bool FMultiCancel = false;  // a Cancel there ends the whole operation
};
