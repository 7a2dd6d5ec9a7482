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
  std::string HomeFolder() override;
  std::vector<TCliEntry> List(const std::string& path) override;
  int Kind(const std::string& path) override;
  bool IsLink(const std::string& path) override;
  TCliTransferResult Download(const std::string& remote, const std::string& local, TKvFileTransferMode mode) override;
  TCliTransferResult Upload(const std::string& local, const std::string& remote, TKvFileTransferMode mode) override;
  void MakeDir(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RemoveDir(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;

private:
  // Runs an operation, turning client exceptions into Operation errors with context.
  template <class F>
  auto Guard(const std::string& what, F&& f) -> decltype(f());

  TCliConnection FConn;
  std::unique_ptr<TCvSimpleFTPSClient> FClient;
  std::unique_ptr<TCvCertificateStorage> FClientCerts;  // the client certificate, when one is used
  std::string FHome;                                    // folder after login
  bool FTrustRefused = false;                           // the certificate handler said no
  std::string FTrustMessage;                            // why
};

}  // namespace qvcli
