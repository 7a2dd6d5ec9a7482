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
  bool IsLink(const std::string& path) override;

protected:
  // The SFTP requests behind each step.
  std::vector<TCliEntry> DoList(const std::string& full) override;  // OPENDIR, READDIR
  int DoKind(const std::string& full) override;                     // STAT
  TCliTransferResult DoDownload(const std::string& full, const std::string& local,
                                TKvFileTransferMode mode) override;  // OPEN, pipelined READs
  TCliTransferResult DoUpload(const std::string& local, const std::string& full,
                              TKvFileTransferMode mode) override;                  // OPEN, pipelined WRITEs
  void DoMakeDir(const std::string& full) override;                                // MKDIR
  void DoRemoveFile(const std::string& full) override;                             // REMOVE
  void DoRemoveDir(const std::string& full) override;                              // RMDIR
  void DoRename(const std::string& fullFrom, const std::string& fullTo) override;  // RENAME
  // The transport's own text when it ended the connection, else the code's meaning.
  std::string FailureText(const std::exception& e) const override;

private:
  std::unique_ptr<TCvSimpleSFTPClient> FClient;
  bool FAuthFailed = false;  // a login method was refused and none succeeded
};

}  // namespace qvcli
