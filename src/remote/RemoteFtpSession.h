#pragma once
// TRemoteSession over the FTP/FTPS client.

#include <memory>

#include "remote/RemoteSession.h"

class TCvSimpleFTPSClient;
class TCvCertificateStorage;

namespace qvremote {

class TRemoteFtpSession : public TRemoteSession {
public:
  TRemoteFtpSession(const TRemoteSettings& settings, const TRemoteEvents& events);
  ~TRemoteFtpSession() override;

  void Connect() override;
  void Close() override;
  bool Connected() const override;
  bool IsLink(const std::string& path) override;
  // MKD first; only a refused MKD asks whether the folder is there already.
  bool EnsureFolder(const std::string& path) override;

protected:
  // The FTP commands behind each step.
  // MLSD of the folder, else CWD into it, LIST and CWD back.
  std::vector<TRemoteEntry> DoList(const std::string& full) override;
  int DoKind(const std::string& full) override;
  // MLST when the server has it (550: missing), else SIZE (213: a file); CWD into it when neither
  // answers.
  int DoKindAndSize(const std::string& full, std::int64_t& size) override;
  TRemoteTransferResult DoDownload(const std::string& full, const std::string& local,
                                   TKvFileTransferMode mode) override;  // RETR (REST to resume)
  // RETR without a SIZE of its own: the listing's size is the floor the download must reach.
  TRemoteTransferResult DoDownloadListed(const std::string& full, const std::string& local, TKvFileTransferMode mode,
                                         std::int64_t listedSize) override;
  TRemoteTransferResult DoUpload(const std::string& local, const std::string& full,
                                 TKvFileTransferMode mode) override;  // STOR (APPE to resume)
  // STOR without the existence test, whose answer this run already has.
  TRemoteTransferResult DoUploadAbsent(const std::string& local, const std::string& full,
                                       TKvFileTransferMode mode) override;
  void DoMakeDir(const std::string& full) override;                                // MKD
  void DoRemoveFile(const std::string& full) override;                             // DELE
  void DoRemoveDir(const std::string& full) override;                              // RMD
  void DoRename(const std::string& fullFrom, const std::string& fullTo) override;  // RNFR, RNTO

private:
  // Whether full is a folder, by changing into it and back to the start folder, where this
  // connection stays between commands.
  bool ProbeFolder(const std::string& full);
  // The client's answer after a transfer: whether its conflict mode skipped the file.
  TRemoteTransferResult Result() const;

  std::unique_ptr<TCvSimpleFTPSClient> FClient;
  std::unique_ptr<TCvCertificateStorage> FClientCerts;  // the client certificate, when one is used
};

// A command as a log shows it: the argument of PASS (and ACCT) is never written.
std::string MaskCommand(const std::string& command);

}  // namespace qvremote
