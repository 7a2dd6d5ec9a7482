#pragma once
// The SFTP protocol engine (versions 2 to 6, draft-ietf-secsh-filexfer-02 to -13) over one
// TCvSftpChannel. It frames and numbers requests, reassembles and dispatches replies, negotiates
// the version and the server's extensions, converts file names, and reports every outcome
// through its events. It does no I/O of its own: bytes come in through the channel events and go
// out through TCvSftpChannel::Send. In synchronous mode each request waits for its reply by
// calling MessageLoop (default: TCvSftpChannel::Pump) until a reply handler completes the wait.
//
// How a transport plugs in: implement TCvSftpChannel, call SetChannel(channel), deliver the
// channel's events to the engine (ChannelOpened, ChannelData, ...), then call Open/OpenSync.
// The bulk READ/WRITE scheduler attaches through TCvSftpTransferHook and the "transfer managers"
// section below.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sftp/CvSftpChannel.h"
#include "sftp/CvSftpCharset.h"
#include "sftp/CvSftpExtensions.h"
#include "sftp/CvSftpFileAttributes.h"
#include "sftp/CvSftpTypes.h"

class TCvSftpTransferManager;

// Connection states; the dispatch table names the states in which each reply type is legal.
enum class TKvSftpEngineState {
  esDetached,      // no open channel
  esChannelOpen,   // channel up, INIT not sent yet
  esAwaitVersion,  // INIT sent: only VERSION is legal
  esNegotiating,   // handling VERSION: replies to the engine's own extension requests are legal
  esOpen,          // VERSION accepted: replies to requests are legal, VERSION is not
  esClosed         // closed by an error, the peer or the owner: input is ignored
};

// One outstanding request.
struct TKvSftpRequestInfo {
  std::uint32_t Id = 0;            // request id
  std::uint32_t Request = 0;       // packet type sent
  std::string ExtType;             // extension name of an EXTENDED request
  TKvSftpFileOpenModes OpenModes;  // modes of an OPEN, matched to its HANDLE by id
};

// The "limits@openssh.com" reply: what the server takes and sends at most; 0 = no limit given.
struct TKvSftpServerLimits {
  std::uint64_t MaxPacketLength = 0;  // whole SFTP packet, length field excluded
  std::uint64_t MaxReadLength = 0;    // data of one READ reply
  std::uint64_t MaxWriteLength = 0;   // data of one WRITE request
  std::uint64_t MaxOpenHandles = 0;   // handles open at once
  bool Known = false;                 // the server answered the request
};

// A handle opened in text mode.
struct TKvSftpTextHandleInfo {
  TKvBytes Handle;              // the handle
  std::string Cache;            // raw remote text not yet converted
  std::string DecodedCache;     // converted text not yet handed out
  std::int64_t RealOffset = 0;  // next remote offset for text writes
};

// Implemented by the READ/WRITE scheduler: it is offered DATA and STATUS replies of READ and
// WRITE requests and told when the connection ends.
class TCvSftpTransferHook {
public:
  virtual ~TCvSftpTransferHook() = default;
  // True when the reply belongs to this transfer (it then owns its handling).
  virtual bool ClaimData(std::uint32_t id, const std::uint8_t* data, std::size_t size) = 0;
  virtual bool ClaimStatus(std::uint32_t id, std::uint32_t request, int code, const std::string& message) = 0;
  // The connection closed; the engine drops the hook after this call.
  virtual void Terminate(int code, const std::string& message) = 0;
  // The channel has room for more data again (see TCvSftpChannelEvents::ChannelWritable).
  virtual void Writable() {}
};

class TCvSftpClient : private TCvSftpChannelEvents {
public:
  TCvSftpClient();
  ~TCvSftpClient() override;
  TCvSftpClient(const TCvSftpClient&) = delete;
  TCvSftpClient& operator=(const TCvSftpClient&) = delete;

