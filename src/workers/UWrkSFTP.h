#pragma once
// TWorkerSFTP: the transfer worker of the SFTP tabs. Its own TCvSimpleSFTPClient gets the tab
// client's connection settings and copies of the tab's private keys (KS) and trusted server keys
// (TKS) when the tab creates it (CopySftpWorkerSettings); it accepts only a server key the tab
// trusts (saved, or accepted in the tab's dialog without saving) and never asks the user. The main
// window's options (the SSH agent, the transfer mode) are read then too, so a change applies to
// the next worker.

#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHKeys.h"
#include "workers/UWorkerBase.h"

#include <functional>
#include <memory>

class TCvSSHAgentClient;
class TSessionHost;

// What an SFTP worker copies from its tab when it starts (UI thread); null fields are skipped.
struct TSftpWorkerSource {
  const TCvSimpleSFTPClient* Cli = nullptr;     // the tab's client: connection settings
  const TCvSSHMemoryKeyStorage* KS = nullptr;   // the user's private keys
  const TCvSSHMemoryKeyStorage* TKS = nullptr;  // server keys the tab trusts
};
using TSftpSourceOf = std::function<TSftpWorkerSource(TCliFrame& tab)>;

// The one place where a worker's SFTP client gets its connection settings and storages (UI
// thread, before the worker's thread starts): the tab's client settings, copies of its keys and
// trusted server keys, and the main window's options (agent, transfer tuning) from host.
void CopySftpWorkerSettings(const TSftpWorkerSource& src, const TSessionHost* host, TCvSimpleSFTPClient& cli,
                            TCvSSHMemoryKeyStorage& ks, TCvSSHMemoryKeyStorage& tks,
                            std::unique_ptr<TCvSSHAgentClient>& agent);

class TWorkerSFTP : public TWorkerBase {
  Q_OBJECT
public:
  // UI thread: copies the tab's settings at once.
  TWorkerSFTP(TCliFrame* father, const TSftpSourceOf& sourceOf);
  ~TWorkerSFTP() override;

protected:
  void Connect() override;
  bool Connected() override { return Cli->Active(); }
  void EnsureRemoteFolder(const QString& folder) override;
  TWorkerItemResult TransferUpload(const QString& localFile, const QString& remotePath,
                                   TKvFileTransferMode mode) override;
  TWorkerItemResult TransferDownload(const QString& remoteFile, const QString& localFolder, TKvFileTransferMode mode,
                                     qint64 listedSize) override;
  void Disconnect() override;
  QString ErrorWords(const std::exception& e, bool connecting) override;
  // The whole SSH connection, protocol overhead included.
  std::int64_t BytesSentCounter() override { return Cli->TotalBytesSent(); }
  std::int64_t BytesReceivedCounter() override { return Cli->TotalBytesReceived(); }

private:
  std::unique_ptr<TCvSimpleSFTPClient> Cli;   // the worker's own client (worker thread after the start step)
  std::unique_ptr<TCvSSHAgentClient> FAgent;  // the SSH agent, when the option asks for it
  TCvSSHMemoryKeyStorage KS;                  // copies of the tab's private keys
  TCvSSHMemoryKeyStorage TKS;                 // copies of the tab's trusted server keys
};

// The SFTP tab's worker source: its client, KS and TKS.
TSftpWorkerSource SftpTabSource(TCliFrame& tab);

// Installs the SFTP tabs' worker factory; sourceOf finds the tab's client and storages (the
// program passes SftpTabSource).
void RegisterSftpWorker(TSftpSourceOf sourceOf = SftpTabSource);
