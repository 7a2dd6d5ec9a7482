#pragma once
// FTP/FTPS client: one control connection to one server and, while a listing or transfer runs, at
// most one data connection. Plain FTP, explicit TLS (AUTH) and implicit TLS; passive (PASV/EPSV)
// and active (PORT/EPRT) data connections, optionally protected with TLS that resumes the control
// connection's session; MODE Z compression.
//
// Every operation blocks on the caller's thread until its reply arrives, a time limit expires or
// the connection fails; failures are exceptions (CvFTPErrors.h). One object is used by one thread
// at a time. The events run on the calling thread; of each pair the bytes variant fires first.
//
// Who feeds and who drains: the control socket's bytes go (through the control TLS engine when
// encrypted) into FReplies, which hands out complete replies; commands go out through WriteControl.
// Data-socket bytes go (through the data TLS engine when protected, then the MODE Z inflater) into
// FPlain, which Receive and ReadDataLine drain.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ftp/CvFTPErrors.h"
#include "ftp/CvFTPListParser.h"
#include "ftp/CvFTPFileInfo.h"
#include "ftp/CvFTPModeZ.h"
#include "ftp/CvFTPReplyAssembler.h"
#include "ftp/CvFTPReplyParsers.h"
#include "ftp/CvFTPTextCodec.h"
#include "transport/CvDiskFileSystemAdapter.h"
#include "transport/CvMask.h"
#include "transport/CvSocket.h"
#include "transport/CvTransferTypes.h"
#include "transport/tls/CvSSLClient.h"

enum TKvSSLMode { smImplicit, smExplicit, smExplicitManual };
enum TKvFTPAuthCmd { acAuto, acAuthTLS, acAuthSSL, acAuthTLSP, acAuthTLSC };
enum TKvFTPOption {
  foCCCSiteWorkaround,
  foSyncDataChannel,
  foSmartSSLSetup,
  foStreamingASCIIMode,
  foPreallocateStorage
};
using TKvFTPOptions = std::set<TKvFTPOption>;
enum TKvFTPState { fsDisconnected, fsConnected, fsLoggedIn };
enum TKvFTPSSLState { fsPlain, fsEncrypted };
enum TKvFTPTransferType { ttBinary, ttASCII };
enum TKvFtpFileOperation { ffoDownloadFile = 0, ffoUploadFile = 1, ffoDeleteFile = 2, ffoMakeDir = 3 };
// Acceptable reply codes; empty, or 999 first, accepts any code.
using TKvReplyCodes = std::vector<int>;

