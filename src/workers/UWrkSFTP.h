#pragma once
// TWorkerSFTP: the transfer worker of the SFTP tabs. Its own TCvSimpleSFTPClient gets the tab
// client's connection settings and copies of the tab's private keys (KS) and trusted server keys
// (TKS) in the start step; it accepts only a server key the tab trusts (saved, or accepted in the
// tab's dialog without saving) and never asks the user. The main window's options (the SSH agent,
// the transfer mode) are read in the start step too, so a change applies to the next worker.

#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHKeys.h"
#include "workers/UWorkerBase.h"

#include <functional>
#include <memory>

class TCvSSHAgentClient;

// What an SFTP worker copies from its tab when it starts (UI thread); null fields are skipped.
struct TSftpWorkerSource {
  const TCvSimpleSFTPClient* Cli = nullptr;     // the tab's client: connection settings
  const TCvSSHMemoryKeyStorage* KS = nullptr;   // the user's private keys
  const TCvSSHMemoryKeyStorage* TKS = nullptr;  // server keys the tab trusts
};
using TSftpSourceOf = std::function<TSftpWorkerSource(TCliFrame& tab)>;

class TWorkerSFTP : public TWorkerBase {
  Q_OBJECT
public:
  TWorkerSFTP(TCliFrame* father, TSftpSourceOf sourceOf);
  ~TWorkerSFTP() override;

protected:
  void CopySettings(TCliFrame& tab) override;
  void Connect() override;
  bool Connected() override { return Cli->Active(); }
  void EnsureRemoteFolder(const QString& folder) override;
  TWorkerItemResult TransferUpload(const QString& localFile, const QString& remotePath) override;
  TWorkerItemResult TransferDownload(const QString& remoteFile, const QString& localFolder) override;
  void Disconnect() override;
  QString ErrorWords(const std::exception& e, bool connecting) override;
  // The whole SSH connection, protocol overhead included.
  std::int64_t BytesSentCounter() override { return Cli->TotalBytesSent(); }
  std::int64_t BytesReceivedCounter() override { return Cli->TotalBytesReceived(); }

private:
  TSftpSourceOf FSourceOf;                    // finds the tab's client and storages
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
