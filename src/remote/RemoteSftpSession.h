#pragma once
// TRemoteSession over the SFTP client (SSH transport).

#include <memory>

#include "remote/RemoteSession.h"

class TCvSimpleSFTPClient;

namespace qvremote {

class TRemoteSftpSession : public TRemoteSession {
public:
  TRemoteSftpSession(const TRemoteSettings& settings, const TRemoteEvents& events);
  ~TRemoteSftpSession() override;

  void Connect() override;
  void Close() override;
  bool Connected() const override;
  bool IsLink(const std::string& path) override;
  // With the transport's own account of why it ended the connection.
  TRemoteError Classify(const std::exception& e) const override;

protected:
  // The SFTP requests behind each step.
  std::vector<TRemoteEntry> DoList(const std::string& full) override;  // OPENDIR, READDIR
  int DoKind(const std::string& full) override;                        // STAT
  TRemoteTransferResult DoDownload(const std::string& full, const std::string& local,
                                   TKvFileTransferMode mode) override;  // OPEN, pipelined READs
  TRemoteTransferResult DoUpload(const std::string& local, const std::string& full,
                                 TKvFileTransferMode mode) override;               // OPEN, pipelined WRITEs
  void DoMakeDir(const std::string& full) override;                                // MKDIR
  void DoRemoveFile(const std::string& full) override;                             // REMOVE
  void DoRemoveDir(const std::string& full) override;                              // RMDIR
  void DoRename(const std::string& fullFrom, const std::string& fullTo) override;  // RENAME

private:
  TRemoteTransferResult Result() const;

  std::unique_ptr<TCvSimpleSFTPClient> FClient;
  bool FAuthFailed = false;  // a login method was refused and none succeeded
};

}  // namespace qvremote