  // --- attachment ---------------------------------------------------------------------------
  // Detaches from the previous channel and attaches to this one (nullptr detaches). When the
  // channel is already open the engine treats it as just opened.
  void SetChannel(TCvSftpChannel* channel);
  TCvSftpChannel* Channel() const { return FChannel; }
  // Ends the connection from our side: the channel is closed, a waiting call completes with 0.
  void Close();
  // The channel's events as seen by the engine (a transport may call these directly).
  TCvSftpChannelEvents& Events() { return *this; }

  // --- settings -----------------------------------------------------------------------------
  std::function<bool()> MessageLoop;  // called during synchronous waits; empty = pump the channel
  bool SynchronousMode = false;       // requests block until answered
  int SftpBufferSize() const { return FSftpBufferSize; }
  void SetSftpBufferSize(int value);
  bool UseUTF8 = true;       // file names travel as UTF-8
  bool UseUTF8OnV3 = false;  // keep UTF-8 for versions 3 and below
  const std::string& RemoteCharset() const { return FRemoteCharset; }
  void SetRemoteCharset(const std::string& value);
  TKvSftpVersions Versions{TKvSftpVersion::kvSFTP2, TKvSftpVersion::kvSFTP3, TKvSftpVersion::kvSFTP4,
                           TKvSftpVersion::kvSFTP5, TKvSftpVersion::kvSFTP6};  // versions accepted
  TCvSftpExtendedProperties& ExtendedProperties() { return FExtendedProperties; }
  void SetExtendedProperties(const TCvSftpExtendedProperties& value) { FExtendedProperties = value; }
  // Bulk transfer settings (CvSftpTransferManager.cpp).
  bool AutoAdjustTransferBlock = true;  // block size and depth chosen per server flavour
  // Off (the default): READs and WRITEs go out in batches of up to depth requests, the next batch
  // when every reply of the last one is in. On: a sliding window, a new request as soon as one is
  // answered, with at most depth requests outstanding or answered out of order and held back.
  bool ContinuousPipeline = false;
  // Continuous pipeline: the depth of a transfer may grow from its starting value up to this many
  // requests while replies come back without waiting in a queue (the round trip, not the link,
  // limits the rate); 0 keeps the depth fixed. Requests held back for order count as well, so
  // memory stays within this many blocks whatever the server does.
  std::int32_t PipelineGrowthLimit = 0;
  // When the server announces "limits@openssh.com", ask for its limits while the connection
  // opens (off by default, the block table does not use them). The question does not hold up the
  // opening: its answer shares the round trip of the next request, and the first transfer waits
  // for it (AwaitServerLimits) before it chooses its block size.
  bool QueryServerLimits = false;
  std::int32_t DownloadBlockSize = 8192;  // bytes per READ without auto-adjustment
  std::int32_t UploadBlockSize = 32768;   // bytes per WRITE without auto-adjustment
  std::int32_t PipelineLength() const { return FPipelineLength; }
  void SetPipelineLength(std::int32_t value) {
    if (value > 0) FPipelineLength = value;
  }

