#pragma once
// TCliRemote over the SFTP client (SSH transport).

#include "cli/lib/CliRemote.h"

class TCvSimpleSFTPClient;

namespace qvcli {

class TCliSftpRemote : public TCliRemote {
public:
  explicit TCliSftpRemote(const TCliConnection& connection);
  ~TCliSftpRemote() override;

  void Connect() override;
  void Close() override;
  bool Connected() const override;
  std::string HomeFolder() override { return FHome; }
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
  template <class F>
  auto Guard(const std::string& what, F&& f) -> decltype(f());

  TCliConnection FConn;
  std::unique_ptr<TCvSimpleSFTPClient> FClient;
  std::string FHome;           // absolute start folder
  bool FTrustRefused = false;  // the key handler said no
  std::string FTrustMessage;   // why
  bool FAuthFailed = false;    // a login method was refused and none succeeded
};

}  // namespace qvcli
