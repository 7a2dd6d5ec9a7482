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
#include "ftp/CvFTPModeZ.h"
#include "ftp/CvFTPReplyAssembler.h"
#include "ftp/CvFTPReplyParsers.h"
#include "ftp/CvFTPTextCodec.h"
#include "transport/CvSocket.h"
#include "transport/tls/CvSSLClient.h"

enum TKvSSLMode { smImplicit, smExplicit, smExplicitManual };
enum TKvFTPAuthCmd { acAuto, acAuthTLS, acAuthSSL, acAuthTLSP, acAuthTLSC };
enum TKvFTPOption { foCCCSiteWorkaround, foSyncDataChannel, foSmartSSLSetup, foStreamingASCIIMode, foPreallocateStorage };
using TKvFTPOptions = std::set<TKvFTPOption>;
enum TKvFTPState { fsDisconnected, fsConnected, fsLoggedIn };
enum TKvFTPSSLState { fsPlain, fsEncrypted };
enum TKvFTPTransferType { ttBinary, ttASCII };
// Acceptable reply codes; empty, or 999 first, accepts any code.
using TKvReplyCodes = std::vector<int>;

class TCvSimpleFTPSClient {
public:
  using TKvTextEvent = std::function<void(TCvSimpleFTPSClient& Sender, const std::string& TextLine)>;
  using TKvCertificateEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, const TCvX509Certificate& X509Certificate, bool& Validate)>;
  using TKvProgressEvent =
      std::function<void(TCvSimpleFTPSClient& Sender, std::int64_t Total, std::int64_t Current, bool& Cancel)>;

  TCvSimpleFTPSClient();
  ~TCvSimpleFTPSClient();
  TCvSimpleFTPSClient(const TCvSimpleFTPSClient&) = delete;
  TCvSimpleFTPSClient& operator=(const TCvSimpleFTPSClient&) = delete;

  // ---- Settings (defaults as after construction) ----
  void SetAddress(const std::string& address);  // trims control characters and spaces at both ends
  const std::string& Address() const { return FAddress; }
  int Port = 21;
  std::string Username;
  std::string Password;
  std::string AccountInfo;       // sent with ACCT when PASS is answered 332
  bool UseSSL = true;
  TKvSSLMode SSLMode = smExplicit;
  TKvFTPAuthCmd AuthCmd = acAuto;
  bool EncryptDataChannel = false;  // PROT P instead of PROT C
  TKvFTPOptions Options{foSmartSSLSetup};
  bool PassiveMode = false;
  bool UseIPv6 = false;
  bool UseFEATCmd = true;
  bool UseSIZECmd = true;
  void SetModeZ(bool value);     // while logged in, sends the MODE command at once
  bool ModeZ() const { return FModeZ; }
  int ModeZLevel = 8;            // digit sent with MODE Z LEVEL; compression level when 1..9
  void SetRemoteCharset(const std::string& charset);
  const std::string& RemoteCharset() const { return FCodec.Charset(); }
  TKvParamQuoteMode QuoteParameters = pqmNone;
  char QuoteParamChar = '"';
  int SocketTimeout = 60000;     // ms: control connect; reply wait under TLS
  int TransferTimeout = 20000;   // ms: plain reply wait, data waits, TLS handshakes; 0 = none
  int ListenTimeout = 60000;     // ms: active-mode accept; -1 = none
  void SetFTPBufferSize(int bytes);  // ignores values of 0 or below
  int FTPBufferSize() const { return FBufferSize; }
  void SetIncomingSpeedLimit(int bytesPerSecond);  // 0 = none; applies to open sockets at once
  void SetOutgoingSpeedLimit(int bytesPerSecond);
  int IncomingSpeedLimit() const { return FInLimit; }
  int OutgoingSpeedLimit() const { return FOutLimit; }
  int TransferKeepAliveInterval = 0;  // ms between NOOPs during transfers; 0 = none
  bool AdjustPasvAddress = true;  // passive connections go to Address, not the 227 host
  TKvFTPTransferType TransferType = ttBinary;
  std::string LocalNewLineConvention = "\r\n";  // line end written by ASCII downloads
  // Handed to every TLS engine. Only TLS 1.2 and 1.3 are ever negotiated.
  TKvSSLVersions Versions{svTLS12, svTLS13};
  TKvRenegotiationAttackPreventionMode RenegotiationAttackPreventionMode = rapmAuto;
  bool UseSSLSessionResumption = false;  // data TLS resumes the control session
  TKvSSLCompressions CompressionAlgorithms{0};
  TKvSSLExtensions Extensions;
  const TCvCertificateStorage* ClientCertStorage = nullptr;  // not owned

  // ---- Events ----
  TKvTextEvent OnControlSend;            // command bytes after conversion, no line end
  TKvTextEvent OnControlSendAsString;    // command text; holds the password of PASS as typed
  TKvTextEvent OnControlReceive;         // whole reply bytes with line ends
  TKvTextEvent OnControlReceiveAsString; // the same as text (LastReceivedReply)
  TKvTextEvent OnTextDataLine;           // data-connection text line bytes
  TKvTextEvent OnTextDataLineAsString;
  TKvTextEvent OnBinaryData;             // each block a binary Receive got
  TKvProgressEvent OnProgress;
  TKvCertificateEvent OnCertificateValidate;  // required whenever TLS is used

  // ---- Connection and session ----
  void Open();
  std::string Login();
  void Close(bool Silent);
  void NOOP();
  void Abort();
  int SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes);
  int SendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes, const TKvReplyCodes& IntermediateAcceptCodes);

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

  // ---- Data-connection steps (used by listings and multi-file operations) ----
  void PrepareDataChannel(bool Binary);
  int SendDataCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes);
  void AcceptActiveDataConnection();
  bool ReadDataLine(std::string& Text, std::string& Bytes);
  void CloseDataConnection();

  // ---- State ----
  bool Active() const { return FActive; }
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
  // Size of a file from a listing, for servers without SIZE; -1 when unknown. Listing parsers
  // override this.
  virtual std::int64_t SizeFromListing(const std::string& AFilename);