  // --- state --------------------------------------------------------------------------------
  bool Active() const { return FActive && FChannel != nullptr; }
  TKvSftpEngineState State() const { return FState; }
  TKvSftpVersion Version() const { return FVersion; }
  std::uint32_t SFTPVersion() const { return FSFTPVersion; }
  bool EffectiveUseUTF8() const { return FConnUseUTF8; }  // after the version's UTF-8 rules
  int SFTPExtCount() const { return static_cast<int>(FSFTPExt.size()); }
  // Every name/data pair of the server's VERSION packet, in its order.
  const std::vector<std::pair<std::string, std::string>>& ServerExtensions() const { return FServerExtensions; }
  const TCvSftpExtension* SFTPExt(int index) const;
  const std::string& NewLineConvention() const { return FNewLineConvention; }
  const std::string& LocalNewLineConvention() const { return FLocalNewLineConvention; }
  void SetNewLineConvention(const std::string& value);  // only at version 3 and below
  int LastSyncError() const { return FLastSyncError; }
  const std::string& LastSyncComment() const { return FLastSyncComment; }
  const TKvBytes& LastSyncHandle() const { return FLastSyncHandle; }
  const std::string& LastSyncText() const { return FLastSyncText; }
  std::int32_t LastReadCount() const { return FLastReadCount; }
  std::size_t OutstandingRequestCount() const { return FRequests.size(); }
  const TKvSftpTextHandleInfo* FindTextHandle(const TKvBytes& handle) const;
  // The server's "limits@openssh.com" reply of this connection (Known false when not asked for,
  // not answered yet, or refused).
  const TKvSftpServerLimits& ServerLimits() const { return FServerLimits; }
  // Returns once the limits question asked while opening is answered, at once when none is
  // outstanding. False when the connection ended meanwhile (the last call's result then holds
  // the reason); otherwise the last call's result code and message stay as they were.
  bool AwaitServerLimits();
  // Continuous pipeline: the depth the last transfer on this handle ended with (0 = none yet), so
  // the next Read or Write call on the same file starts where the last one left off.
  std::int32_t LearnedDepth(const TKvBytes& handle, TKvSftpTransferDirection direction) const;
  void SetLearnedDepth(const TKvBytes& handle, TKvSftpTransferDirection direction, std::int32_t depth);
  // Server flavour, from the server's software name (set after VERSION).
  bool OpenSSHServer() const { return FOpenSSHServer; }
  bool FSecureServer() const { return FFSecureServer; }
  bool WSFTPServer5OrHigher() const { return FWSFTPServer5OrHigher; }
  bool SSHDServer() const { return FSSHDServer; }
  bool WinSSHDServer() const { return FWinSSHDServer; }
  bool TitanMFTServer() const { return FTitanMFTServer; }
  bool ModSftpServer() const { return FModSftpServer; }
  bool ChaseHPServer() const { return FChaseHPServer; }

  // --- events (objects passed belong to the engine; handlers copy what they keep) ---------
  std::function<void()> OnOpenConnection;
  std::function<void()> OnCloseConnection;
  std::function<void(const TKvBytes& handle)> OnOpenFile;
  std::function<void(int errorCode, const std::string& comment)> OnError;
  std::function<void(const std::string& comment)> OnSuccess;
  std::function<void(const std::vector<TCvSftpFileInfo>& listing)> OnDirectoryListing;
  std::function<void(const TCvSftpFileAttributes& attributes)> OnFileAttributes;
  std::function<void(const std::uint8_t* buffer, std::size_t size)> OnData;
  std::function<void(const std::string& path)> OnAbsolutePath;
  std::function<void(const TCvSftpFileInfo& info)> OnName;
  std::function<void(const std::uint8_t* data, std::size_t size)> OnExtendedReply;
  std::function<void(TKvSftpVersions serverVersions, TKvSftpVersion& version)> OnVersionSelect;
  // Bytes done of the running Read/Write; cancel ends it with 106.
  std::function<void(std::int64_t total, std::int64_t current, bool& cancel)> OnProgress;
  // May change block size and pipeline depth of each Read/Write.
  std::function<void(std::int64_t offset, std::int64_t size, TKvSftpTransferDirection direction, bool textMode,
                     std::int32_t& blockSize, std::int32_t& pipelineLength)>
      OnBlockTransferPrepared;