class TCvSimpleFTPSClient {
public:
  using TKvTextEvent = std::function<void(TCvSimpleFTPSClient& Sender, const std::string& TextLine)>;
  using TKvCertificateEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, const TCvX509Certificate& X509Certificate, bool& Validate)>;
  using TKvProgressEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, std::int64_t Total, std::int64_t Current, bool& Cancel)>;
  using TKvFileOperationEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, TKvFtpFileOperation Operation, const std::string& RemotePath,
                         const std::string& LocalPath, bool& Skip, bool& Cancel)>;
  using TKvFileOperationResultEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, TKvFtpFileOperation Operation, const std::string& RemotePath,
                         const std::string& LocalPath, int ErrorCode, const std::string& Comment, bool& Cancel)>;
  using TKvFileNameChangeEvent = std::function<void(TCvSimpleFTPSClient& Sender, std::string& FileName, bool& Force)>;

  TCvSimpleFTPSClient();
  virtual ~TCvSimpleFTPSClient();
  TCvSimpleFTPSClient(const TCvSimpleFTPSClient&) = delete;
  TCvSimpleFTPSClient& operator=(const TCvSimpleFTPSClient&) = delete;

  // ---- Settings (defaults as after construction) ----
  void SetAddress(const std::string& address);  // trims control characters and spaces at both ends
  const std::string& Address() const { return FAddress; }
  int Port = 21;
  std::string Username;
  std::string Password;
  std::string AccountInfo;  // sent with ACCT when PASS is answered 332
  bool UseSSL = true;
  TKvSSLMode SSLMode = smExplicit;
  TKvFTPAuthCmd AuthCmd = acAuto;
  bool EncryptDataChannel = false;  // PROT P instead of PROT C
  TKvFTPOptions Options{foSmartSSLSetup};
  bool PassiveMode = false;
  bool UseIPv6 = false;
  bool UseFEATCmd = true;
  bool UseSIZECmd = true;
  void SetModeZ(bool value);  // while logged in, sends the MODE command at once
  bool ModeZ() const { return FModeZ; }
  int ModeZLevel = 8;  // digit sent with MODE Z LEVEL; compression level when 1..9
  void SetRemoteCharset(const std::string& charset);
  const std::string& RemoteCharset() const { return FCodec.Charset(); }
  TKvParamQuoteMode QuoteParameters = pqmNone;
  char QuoteParamChar = '"';
  int SocketTimeout = 60000;         // ms: control connect; reply wait under TLS
  int TransferTimeout = 20000;       // ms: plain reply wait, data waits, TLS handshakes; 0 = none
  int ListenTimeout = 60000;         // ms: active-mode accept; -1 = none
  void SetFTPBufferSize(int bytes);  // ignores values of 0 or below
  int FTPBufferSize() const { return FBufferSize; }
  void SetIncomingSpeedLimit(int bytesPerSecond);  // 0 = none; applies to open sockets at once
  void SetOutgoingSpeedLimit(int bytesPerSecond);
  int IncomingSpeedLimit() const { return FInLimit; }
  int OutgoingSpeedLimit() const { return FOutLimit; }
  int TransferKeepAliveInterval = 0;  // ms between NOOPs during transfers; 0 = none
  bool AdjustPasvAddress = true;      // passive connections go to Address, not the 227 host
  TKvFTPTransferType TransferType = ttBinary;
  std::string LocalNewLineConvention = "\r\n";  // line end written by ASCII downloads
  // Handed to every TLS engine. Only TLS 1.2 and 1.3 are ever negotiated.
  TKvSSLVersions Versions{svTLS12, svTLS13};
  TKvRenegotiationAttackPreventionMode RenegotiationAttackPreventionMode = rapmAuto;
  bool UseSSLSessionResumption = false;  // data TLS resumes the control session
  TKvSSLCompressions CompressionAlgorithms{0};
  TKvSSLExtensions Extensions;
  const TCvCertificateStorage* ClientCertStorage = nullptr;  // not owned
  TKvOperationErrorHandling OperationErrorHandling = oehTryAllItems;
  bool CopyEmptyDirs = true;  // create target folders also when nothing goes into them
  // Local side of file transfers; null = the built-in disk adapter. Not owned.
  TCvCustomFileSystemAdapter* FileSystemAdapter = nullptr;

  // ---- Events ----
  TKvTextEvent OnControlSend;             // command bytes after conversion, no line end
  TKvTextEvent OnControlSendAsString;     // command text; holds the password of PASS as typed
  TKvTextEvent OnControlReceive;          // whole reply bytes with line ends
  TKvTextEvent OnControlReceiveAsString;  // the same as text (LastReceivedReply)
  TKvTextEvent OnTextDataLine;            // data-connection text line bytes
  TKvTextEvent OnTextDataLineAsString;
  TKvTextEvent OnBinaryData;  // each block a binary Receive got
  TKvProgressEvent OnProgress;
  TKvCertificateEvent OnCertificateValidate;          // required whenever TLS is used
  TKvFileOperationEvent OnFileOperation;              // before each item and folder creation
  TKvFileOperationResultEvent OnFileOperationResult;  // after each item not skipped; code 0 = success
  TKvFileNameChangeEvent OnFileNameChangeNeeded;      // ftmSaveWithNewName, ftmRenameExistingTarget

  // ---- Connection and session ----
  void Open();
  std::string Login();
  void Close(bool Silent);
  // Any thread: cuts the running call. Its wait ends within TCvSocket::StopPollMs with
  // ECvOperationCancelledError and the connection is left closed (Active() is false), so the
  // next call reconnects as after a lost connection. Without a running call the next call is cut.
  void Interrupt() { FStop->Raise(); }
  // The owner's thread, when its call has ended: a stop belongs to the call it was meant for and
  // never reaches a later one. A connection that a stop cut is closed here.
  void EndInterrupt();
  void NOOP();
  void Abort();
  int SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes);
  int SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes,
              const TKvReplyCodes& IntermediateAcceptCodes);

  // ---- Directory and file commands ----
  void Cwd(const std::string& APath);
  void CDUp();
  std::string GetCurrentDir();
  void MakeDir(const std::string& Path);
  void RemoveDir(const std::string& Path);
  void Delete(const std::string& AFilename);
  void Rename(const std::string& SourceFile, const std::string& DestFile);
  bool DirectoryExists(const std::string& Path);
  void CreateCompletePath(const std::string& Path);
  std::int64_t GetFileSize(const std::string& AFilename);
  bool FileExists(const std::string& AFilename);

  // ---- Transfers ----
  // Downloads from StartPos up to EndPos (exclusive; < 1 = to the end) into Stream at its position.
  void Receive(const std::string& Filename, std::ostream& Stream, std::int64_t StartPos = 0, std::int64_t EndPos = -1);
  // Uploads Stream's bytes StartPos..EndPos (inclusive; -1 = to the end): STOU when FileName is
  // empty, APPE when Append, else STOR; REST RestartFrom first when positive.
  void Send(std::istream& Stream, const std::string& FileName, std::int64_t StartPos = 0, std::int64_t EndPos = -1,
            bool Append = false, std::int64_t RestartFrom = 0);
  // Lines of a listing command; to the text-line events when DeliverToEvents, else into List.
  void RetrieveLines(const std::string& Command, bool DeliverToEvents, std::vector<std::string>* List);

  // ---- Listings (CvSimpleFTPSClientListing.cpp) ----
  // MLSD or LIST of Path (the current folder when empty); appends the files and/or directories
  // whose names match Mask. Returns to the current folder afterwards.
  void ListDirectory(const std::string& Path, std::vector<TCvFTPFileInfo>& Listing, const std::string& Mask,
                     bool CaseSensitive, bool IncludeFiles, bool IncludeDirectories);
  void MLSD(const std::string& Path, std::vector<TCvFTPFileInfo>& ResultList);  // unparsable lines left out
  void MLSD(const std::string& Path, std::vector<std::string>& ResultList);     // raw lines
  void MLSD(const std::string& Path);                                           // lines to the text events
  void GetFileList(const std::string& Parameters, std::vector<TCvFTPFileInfo>& ResultList);
  void GetFileList(const std::string& Parameters, std::vector<std::string>& ResultList);
  void GetFileList(const std::string& Parameters);
  void GetNameList(const std::string& Parameters);  // NLST lines to the text events
  bool MLST(const std::string& Path, TKvFTPFileInfo& FileInfo);

  // ---- File transfers (CvSimpleFTPSClientFiles.cpp) ----
  // Stream forms: the conflict mode's stream-level part (append, resume, skip on upload).
  void DownloadStream(const std::string& RemoteFileName, std::ostream& LocalStream, TKvFileTransferMode Mode,
                      std::int64_t RestartFrom);
  void UploadStream(std::istream& LocalStream, const std::string& RemoteFileName, TKvFileTransferMode Mode,
                    std::int64_t RestartFrom);
  void DownloadFile(const std::string& RemoteFileName, const std::string& LocalFileName,
                    TKvFileTransferMode Mode = ftmOverwrite, std::int64_t RestartFrom = -1);
  void UploadFile(const std::string& LocalFileName, const std::string& RemoteFileName,
                  TKvFileTransferMode Mode = ftmOverwrite, std::int64_t RestartFrom = -1);
  // DownloadFile of a file whose size a listing (MLSD, LIST, MLST or SIZE) on this connection has
  // just given. The modes that need no remote size to decide (all but ftmResume) send no SIZE of
  // their own: the data is read to its end, and fewer bytes than ListedSize fail the download as
  // short. A negative ListedSize is a plain DownloadFile.
  void DownloadListedFile(const std::string& RemoteFileName, const std::string& LocalFileName, TKvFileTransferMode Mode,
                          std::int64_t ListedSize);
  // UploadFile of a file the caller has just found missing on this connection (a refused MLST or
  // SIZE of it, or a folder the caller made for it): that answer stands for the conflict mode's
  // existence test, so every mode uploads as onto a missing target (STOR; APPE for
  // ftmAppendToEnd) without asking again.
  void UploadAbsentFile(const std::string& LocalFileName, const std::string& RemoteFileName, TKvFileTransferMode Mode);
  // Whether the last single-file transfer did nothing because of its conflict mode.
  bool SkippedByMode() const { return FCriteriaMark; }

  // ---- Multi-file operations (CvSimpleFTPSClientMulti.cpp) ----
  void DownloadFiles(const std::string& RemotePath, const std::string& RemoteMask, const std::string& LocalPath,
                     TKvFileTransferMode Mode, TKvFileCopyMode CopyMode, bool CaseSensitive,
                     TKvCaseConversion CaseConversion, bool Recursive);
  void DownloadFiles(const std::string& RemotePath, const std::string& RemoteMask, const std::string& LocalPath,
                     TKvFileTransferMode Mode, bool CaseSensitive, TKvCaseConversion CaseConversion, bool Recursive);
  void UploadFiles(const std::string& LocalPath, const std::string& LocalMask, const std::string& RemotePath,
                   TKvFileTransferMode Mode, TKvFileCopyMode CopyMode, bool CaseSensitive,
                   TKvCaseConversion CaseConversion, bool Recursive);
  void UploadFiles(const std::string& LocalPath, const std::string& LocalMask, const std::string& RemotePath,
                   TKvFileTransferMode Mode, bool CaseSensitive, TKvCaseConversion CaseConversion, bool Recursive);
  void RemoveFile(const std::string& Filename) { Delete(Filename); }
  void RemoveFiles(const std::string& Path, const std::string& Mask, bool CaseSensitive, bool Recursive);

  // ---- Data-connection steps (used by listings and multi-file operations) ----
  void PrepareDataChannel(bool Binary);
  int SendDataCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes);
  void AcceptActiveDataConnection();
  bool ReadDataLine(std::string& Text, std::string& Bytes);
  void CloseDataConnection();
  // Drops the data connection with a TCP reset, no close notification and no half-close.
  void AbandonDataConnection();

  // ---- State ----
  // False also after a call was cut by Interrupt(): the control connection is then in a state
  // nobody knows and is never used again; the next Open() replaces it.
  bool Active() const { return FActive && !FStop->Cut(); }
  TKvFTPState FTPState() const { return FState; }
  TKvFTPSSLState SSLState() const { return FSSLState; }
  const std::string& LastReceivedReply() const { return FLastReply; }
  const TKvFTPFeatures& Features() const { return FFeatures; }
  bool ExtMLSTSupported() const { return FFeatures.ExtMLSTSupported; }
  bool ExtSIZESupported() const { return FFeatures.ExtSIZESupported; }
  bool ModeZSupported() const { return FFeatures.ModeZSupported; }
  std::int64_t TotalBytesSent() const { return FTotalBytesSent; }
  std::int64_t TotalBytesReceived() const { return FTotalBytesReceived; }
  std::int64_t TotalDataBytesSent() const { return FTotalDataBytesSent; }
  std::int64_t TotalDataBytesReceived() const { return FTotalDataBytesReceived; }
  int PendingReply() const { return FPendingReply; }  // 0 = none
  std::string RemoteHost() const;
  std::string RemoteIP() const;
  // Whether the data channel is protected as negotiated at login.
  bool DataChannelProtected() const { return UseSSL && EncryptDataChannel; }
  // The control TLS engine (null when plain), e.g. to see the negotiated version.
  const TCvSSLClient* ControlTLS() const { return FControlTLS.get(); }
  // Whether the last protected data connection resumed the control connection's TLS session.
  bool LastDataSessionReused() const { return FLastDataSessionReused; }
  // The speed limiter accounting of the current data socket (null when none).
  const TCvSocket* DataSocket() const { return FData.get(); }

