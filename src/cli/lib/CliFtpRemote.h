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

protected:
  // The FTP commands behind each step.
  std::vector<TCliEntry> DoList(const std::string& full) override;  // MLSD, else LIST
  int DoKind(const std::string& full) override;                     // CWD into it, else SIZE
  TCliTransferResult DoDownload(const std::string& full, const std::string& local,
                                TKvFileTransferMode mode) override;  // RETR (REST to resume)
  TCliTransferResult DoUpload(const std::string& local, const std::string& full,
                              TKvFileTransferMode mode) override;                  // STOR (APPE to resume)
  void DoMakeDir(const std::string& full) override;                                // MKD
  void DoRemoveFile(const std::string& full) override;                             // DELE
  void DoRemoveDir(const std::string& full) override;                              // RMD
  void DoRename(const std::string& fullFrom, const std::string& fullTo) override;  // RNFR, RNTO
  // A reply code in words (the reply's meaning), else the client's text.
  std::string FailureText(const std::exception& e) const override;

private:
  std::unique_ptr<TCvSimpleFTPSClient> FClient;
  std::unique_ptr<TCvCertificateStorage> FClientCerts;  // the client certificate, when one is used
};

}  // namespace qvcli