  // --- requests: asynchronous form (Boolean) and ...Sync form (raises ECvSFTPError) ---------
  bool Open();
  void OpenSync();
  bool CreateFile(const std::string& filename);
  TKvBytes CreateFileSync(const std::string& filename);
  bool OpenFile(const std::string& filename, TKvSftpFileOpenModes modes,
                const TCvSftpFileAttributes* attributes = nullptr);
  bool OpenFile(const std::string& filename, TKvSftpFileOpenModes modes, TKvSftpFileOpenAccess access,
                const TCvSftpFileAttributes* attributes = nullptr);
  TKvBytes OpenFileSync(const std::string& filename, TKvSftpFileOpenModes modes,
                        const TCvSftpFileAttributes* attributes = nullptr);
  TKvBytes OpenFileSync(const std::string& filename, TKvSftpFileOpenModes modes, TKvSftpFileOpenAccess access,
                        const TCvSftpFileAttributes* attributes = nullptr);
  // STAT (LSTAT without followSymLinks) and OPEN of one file sent together, so both cost one
  // round trip: the STAT's attributes go to attributes and the OPEN's handle is returned. A
  // refused STAT raises its error first (a handle the OPEN got anyway is closed), then a refused
  // OPEN its own; the connection's end raises like any synchronous call.
  TKvBytes StatAndOpenFileSync(const std::string& filename, bool followSymLinks, TKvSftpFileOpenModes modes,
                               TCvSftpFileAttributes& attributes);
  bool OpenDirectory(const std::string& path);
  TKvBytes OpenDirectorySync(const std::string& path);
  bool ReadDirectory(const TKvBytes& handle);
  bool ReadDirectorySync(const TKvBytes& handle);  // false after EOF
  bool CloseHandle(const TKvBytes& handle);
  void CloseHandleSync(const TKvBytes& handle);
  // Sends the CLOSE and returns without waiting: its status is taken in quietly whenever it
  // comes (the server handles the requests that follow after it). For a handle whose close
  // outcome changes nothing, such as a finished download's.
  bool CloseHandleUnanswered(const TKvBytes& handle);
  bool RemoveFile(const std::string& filename);
  void RemoveFileSync(const std::string& filename);
  bool RenameFile(const std::string& oldPath, const std::string& newPath);
  void RenameFileSync(const std::string& oldPath, const std::string& newPath);
  // Whether the server can rename a file over an existing one in one step: RENAME with the
  // overwrite flag from version 5, or the "posix-rename@openssh.com" extension it announced.
  bool CanReplaceFile() const;
  // Renames oldPath over newPath, which may exist (see CanReplaceFile).
  void ReplaceFileSync(const std::string& oldPath, const std::string& newPath);
  // attributes (may be null) get the directory type at version 4 and up.
  bool MakeDirectory(const std::string& path, TCvSftpFileAttributes* attributes = nullptr);
  void MakeDirectorySync(const std::string& path, TCvSftpFileAttributes* attributes = nullptr);
  bool RemoveDirectory(const std::string& path);
  void RemoveDirectorySync(const std::string& path);
  bool RequestAttributes(const std::string& path, bool followSymLinks);
  void RequestAttributesSync(const std::string& path, bool followSymLinks);
  bool RequestAttributes(const TKvBytes& handle);
  void RequestAttributesSync(const TKvBytes& handle);
  bool SetAttributes(const std::string& path, const TCvSftpFileAttributes& attributes);
  void SetAttributesSync(const std::string& path, const TCvSftpFileAttributes& attributes);
  bool SetAttributesByHandle(const TKvBytes& handle, const TCvSftpFileAttributes& attributes);
  void SetAttributesByHandleSync(const TKvBytes& handle, const TCvSftpFileAttributes& attributes);
  bool ReadSymLink(const std::string& path);
  void ReadSymLinkSync(const std::string& path);
  bool CreateSymLink(const std::string& linkPath, const std::string& targetPath);
  void CreateSymLinkSync(const std::string& linkPath, const std::string& targetPath);
  bool CreateHardLink(const std::string& linkPath, const std::string& targetPath);
  void CreateHardLinkSync(const std::string& linkPath, const std::string& targetPath);
  bool RequestAbsolutePath(const std::string& path);
  std::string RequestAbsolutePathSync(const std::string& path);
  bool RequestAbsolutePathEx(const std::string& path, TKvSftpRealpathControl control,
                             const std::vector<std::string>& composePath);
  std::string RequestAbsolutePathExSync(const std::string& path, TKvSftpRealpathControl control,
                                        const std::vector<std::string>& composePath);
  bool Block(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length, TKvSftpFileOpenAccess lockMask);
  void BlockSync(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length, TKvSftpFileOpenAccess lockMask);
  bool Unblock(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length);
  void UnblockSync(const TKvBytes& handle, std::uint64_t offset, std::uint64_t length);
  bool ExtensionCmd(const std::string& extension, const TKvBytes& data);
  void ExtensionCmdSync(const std::string& extension, const TKvBytes& data);
  bool TextSeek(const TKvBytes& handle, std::uint64_t lineNumber);
  void TextSeekSync(const TKvBytes& handle, std::uint64_t lineNumber);