protected:
  // Size of a file from MLST or LIST, for servers without SIZE; -1 when unknown or not a file.
  virtual std::int64_t SizeFromListing(const std::string& AFilename);

private:
  // ---- control connection (CvSimpleFTPSClientControl.cpp) ----
  int InternalSendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes,
                      const TKvReplyCodes& IntermediateAcceptCodes, bool DataCmd);
  std::string CommandBytes(const std::string& Command) const;
  void WriteControl(const std::string& bytes);
  void WriteSocket(TCvSocket& socket, const std::string& bytes, bool data);
  std::size_t PullControl(bool blocking, int limitMs = -1);
  int ReadReply(bool blocking);
  bool ControlReadable();
  static bool Accepts(const TKvReplyCodes& codes, int code);
  std::string Param(const std::string& p) const { return cvftp::QuoteParameter(p, QuoteParameters, QuoteParamChar); }
  int ReplyWaitMs() const;

  // ---- TLS and login (CvSimpleFTPSClientSession.cpp) ----
  std::unique_ptr<TCvSSLClient> NewEngine();
  enum class THandshake { Active, Failed, TimedOut, Stopped };
  // Runs a handshake on `socket`; `watchControl` also takes control replies (data connections).
  THandshake Handshake(TCvSocket& socket, TCvSSLClient& engine, int limitMs, bool watchControl);
  void FlushEngine(TCvSocket& socket, TCvSSLClient& engine, bool data);
  void ExplicitAuth();
  void NegotiateDataProtection();
  void QueryFeatures();
  void SendModeZ(bool on);

  // ---- data connection (CvSimpleFTPSClientData.cpp) ----
  // TYPE I or TYPE A, unless the server has that type already (FTypeSet).
  void SetType(bool Binary);
  void OpenPassiveDataConnection(const TKvReplyCodes& AcceptCodes);
  // Reads and drops what the server still sends until it ends the data connection; false when it
  // has not within waitMs.
  bool DrainData(int waitMs);
  // Ends a download the server is still sending: ABOR, then the data connection.
  bool AbortDownload();
  void SendCmdWithoutReply(const std::string& Command);
  // In the handler of a data connection that failed under a sent data command: reads the
  // command's replies and raises the server's refusal or the failure.
  [[noreturn]] void DataConnectionFailed(const TKvReplyCodes& AcceptCodes);
  bool TakePendingReply();
  void EstablishDataChannelTLS();
  // Raw bytes off the data connection (decrypted), at most n, into out; empty when the data has
  // ended. The caller keeps out from block to block, so a transfer allocates once.
  void ReadDataRaw(std::size_t n, std::string& out);
  // Plain (decompressed) bytes, at most n, into out; empty when the data has ended.
  void ReadDataBlock(std::size_t n, std::string& out);
  void WriteData(const std::string& plain);
  void EndModeZ();
  bool ModeZOn() const { return FModeZ && FFeatures.ModeZSupported; }

  // ---- listings (CvSimpleFTPSClientListing.cpp) ----
  // MLSD or LIST of the current folder into entries (unparsable lines left out).
  void ListCurrentFolder(std::vector<TCvFTPFileInfo>& Entries);

  // ---- file transfers and multi-file operations (CvSimpleFTPSClientFiles/Multi.cpp) ----
  // UploadStream whose caller knows the target missing (KnownAbsent): no size query of it.
  void UploadStream(std::istream& LocalStream, const std::string& RemoteFileName, TKvFileTransferMode Mode,
                    std::int64_t RestartFrom, bool KnownAbsent);
  TCvCustomFileSystemAdapter& Fs() { return FileSystemAdapter ? *FileSystemAdapter : FDiskAdapter; }
  // Asks OnFileNameChangeNeeded for a free name; false when refused. Exists tests a candidate.
  bool AskNewName(std::string& Name, bool& Force, const std::function<bool(const std::string&)>& Exists);
  // Folder creation with its event pair; returns false (and sets Cancel) when the caller stops.
  bool MakeLocalFolder(const std::string& Folder, bool& Cancel);
  bool MakeRemoteFolder(const std::string& Folder, bool& Cancel);
  bool FireOperation(TKvFtpFileOperation Operation, const std::string& RemotePath, const std::string& LocalPath,
                     bool& Skip);
  // Ends a multi-file operation quietly when called inside one.
  [[noreturn]] void CancelMultiOperation();
  struct TMultiState;
  // Runs one item with its event pair and the error policy; true when it succeeded. Cancel in an
  // event ends the whole call (internal cancellation).
  bool RunItem(TMultiState& State, TKvFtpFileOperation Operation, const std::string& RemotePath,
               const std::string& LocalPath, const std::function<void()>& Body);
  void FinishMulti(TMultiState& State);
  void DownloadFilesImpl(const std::string& RemotePath, const TCvFileMask& Mask, const std::string& LocalPath,
                         TKvFileTransferMode Mode, TKvFileCopyMode CopyMode, TKvCaseConversion CaseConversion,
                         bool Recursive, TMultiState& State, int Depth);
  // Lists Folder from inside it, entry by entry, and returns to the current folder.
  void WalkFolder(const std::string& Folder, const std::function<void(const TCvFTPFileInfo&)>& Visit);
  void RemoveFilesImpl(const std::string& Path, const TCvFileMask& Mask, bool Recursive, int Depth);
  // Runs a whole multi-file call; a Cancel anywhere inside ends it quietly.
  void RunMulti(const std::function<void()>& Body);

  // ---- transfers (CvSimpleFTPSClientTransfer.cpp) ----
  // The answer of a SIZE sent for one file in one transfer, so that Receive need not ask again.
  struct TSizeAnswer {
    bool Asked = false;      // SIZE was sent and answered
    std::int64_t Size = -1;  // the size it gave; -1 when the answer was no size
    bool Listed = false;     // no SIZE: Size is what the caller's listing gave (read to the end)
  };
  // Receive with the answer of a SIZE the caller sent for this file just before, if any.
  void ReceiveFile(const std::string& Filename, std::ostream& Stream, std::int64_t StartPos, std::int64_t EndPos,
                   const TSizeAnswer& Known);
  // SIZE (or the listing for servers without it) of a file; Answer tells what SIZE said.
  std::int64_t QueryFileSize(const std::string& AFilename, TSizeAnswer& Answer);
  void KeepAlive(int& final, std::int64_t remaining, std::int64_t& clockMs);
  bool PollFinal(int& final);
  void Progress(std::int64_t total, std::int64_t current);
  // RETR, STOR, APPE or STOU up to the preliminary reply; a failure ends the attempt cleanly.
  void StartTransfer(const std::string& Command);
  // Active mode: the server's data connection; returns a final reply that came meanwhile, or 0.
  int AcceptTransferConnection();
  // A transfer's final reply that is not 226/250, with the server's text in the message.
  [[noreturn]] void ThrowTransferReply(int code) const;
  // A transfer whose byte count differs from the size known for it.
  [[noreturn]] void ThrowShortTransfer(const char* what, std::int64_t got, std::int64_t expected) const;
  bool RemoteWritable(const std::string& RemoteFileName);
  // ftmOverwrite of an existing remote file: upload beside it, then rename over it.
  void UploadReplacing(std::istream& LocalStream, const std::string& RemoteFileName, TKvFileTransferMode Mode,
                       std::int64_t RestartFrom);

  // settings with side effects
  std::string FAddress;      // server host name or IP text
  bool FModeZ = false;       // MODE Z wanted
  int FBufferSize = 262144;  // bytes per read and per transfer block
  int FInLimit = 0;          // incoming bytes per second, 0 = none
  int FOutLimit = 0;         // outgoing bytes per second, 0 = none
  TCvFTPTextCodec FCodec;    // RemoteCharset converters

  // Raised by Interrupt(); attached to every socket of this client.
  std::shared_ptr<TCvSocketStop> FStop = std::make_shared<TCvSocketStop>();

  // control connection
  std::unique_ptr<TCvSocket> FControl;        // control TCP socket
  std::unique_ptr<TCvSSLClient> FControlTLS;  // control TLS engine, null while plain
  TCvFTPReplyAssembler FReplies;              // inbound control bytes not yet taken as replies
  bool FActive = false;                       // control connection open
  TKvFTPState FState = fsDisconnected;
  TKvFTPSSLState FSSLState = fsPlain;
  bool FControlFailed = false;               // a blocking pull found nothing in time
  std::string FLastReply;                    // last complete reply as text
  TKvFTPFeatures FFeatures;                  // from FEAT, cleared by Open
  std::int64_t FTotalBytesSent = 0;          // control bytes written since Open
  std::int64_t FTotalBytesReceived = 0;      // control bytes read since Open
  std::int64_t FTotalDataBytesSent = 0;      // data bytes written since the last data command
  std::int64_t FTotalDataBytesReceived = 0;  // data bytes read since the last data command

  // data connection
  std::unique_ptr<TCvSocket> FData;        // current data socket
  std::unique_ptr<TCvSocket> FListener;    // active mode: waits for the server's connection
  std::unique_ptr<TCvSSLClient> FDataTLS;  // data TLS engine, null when the channel is clear
  bool FDataEOF = false;                   // end-of-data mark
  bool FDataError = false;                 // error mark
  bool FDataCloseNotify = false;           // closed-gracefully mark (close notification seen)
  bool FLastDataSessionReused = false;     // last data handshake resumed the control session
  TCvSSLSession FDataSession;              // newest session the next data connection resumes
  std::int64_t FDataTLSReadyMs = 0;        // steady-clock ms when the data handshake completed
  std::int64_t FDataTicketWaitMs = 0;      // how long after that a missing ticket is waited for
  std::string FDataChunk;                  // socket reads of a protected data connection
  std::string FRawBlock;                   // compressed blocks before inflating
  std::string FRawText;                    // listing blocks before splitting into lines
  std::string FTLSOut;                     // records of the data connection on their way out
  std::string FPullBuffer;                 // control reads; kept so a poll per block costs no allocation
  TCvListingLineSplitter FText;            // data bytes not yet split into lines
  std::string FPlain;                      // decompressed bytes not yet handed out
  TCvFTPDeflater FDeflater;                // MODE Z compressor
  TCvFTPInflater FInflater;                // MODE Z decompressor
  std::string FPasvHost;                   // from the last PASV/EPSV
  std::uint16_t FPasvPort = 0;
  bool FSizeNeedsBinary = false;     // the server refused SIZE in ASCII on this connection
  char FTypeSet = 0;                 // TYPE the server last accepted ('A', 'I'); 0 = unknown
  int FPendingReply = 0;             // reply that arrived while the data connection was set up
  TKvReplyCodes FPendingReplyCodes;  // codes acceptable for it

  // Folders this connection made or entered (absolute, without a trailing "/"): an upload into one
  // of them skips the test of its folder. Forgotten on a new connection, on a refused CWD or MKD,
  // on a removal or rename that may reach them, on any command not known to leave folders alone,
  // and on every failure after which the server's state is not known (CvSimpleFTPSClient.cpp).
  std::set<std::string> FKnownFolders;
  void ForgetFolders() { FKnownFolders.clear(); }
  // Nothing this connection learnt of the server (its type, the folders) is assumed any more.
  void ForgetServerState() {
    FTypeSet = 0;
    ForgetFolders();
  }
  bool FolderKnown(const std::string& Folder) const;
  void NoteFolderMade(const std::string& Folder);
  // Before a command goes out: what it may remove or change is forgotten.
  void FoldersBeforeCommand(const std::string& Command);
  // A command's reply: a CWD or MKD that worked makes its folder known, a refused one (or a
  // refused transfer) forgets them all.
  void FoldersAfterReply(const std::string& Command, int Code, bool DataCmd);

  // file operations
  TCvDiskFileSystemAdapter FDiskAdapter;  // used when FileSystemAdapter is null
  std::int64_t FListedSize = -1;          // DownloadListedFile's size while it runs; -1 = none
  bool FCriteriaMark = false;             // last single-file transfer skipped by its mode
  int FMultiDepth = 0;                    // nesting of running multi-file operations
};
