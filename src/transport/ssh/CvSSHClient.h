#pragma once
// SSH-2 client transport (RFC 4253), user authentication (RFC 4252) and connection protocol
// channels (RFC 4254) over a byte stream the owner moves:
//   owner -> Feed(bytes received from the server)     [may raise events, may throw]
//   owner <- TakeOutput() / OnSend: bytes to send to the server
// No socket, no thread, no sleeping inside. Every message is dispatched through a table armed
// for the current state; anything else ends the connection. On a fatal error the client queues
// a DISCONNECT when it can, raises OnError(code) and throws ECvSSHError with the same code.
// Secrets (password, keys, session keys) are never logged and are wiped when released.

#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHAlgorithms.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHBuffer.h"
#include "transport/ssh/CvSSHChannel.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKex.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/ssh/CvSSHMessages.h"
#include "transport/ssh/CvSSHPacketCodec.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Connection phases; SetState is the only place that changes FState.
enum class TKvSSHState {
  ssClosed,          // not opened yet
  ssIdentification,  // waiting for the server's identification line
  ssKeyExchange,     // first key exchange (KEXINIT .. NEWKEYS)
  ssServiceRequest,  // "ssh-userauth" requested
  ssAuthentication,  // user authentication in progress
  ssActive,          // authenticated; channels may be opened
  ssDisconnected,    // ended by either side or by an error
};

// Key-exchange progress, also during re-keys; SetKexPhase is the only place that changes it.
enum class TKvSSHKexPhase {
  kpNone,         // no key exchange running
  kpSentKexInit,  // our KEXINIT sent, the server's not yet received
  kpMethod,       // both KEXINITs known; the method's messages run
  kpWaitNewKeys,  // our NEWKEYS sent; waiting for the server's
};

const char* SSHStateName(TKvSSHState s);

class TCvSSHClient {
public:
  TCvSSHClient();
  ~TCvSSHClient();
  TCvSSHClient(const TCvSSHClient&) = delete;
  TCvSSHClient& operator=(const TCvSSHClient&) = delete;

  // ---- settings (set before Open) ----
  std::string SoftwareName = "Quillvane.Transfer";  // software part of our identification line
  std::string Username;
  TKvSecureString Password;
  TKvSSHAlgorithmSettings Algorithms = TKvSSHAlgorithmSettings::Defaults();  // offers, priorities, rules
  int CompressionLevel = 6;
  uint32_t DefaultWindowSize = 2048000;  // added to a channel's receive window at each adjustment
  uint32_t MinWindowSize = 2048;         // receive window below which it is adjusted
  uint32_t MaxSSHPacketSize = 262144;    // maximum packet size announced for channels
  uint32_t AuthenticationTypes = SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD;
  TKvSSHAuthOrder SSHAuthOrder = TKvSSHAuthOrder::aoDefault;
  std::array<int32_t, 7> AuthTypePriorities{};          // by table position, for aoCustom
  int AuthAttempts = 1;                                 // failures allowed per password/keyboard method
  const TCvSSHMemoryKeyStorage* KeyStorage = nullptr;   // keys for "publickey"
  const TCvSSHMemoryKeyStorage* TrustedKeys = nullptr;  // host keys accepted without asking
  // Keys held elsewhere (an SSH agent), tried after KeyStorage when AuthenticationTypes has
  // SSH_AUTH_TYPE_PUBLICKEY_AGENT; not owned. Keys already in KeyStorage are not offered twice.
  TCvSSHExternalSigner* Agent = nullptr;
  uint64_t RekeyBytes = uint64_t(1) << 30;   // re-key after this many bytes either way
  std::chrono::seconds RekeyInterval{3600};  // re-key after this long
  std::function<std::chrono::steady_clock::time_point()> Clock = [] { return std::chrono::steady_clock::now(); };

  // ---- events ----
  std::function<void(const TKvSSHKexInitLists& server)> OnKexInitReceived;
  std::function<void()> OnCiphersNegotiated;
  std::function<void(const TCvSSHKey& serverKey, bool& validate)> OnKeyValidate;
  std::function<void(uint32_t supportedAuths)> OnAuthenticationStart;
  std::function<void(uint32_t authType, const std::string& authParam)> OnAuthenticationAttempt;
  std::function<void(uint32_t authType)> OnAuthenticationFailed;
  std::function<void()> OnAuthenticationSuccess;
  std::function<void(const std::vector<std::string>& prompts, const std::vector<bool>& echo,
                     std::vector<std::string>& responses)>
      OnAuthenticationKeyboard;
  std::function<void(const std::string& text, const std::string& language)> OnBanner;
  std::function<void(int errorCode)> OnError;
  std::function<void()> OnCloseConnection;
  // Bytes to send; when unset they collect for TakeOutput.
  std::function<void(const uint8_t* data, std::size_t size)> OnSend;
  // Debug trace without secrets ("[OLD] -> [NEW]", message names).
  std::function<void(const std::string& line)> OnDebug;