  // --- pipelined reads and writes (CvSftpTransferManager.cpp) -------------------------------
  // Reads size bytes at offset into buffer, or through OnData when buffer is null. Returns the
  // bytes received (EOF ends early without error), or -1 on failure (LastSyncError tells).
  std::int32_t Read(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer, std::int32_t size);
  std::int32_t ReadSync(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer, std::int32_t size);
  bool Write(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer, std::int32_t size);
  void WriteSync(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer, std::int32_t size);
  // Writes up to size bytes at offset, taking each block's data from fill in file order when its
  // request leaves, so that one call covers a whole file without holding it in memory; where
  // fill gives less than asked the data ends. Raises ECvSFTPError like WriteSync. Binary handles.
  // With closeAtEnd: once the last WRITE has left, closeAtEnd is asked whether the source is at
  // its end; when it says so, the CLOSE of the handle follows at once instead of a round trip
  // later (the server handles one handle's requests in order), *closed is set, and the call
  // returns only with the CLOSE's status in, which counts like a WRITE's.
  void WriteStreamSync(const TKvBytes& handle, std::int64_t offset, std::int64_t size,
                       const std::function<std::size_t(std::uint8_t* data, std::size_t size)>& fill,
                       const std::function<bool()>& closeAtEnd = nullptr, bool* closed = nullptr);
  // Text handles: sends the bytes a text-mode write held back (a partial line terminator).
  void FinishTextWrite(const TKvBytes& handle);
  TKvSftpTextHandleInfo* FindTextHandleInfo(const TKvBytes& handle);
  // Block size and depth for one transfer, before OnBlockTransferPrepared.
  void TransferParameters(TKvSftpTransferDirection direction, bool textMode, std::int32_t& blockSize,
                          std::int32_t& depth) const;

  // --- transfer managers (READ/WRITE scheduling) ------------------------------------------
  // Send one READ or WRITE and return its id; nullopt when not active or the send failed.
  std::optional<std::uint32_t> SendReadRequest(const TKvBytes& handle, std::uint64_t offset, std::uint32_t length);
  // A CLOSE sent behind a streamed upload's last WRITE; its status is kept for WriteStreamSync.
  bool SendPipelinedClose(const TKvBytes& handle);
  // Waits for that status when it is still out; ok stays true only when it is in and says OK.
  bool AwaitPipelinedClose(bool ok);
  std::optional<std::uint32_t> SendWriteRequest(const TKvBytes& handle, std::uint64_t offset, const std::uint8_t* data,
                                                std::uint32_t size);
  void AddTransfer(TCvSftpTransferHook* hook);
  // Takes a transfer out of the list without finishing it (its owner gives up waiting).
  void RemoveTransfer(TCvSftpTransferHook* hook);
  // Keeps a transfer in the list for one scope: whatever ends the scope (a reply, a time-out
  // raised from the loop, a closed connection), the hook leaves the list before its owner goes
  // away, so a later close never reaches a destroyed transfer.
  class TTransferScope {
  public:
    TTransferScope(TCvSftpClient& engine, TCvSftpTransferHook* hook) : E(engine), H(hook) { E.AddTransfer(H); }
    ~TTransferScope() { E.RemoveTransfer(H); }
    TTransferScope(const TTransferScope&) = delete;
    TTransferScope& operator=(const TTransferScope&) = delete;