private:
  // ---- control connection (CvSimpleFTPSClientControl.cpp) ----
  int InternalSendCmd(const std::string& Command, const TKvReplyCodes& AcceptCodes,
                      const TKvReplyCodes& IntermediateAcceptCodes, bool DataCmd);
  void WriteControl(const std::string& bytes);
  void WriteSocket(TCvSocket& socket, const std::string& bytes, bool data);
  std::size_t PullControl(bool blocking);
  int ReadReply(bool blocking);
  bool ControlReadable();
  static bool Accepts(const TKvReplyCodes& codes, int code);
  std::string Param(const std::string& p) const { return cvftp::QuoteParameter(p, QuoteParameters, QuoteParamChar); }
  int ReplyWaitMs() const;

  // ---- TLS and login (CvSimpleFTPSClientTLS.cpp) ----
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
  void OpenPassiveDataConnection(const TKvReplyCodes& AcceptCodes);
  bool TakePendingReply();
  void EstablishDataChannelTLS();
  // Raw bytes off the data connection (decrypted), at most n; "" = the data has ended.
  std::string ReadDataRaw(std::size_t n);
  // Plain (decompressed) bytes, at most n; "" = the data has ended.
  std::string ReadDataBlock(std::size_t n);
  void WriteData(const std::string& plain);
  void EndModeZ();
  bool ModeZOn() const { return FModeZ && FFeatures.ModeZSupported; }

  // ---- transfers (CvSimpleFTPSClientTransfer.cpp) ----
  void KeepAlive(int& final, std::int64_t remaining, std::int64_t& clockMs);
  bool PollFinal(int& final);
  void Progress(std::int64_t total, std::int64_t current);

  // settings with side effects
  std::string FAddress;             // server host name or IP text
  bool FModeZ = false;              // MODE Z wanted
  int FBufferSize = 262144;         // bytes per read and per transfer block
  int FInLimit = 0;                 // incoming bytes per second, 0 = none
  int FOutLimit = 0;                // outgoing bytes per second, 0 = none
  TCvFTPTextCodec FCodec;           // RemoteCharset converters

  // control connection
  std::unique_ptr<TCvSocket> FControl;       // control TCP socket
  std::unique_ptr<TCvSSLClient> FControlTLS; // control TLS engine, null while plain
  TCvFTPReplyAssembler FReplies;             // inbound control bytes not yet taken as replies
  bool FActive = false;                      // control connection open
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
  std::unique_ptr<TCvSocket> FData;          // current data socket
  std::unique_ptr<TCvSocket> FListener;      // active mode: waits for the server's connection
  std::unique_ptr<TCvSSLClient> FDataTLS;    // data TLS engine, null when the channel is clear
  bool FDataEOF = false;                     // end-of-data mark
  bool FDataError = false;                   // error mark
  bool FDataCloseNotify = false;             // closed-gracefully mark (close notification seen)
  bool FLastDataSessionReused = false;       // last data handshake resumed the control session
  TCvListingLineSplitter FText;              // data bytes not yet split into lines
  std::string FPlain;                        // decompressed bytes not yet handed out
  TCvFTPDeflater FDeflater;                  // MODE Z compressor
  TCvFTPInflater FInflater;                  // MODE Z decompressor
  std::string FPasvHost;                     // from the last PASV/EPSV
  std::uint16_t FPasvPort = 0;
  int FPendingReply = 0;                     // reply that arrived while the data connection was set up
  TKvReplyCodes FPendingReplyCodes;          // codes acceptable for it
};
