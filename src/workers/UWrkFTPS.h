#pragma once
// TWorkerFTP: the transfer worker of the FTP/FTPS tabs. Its own TCvSimpleFTPSClient is made with a
// copy of the tab's connection settings and copies of the tab's trusted and client certificates
// when the tab creates it (CopyFtpWorkerSettings); it accepts only a server certificate the tab
// trusts and never asks the user.

#include "ftp/CvSimpleFTPSClient.h"
#include "remote/RemoteSettings.h"
#include "transport/tls/CvCertificateStorage.h"
#include "workers/UWorkerBase.h"

#include <functional>
#include <memory>
#include <optional>

// What an FTP worker copies from its tab when it starts (UI thread); empty fields are skipped.
struct TFtpWorkerSource {
  std::optional<qvremote::TRemoteSettings> Settings;  // a copy of the tab's connection settings
  const TCvCertificateStorage* CS = nullptr;          // server certificates the tab trusts
  const TCvCertificateStorage* CliCS = nullptr;       // client certificates
};
using TFtpSourceOf = std::function<TFtpWorkerSource(TCliFrame& tab)>;

// The one place where a worker's FTP client gets its connection settings and storages (UI
// thread, before the worker's thread starts): the tab's settings applied as the tab applies them
// (qvremote::ApplyFtpSettings), copies of its trusted and client certificates (the client
// certificate the tab loaded, not the file read again), and the worker's own TLS settings.
void CopyFtpWorkerSettings(const TFtpWorkerSource& src, TCvSimpleFTPSClient& cli, TCvCertificateStorage& cs,
                           TCvCertificateStorage& cliCs);

class TWorkerFTP : public TWorkerBase {
  Q_OBJECT
public:
  // UI thread: copies the tab's settings at once.
  TWorkerFTP(TCliFrame* father, const TFtpSourceOf& sourceOf);
  ~TWorkerFTP() override;

protected:
  void Connect() override;
  bool Connected() override;
  void EnsureRemoteFolder(const QString& folder) override;
  TWorkerItemResult TransferUpload(const QString& localFile, const QString& remotePath,
                                   TKvFileTransferMode mode) override;
  TWorkerItemResult TransferDownload(const QString& remoteFile, const QString& localFolder, TKvFileTransferMode mode,
                                     qint64 listedSize) override;
  void Disconnect() override;
  QString ErrorWords(const std::exception& e, bool connecting) override;
  std::int64_t BytesSentCounter() override { return Cli->TotalDataBytesSent(); }
  std::int64_t BytesReceivedCounter() override { return Cli->TotalDataBytesReceived(); }

private:
  std::unique_ptr<TCvSimpleFTPSClient> Cli;  // the worker's own client (worker thread only, after the start step)
  TCvCertificateStorage CS;                  // copies of the tab's trusted server certificates
  TCvCertificateStorage CliCS;               // copies of the tab's client certificates
};

// The FTP/FTPS tab's worker source: its settings, CS and CliCS.
TFtpWorkerSource FtpTabSource(TCliFrame& tab);

// Installs the FTP/FTPS worker factory; sourceOf finds the tab's settings and storages (the
// program passes FtpTabSource, tests a tab of their own).
void RegisterFtpWorker(TFtpSourceOf sourceOf);
