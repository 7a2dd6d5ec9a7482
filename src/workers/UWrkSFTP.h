#pragma once
// TWorkerSFTP: the transfer worker of the SFTP tabs. Its own TCvSimpleSFTPClient is made with a
// copy of the tab's connection settings (its private keys copied into a storage of the worker's
// own) and copies of the tab's trusted server keys (TKS) when the tab creates it
// (CopySftpWorkerSettings); it accepts only a server key the tab trusts (saved, or accepted in the
// tab's dialog without saving) and never asks the user. The main window's options (the SSH agent,
// the transfer mode) are read then too, so a change applies to the next worker.

#include "remote/RemoteSettings.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHKeys.h"
#include "workers/UWorkerBase.h"

#include <functional>
#include <memory>
#include <optional>

class TSessionHost;

// What an SFTP worker copies from its tab when it starts (UI thread); empty fields are skipped.
struct TSftpWorkerSource {
  std::optional<qvremote::TRemoteSettings> Settings;  // a copy of the tab's connection settings, with its keys
  const TCvSSHMemoryKeyStorage* TKS = nullptr;        // server keys the tab trusts
};
using TSftpSourceOf = std::function<TSftpWorkerSource(TCliFrame& tab)>;

// The one place where a worker's SFTP client gets its connection settings and storages (UI
// thread, before the worker's thread starts): the tab's settings with copies of its keys, the main
// window's options (an agent client of the worker's own, the transfer tuning) from host, applied
// as the tab applies them (qvremote::ApplySftpSettings) into settings, which the worker keeps for
// as long as cli; and copies of the tab's trusted server keys.
void CopySftpWorkerSettings(const TSftpWorkerSource& src, const TSessionHost* host, TCvSimpleSFTPClient& cli,
                            TCvSSHMemoryKeyStorage& tks, qvremote::TRemoteSettings& settings);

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
  std::unique_ptr<TCvSimpleSFTPClient> Cli;  // the worker's own client (worker thread after the start step)
  qvremote::TRemoteSettings FSettings;       // what Cli was made with: its keys and agent live here
  TCvSSHMemoryKeyStorage TKS;                // copies of the tab's trusted server keys
};

// The SFTP tab's worker source: its settings (without its agent) and TKS.
TSftpWorkerSource SftpTabSource(TCliFrame& tab);

// Installs the SFTP tabs' worker factory; sourceOf finds the tab's client and storages (the
// program passes SftpTabSource).
void RegisterSftpWorker(TSftpSourceOf sourceOf = SftpTabSource);