  // ---- operation ----
  // Resets the connection state; nothing is sent until the server's identification line arrives.
  void Open();
  // Processes received bytes. Throws ECvSSHError on fatal errors (after OnError).
  void Feed(const uint8_t* data, std::size_t size);
  // Bytes waiting to be sent (when OnSend is not set).
  TKvBytes TakeOutput();
  bool HasOutput() const { return FOut.size() > FOutPos; }
  // The same bytes in place, for an owner that sends them straight from here: OutputData and
  // OutputSize name what waits, ConsumeOutput drops the first n of them once they left. No copy,
  // and the buffer keeps its memory for the next packets.
  const uint8_t* OutputData() const { return FOut.data() + FOutPos; }
  std::size_t OutputSize() const { return FOut.size() - FOutPos; }
  void ConsumeOutput(std::size_t n);
  // Time-based re-key check; call now and then while idle.
  void Poll();
  // Starts a re-key now (when none runs).
  void Rekey();
  // Sends DISCONNECT and ends the connection.
  void Close(const std::string& reason = "Connection closed by user");

  // Opens a "session" channel; the pointer is owned by the client.
  TCvSSHChannel* OpenSessionChannel();

  // ---- state ----
  TKvSSHState State() const { return FState; }
  bool Active() const { return FState == TKvSSHState::ssActive; }
  const std::string& ServerSoftwareName() const { return FServerIdent.SoftwarePart; }
  const std::string& ServerIdentification() const { return FServerIdent.Line; }
  const std::string& ServerCloseReason() const { return FServerCloseReason; }
  // Text of the failure that ended the connection ("" while none), with its detail, e.g.
  // "Unsupported cipher: no common cipher; server offers: aes128-cbc".
  const std::string& LastErrorText() const { return FLastErrorText; }
  const TKvSSHServerFlags& ServerFlags() const { return FFlags; }
  // Any thread may read the counters (a progress display, the keep-alive timer's owner).
  uint64_t TotalBytesSent() const { return FBytesSent.load(std::memory_order_relaxed); }
  uint64_t TotalBytesReceived() const { return FBytesReceived.load(std::memory_order_relaxed); }
  const TKvSSHNegotiated& Negotiated() const { return FNegotiated; }
  // Indexes of the negotiated algorithms in Algorithms' vocabularies (-1 when none).
  int KexAlgorithm() const;
  int PublicKeyAlgorithm() const;
  int EncryptionAlgorithmClientToServer() const;
  int EncryptionAlgorithmServerToClient() const;
  int MacAlgorithmClientToServer() const;
  int MacAlgorithmServerToClient() const;
  int CompressionAlgorithmClientToServer() const;
  int CompressionAlgorithmServerToClient() const;
  bool StrictKex() const { return FStrictKex; }
  const std::vector<std::string>& ServerSigAlgs() const { return FServerSigAlgs; }
  const TCvSSHKey* ServerKey() const { return FServerKey.get(); }
  int KeyExchangeCount() const { return FKexCount; }

private:
  friend class TCvSSHChannel;
  using THandler = void (TCvSSHClient::*)(uint8_t type, TCvSSHReader& r);

  // core
  void SetState(TKvSSHState s);
  void SetKexPhase(TKvSSHKexPhase p);
  void ArmFor(TKvSSHState s);
  void Arm(uint8_t type, THandler h) { FDispatch[type] = h; }
  void ProcessIdentification();
  void ProcessPackets();
  void Dispatch(const TKvByteView& payload);
  void SendPayload(const TKvSecureBytes& payload);
  void SendRaw(const uint8_t* data, std::size_t size);
  [[noreturn]] void Fatal(int code, const std::string& detail = {}, uint32_t reason = SSH_DISCONNECT_PROTOCOL_ERROR);
  void Debug(const std::string& line);
  void CheckRekey();

  // transport handlers
  void HandleGeneric(uint8_t type, TCvSSHReader& r);
  void HandleKexInit(uint8_t type, TCvSSHReader& r);
  void HandleKexMethod(uint8_t type, TCvSSHReader& r);
  void HandleNewKeys(uint8_t type, TCvSSHReader& r);
  void HandleExtInfo(uint8_t type, TCvSSHReader& r);
  void HandleServiceAccept(uint8_t type, TCvSSHReader& r);
  void SendKexInit();
  void VerifyHostKeyAndFinish();
  void ActivateOutgoingKeys();
  void ActivateIncomingKeys();
  void ValidateHostKey(const TCvSSHKey& key);

