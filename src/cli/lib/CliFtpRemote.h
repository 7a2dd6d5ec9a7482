#pragma once
// TCliRemote over the FTP/FTPS client.

#include "cli/lib/CliRemote.h"

class TCvSimpleFTPSClient;
class TCvCertificateStorage;

namespace qvcli {

class TCliFtpRemote : public TCliRemote {
public:
  explicit TCliFtpRemote(const TCliConnection& connection);
  ~TCliFtpRemote() override;

  void Connect() override;
  void Close() override;
  bool Connected() const override;
  bool IsLink(const std::string& path) override;
  // MKD first; only a refused MKD asks whether the folder is there already.
  bool EnsureFolder(const std::string& path) override;

protected:
  // The FTP commands behind each step.
  // MLSD of the folder, else CWD into it, LIST and CWD back.
  std::vector<TCliEntry> DoList(const std::string& full) override;
  int DoKind(const std::string& full) override;
  // MLST when the server has it (550: missing), else SIZE (213: a file); CWD into it when neither
  // answers.
  int DoKindAndSize(const std::string& full, std::int64_t& size) override;
  TCliTransferResult DoDownload(const std::string& full, const std::string& local,
                                TKvFileTransferMode mode) override;  // RETR (REST to resume)
  // RETR without a SIZE of its own: the listing's size is the floor the download must reach.
  TCliTransferResult DoDownloadListed(const std::string& full, const std::string& local, TKvFileTransferMode mode,
                                      std::int64_t listedSize) override;
  TCliTransferResult DoUpload(const std::string& local, const std::string& full,
                              TKvFileTransferMode mode) override;  // STOR (APPE to resume)
  // STOR without the existence test, whose answer this run already has.
  TCliTransferResult DoUploadAbsent(const std::string& local, const std::string& full,
                                    TKvFileTransferMode mode) override;
  void DoMakeDir(const std::string& full) override;                                // MKD
  void DoRemoveFile(const std::string& full) override;                             // DELE
  void DoRemoveDir(const std::string& full) override;                              // RMD
  void DoRename(const std::string& fullFrom, const std::string& fullTo) override;  // RNFR, RNTO
  // A reply code in words (the reply's meaning), else the client's text.
  std::string FailureText(const std::exception& e) const override;

private:
  // Whether full is a folder, by changing into it and back to the start folder, where this
  // connection stays between commands.
  bool ProbeFolder(const std::string& full);

  std::unique_ptr<TCvSimpleFTPSClient> FClient;
  std::unique_ptr<TCvCertificateStorage> FClientCerts;  // the client certificate, when one is used
};

}  // namespace qvcli