  private:
    TCvSftpClient& E;
    TCvSftpTransferHook* H;
  };
  // Requests sent between these two leave the channel together (a batch); a failed send at the
  // release closes the engine like a failed request.
  void HoldOutput();
  void ReleaseOutput();
  // Removes a finished transfer; a non-zero code becomes the result of the waiting call.
  void FinishTransfer(TCvSftpTransferHook* hook, int code, const std::string& comment, std::int32_t received);
  // Waits (synchronous mode) until a reply handler or FinishTransfer completes the wait.
  void WaitFor(TCvSftpOperation operation);
  // Runs a write to its end; false with LastSyncError and LastSyncComment set when it failed.
  bool RunWrite(TCvSftpTransferManager& m);
  // Sends one REMOVE for the removal manager; its STATUS goes to the running hooks.
  std::optional<std::uint32_t> SendRemoveRequest(const std::string& filename);

private:
  struct TDispatchEntry;
  static const TDispatchEntry kDispatch[];

  // TCvSftpChannelEvents
  void ChannelOpened() override;
  void ChannelData(const std::uint8_t* data, std::size_t size) override;
  void ChannelExtendedData(const std::uint8_t* data, std::size_t size) override;
  void ChannelClosed() override;
  void ChannelTunnelClosed() override;
  void ChannelError(int errorCode) override;
  void ChannelWritable() override;

  void SetState(TKvSftpEngineState s);
  bool Start();
  void ProcessInput();
  void Dispatch(const TKvBytes& packet);
  void HandleVersion(TCvSftpReader& r);
  void HandleStatus(TCvSftpReader& r);
  void HandleHandle(TCvSftpReader& r);
  void HandleData(TCvSftpReader& r);
  void HandleName(TCvSftpReader& r);
  void HandleAttrs(TCvSftpReader& r);
  void HandleExtendedReply(TCvSftpReader& r);
  // Removes and returns the record of a reply's request.
  std::optional<TKvSftpRequestInfo> TakeRequest(std::uint32_t id);
  void FailProtocol(int code, const char* message);  // report, close engine and channel
  void CloseEngine(int code, const std::string& message, bool closeChannel);

  // Frames and sends; returns the id, or nullopt when the channel failed.
  std::optional<std::uint32_t> SendPacket(std::uint8_t type, const TKvBytes& body, const std::string& extType = {},
                                          TKvSftpFileOpenModes modes = {}, const std::uint8_t* extra = nullptr,
                                          std::size_t extraSize = 0);
  // Common path of the asynchronous forms: active check, send, wait in synchronous mode.
  bool Request(TCvSftpOperation wait, std::uint8_t type, const TKvBytes& body, const std::string& extType = {},
               TKvSftpFileOpenModes modes = {}, bool eofIsSuccess = false);
  template <typename F>
  void SyncCall(F&& asyncForm);
  bool DefaultLoop();
  void CompleteWait() { FSyncRequestComplete = FSyncRequest; }
  void ReportError(int code, const std::string& message, bool touchWait = true);
  void ReportSuccess(const std::string& message, bool touchWait = true);
  bool WaitTouchable() const;

  std::string ToWire(const std::string& name);
  std::string FromWire(const std::string& bytes);
  std::uint32_t StatFlags() const;
  // The body of a STAT, LSTAT or FSTAT: the path or handle, then the attribute flags from version 4.
  TKvBytes StatBody(TKvBytes pathOrHandle) const;
  TKvBytes OpenBody(const std::string& filename, TKvSftpFileOpenModes modes, TKvSftpFileOpenAccess access,
                    const TCvSftpFileAttributes* attributes);
  bool SendInternalExtension(const std::string& name, const TKvBytes& data);