  // authentication (CvSSHClientAuth.cpp)
  void StartAuthentication();
  void HandleUserAuthFailure(uint8_t type, TCvSSHReader& r);
  void HandleUserAuthSuccess(uint8_t type, TCvSSHReader& r);
  void HandleUserAuthBanner(uint8_t type, TCvSSHReader& r);
  void HandleUserAuthInfoRequest(uint8_t type, TCvSSHReader& r);
  void TryNextAuthMethod(uint32_t listed);
  bool SendPublicKeyAttempt();
  bool SendAgentAttempt();
  // Signed "publickey" request for key as method (KeyStorage or agent bit); sign makes the blob.
  void SendKeyRequest(
      uint32_t method, const TCvSSHKey& key,
      const std::function<TKvBytes(const std::string& alg, const uint8_t* data, std::size_t size)>& sign);
  void SendPasswordAttempt();
  void SendKeyboardAttempt();
  std::string RsaSignatureAlgorithm() const;

  // connection protocol (CvSSHClientChannels.cpp)
  void HandleGlobalRequest(uint8_t type, TCvSSHReader& r);
  void HandleChannelMessage(uint8_t type, TCvSSHReader& r);
  TCvSSHChannel& ChannelFor(uint32_t localId);
  void FlushChannel(TCvSSHChannel& c);
  void ChannelRequest(TCvSSHChannel& c, const std::string& type, const std::string& arg);
  void ChannelSendClose(TCvSSHChannel& c);
  void CloseAllChannels();
  void RetireChannel(std::unique_ptr<TCvSSHChannel> ch);

  // state
  TKvSSHState FState = TKvSSHState::ssClosed;         // connection phase
  TKvSSHKexPhase FKexPhase = TKvSSHKexPhase::kpNone;  // key-exchange progress
  std::array<THandler, 256> FDispatch{};              // handler per message number for the phase
  TKvSecureBytes FOut;                                // bytes to send (without OnSend)
  std::size_t FOutPos = 0;                            // first byte of FOut not yet taken
  TKvSecureBytes FWire;                               // packet being handed to OnSend
  std::string FIdentBuffer;                           // bytes before and of the identification line
  std::string FLineEnding = "\r\n";                   // ours follows the server's
  std::string FClientIdent;                           // V_C
  TKvSSHServerIdent FServerIdent;                     // V_S parsed
  TKvSSHServerFlags FFlags;                           // server software flags
  std::string FServerCloseReason;                     // text of the server's DISCONNECT
  std::string FLastErrorText;                         // text of the fatal error, with detail
  std::atomic<uint64_t> FBytesSent{0};                // written by the driving thread, read by any
  std::atomic<uint64_t> FBytesReceived{0};            // written by the driving thread, read by any
  TCvSSHPacketEncoder FEncoder;                       // outgoing packets
  TCvSSHPacketDecoder FDecoder;                       // incoming packets
  std::vector<TKvSecureBytes> FDeferred;              // non-kex payloads held back during a key exchange

  // key exchange
  TKvSSHKexInitLists FOffer;                                          // our (trimmed) offer
  TKvBytes FClientKexInit, FServerKexInit;                            // I_C, I_S
  TKvSSHNegotiated FNegotiated;                                       // algorithms chosen last
  std::unique_ptr<TCvSSHKexMethod> FKex;                              // running method
  bool FIgnoreNextKexPacket = false;                                  // server's wrong first_kex_packet_follows guess
  bool FStrictKex = false;                                            // strict key exchange in force
  bool FFirstKexDone = false;                                         // initial key exchange finished
  int FKexCount = 0;                                                  // completed key exchanges
  TKvBytes FSessionId;                                                // H of the first exchange
  TKvBytes FFirstHostKey;                                             // host key of the first exchange
  std::unique_ptr<TCvSSHKey> FServerKey;                              // the server's host key
  std::unique_ptr<TCvSSHPacketCipher> FNextIncoming;                  // keys waiting for the server's NEWKEYS
  std::chrono::steady_clock::time_point FKeysSince;                   // when the current keys came into use
  bool FDelayedCompressionCS = false, FDelayedCompressionSC = false;  // "zlib@openssh.com" pending auth
  std::vector<std::string> FServerSigAlgs;                            // from EXT_INFO "server-sig-algs"

  // authentication
  bool FAuthStarted = false;          // the "none" request was answered
  uint32_t FAuthCurrent = 0;          // method of the attempt in flight (0 for "none")
  uint32_t FAuthDropped = 0;          // methods given up
  int FAuthFailures = 0;              // failures of the current password/keyboard method
  std::size_t FKeyIndex = 0;          // next key of KeyStorage to try
  bool FKbdAnsweredPrompt = false;    // the keyboard method answered at least one request
  std::vector<TCvSSHKey> FAgentKeys;  // the agent's keys, asked for once per authentication
  bool FAgentAsked = false;           // FAgentKeys holds the agent's answer
  std::size_t FAgentIndex = 0;        // next key of FAgentKeys to try

  // channels
  std::map<uint32_t, std::unique_ptr<TCvSSHChannel>> FChannels;  // by local id
  uint32_t FNextChannelId = 0;                                   // next local id
  std::vector<std::unique_ptr<TCvSSHChannel>> FClosedChannels;   // recently closed, still valid
  TCvSSHWriter FChannelPayload;                                  // CHANNEL_DATA being sent
};