  TKvBytes FInBuffer;                                                  // inbound reassembly buffer
  std::size_t FInPos = 0;                                              // bytes at its front already taken out
  TCvSftpChannel* FChannel = nullptr;                                  // the channel carrying SFTP; not owned
  TKvSftpEngineState FState = TKvSftpEngineState::esDetached;          // see TKvSftpEngineState
  std::unordered_map<std::uint32_t, TKvSftpRequestInfo> FRequests;     // outstanding requests by id
  std::vector<TKvSftpTextHandleInfo> FTextHandles;                     // handles opened in text mode
  std::vector<TCvSftpTransferHook*> FTransfers;                        // running READ/WRITE transfers
  std::uint32_t FCurrentID = 0;                                        // next request id
  TKvSftpVersion FSelectedVersion = TKvSftpVersion::kvSFTP0;           // chosen via "version-select"
  TCvSftpOperation FSyncRequest = TCvSftpOperation::soNone;            // waited for
  TCvSftpOperation FSyncRequestComplete = TCvSftpOperation::soNone;    // == FSyncRequest: done
  std::uint32_t FSFTPVersion = 0;                                      // version number in force
  std::vector<std::pair<std::string, std::string>> FServerExtensions;  // VERSION pairs as sent
  std::vector<std::unique_ptr<TCvSftpExtension>> FSFTPExt;             // extensions parsed from VERSION
  std::string FNewLineConvention = "\r\n";                             // server's text-mode terminator
  std::string FLocalNewLineConvention = "\r\n";                        // local text-mode terminator
  TKvSftpVersion FVersion = TKvSftpVersion::kvSFTP0;                   // negotiated version
  bool FActive = false;                                                // protocol open
  int FSftpBufferSize = 131072;                                        // initial size of the inbound buffer
  bool FConnUseUTF8 = true;                                            // UseUTF8 after the version's rules
  std::string FRemoteCharset;                                          // named charset of file names; empty = none
  std::unique_ptr<TCvCharsetConverter> FRemoteEncodingToLocal;         // charset -> UTF-8
  std::unique_ptr<TCvCharsetConverter> FRemoteEncodingFromLocal;       // UTF-8 -> charset
  std::unique_ptr<TCvCharsetConverter> FNarrowToLocal;                 // system narrow -> UTF-8, on demand
  std::unique_ptr<TCvCharsetConverter> FNarrowFromLocal;               // UTF-8 -> system narrow, on demand
  TCvSftpExtendedProperties FExtendedProperties;                       // negotiated extensions, request shaping
  bool FOpenSSHServer = false, FFSecureServer = false, FWSFTPServer5OrHigher = false, FSSHDServer = false,
       FWinSSHDServer = false, FTitanMFTServer = false, FModSftpServer = false,
       FChaseHPServer = false;                // server flavour
  int FLastSyncError = 0;                     // result code of the last synchronous call
  std::string FLastSyncComment;               // its message
  TKvBytes FLastSyncHandle;                   // handle of the last synchronous OPEN/OPENDIR
  std::string FLastSyncText;                  // first name of the last REALPATH reply
  std::int32_t FLastReadCount = 0;            // bytes delivered by the last synchronous read
  std::int32_t FPipelineLength = 32;          // outstanding requests per batch without auto-adjustment
  TKvSftpServerLimits FServerLimits;          // "limits@openssh.com" reply
  bool FLimitsPending = false;                // that question is out and not answered yet
  bool FLimitsAwaited = false;                // AwaitServerLimits is waiting for its answer
  std::set<std::uint32_t> FUnansweredCloses;  // CLOSEs whose status nobody waits for
  bool FCloseOut = false;                     // a CLOSE sent behind a streamed upload awaits its status
  bool FCloseAwaited = false;                 // WriteStreamSync waits for that status
  std::uint32_t FCloseId = 0;                 // its request id
  int FCloseCode = 0;                         // its status code, once in
  std::string FCloseComment;                  // and the server's message
  struct TStatAndOpen {
    bool Active = false;  // StatAndOpenFileSync waits for these two replies
    std::uint32_t StatId = 0, OpenId = 0;
    bool StatIn = false, OpenIn = false;
    int StatCode = 0, OpenCode = 0;  // SSH_FX_OK, or the status that refused the request
    std::string StatComment, OpenComment;
    TCvSftpFileAttributes Attributes;
    TKvBytes Handle;
  } FStatAndOpen;
  // Takes a reply to one of StatAndOpenFileSync's requests; false for any other id.
  bool StatAndOpenReply(std::uint32_t id, int code, const std::string& comment, const TCvSftpFileAttributes* attributes,
                        const TKvBytes* handle);
  struct TLearnedDepth {
    TKvBytes Handle;
    TKvSftpTransferDirection Direction = tdDownload;
    std::int32_t Depth = 0;
  } FLearnedDepth;  // depth the last continuous transfer ended with
};
