#include "workers/UWrkFTPS.h"

#include "remote/RemoteApply.h"
#include "remote/RemoteErrors.h"
#include "sessions/UClientFrame.h"
#include "sessions/UClientFrameFTPS.h"
#include "sessions/USessionErrors.h"
#include "sessions/UTrustStore.h"
#include "transport/tls/CvX509Certificate.h"

TFtpWorkerSource FtpTabSource(TCliFrame& tab) {
  auto* ftp = qobject_cast<TCliFrameFTPS*>(&tab);
  if (!ftp) return {};
  return {ftp->Settings(), &ftp->CS, &ftp->CliCS};
}

void CopyFtpWorkerSettings(const TFtpWorkerSource& src, TCvSimpleFTPSClient& cli, TCvCertificateStorage& cs,
                           TCvCertificateStorage& cliCs) {
  if (src.CS)
    for (std::size_t i = 0; i < src.CS->Count(); ++i) cs.Add(src.CS->Certificates(i), false);
  if (src.CliCS)
    for (std::size_t i = 0; i < src.CliCS->Count(); ++i) cliCs.Add(src.CliCS->Certificates(i), true);
  cli.ClientCertStorage = &cliCs;
  if (src.Settings) qvremote::ApplyFtpSettings(*src.Settings, cli);
  // Files travel as privately as the login: a TLS session always protects the data connections
  // too (PROT P), whatever the tab's client was left with.
  cli.EncryptDataChannel = cli.UseSSL;
  cli.Options.insert(foSmartSSLSetup);
  cli.Extensions.SessionTicket = true;
  cli.UseSSLSessionResumption = true;
}

TWorkerFTP::TWorkerFTP(TCliFrame* father, const TFtpSourceOf& sourceOf)
    : TWorkerBase(father, "WorkerFTP"), Cli(std::make_unique<TCvSimpleFTPSClient>()) {
  CopyFtpWorkerSettings(sourceOf ? sourceOf(*father) : TFtpWorkerSource{}, *Cli, CS, CliCS);
  Cli->OnProgress = [this](TCvSimpleFTPSClient&, std::int64_t total, std::int64_t current, bool& cancel) {
    if (ProgressEvent(total, current)) cancel = true;
  };
  Cli->OnFileOperation = [](TCvSimpleFTPSClient&, TKvFtpFileOperation, const std::string&, const std::string&, bool&,
                            bool&) {};
  // The client reports folder creations here; files are reported by the worker itself.
  Cli->OnFileOperationResult = [this](TCvSimpleFTPSClient&, TKvFtpFileOperation, const std::string&, const std::string&,
                                      int, const std::string&, bool& cancel) {
    if (CancelRequested()) cancel = true;
  };
  // Only what the tab trusts; a worker never asks.
  Cli->OnCertificateValidate = [this](TCvSimpleFTPSClient&, const TCvX509Certificate& cert, bool& validate) {
    validate = WorkerCertificateValidate(CS, cert);
  };
}

TWorkerFTP::~TWorkerFTP() = default;

void TWorkerFTP::Connect() {
  Cli->Open();
  Cli->Login();
  if (Cli->RemoteCharset().empty()) Cli->SetRemoteCharset("utf8");
}

bool TWorkerFTP::Connected() { return Cli->Active() && Cli->FTPState() == fsLoggedIn; }

QString TWorkerFTP::ErrorWords(const std::exception& e, bool) { return SessionErrors::FtpWords(e); }

void TWorkerFTP::Disconnect() {
  try {
    if (Cli->Active()) Cli->Close(true);
  } catch (...) {
  }
}

// The workers of a tab create the folders of one tree side by side: a folder another worker made
// between our look and our MKD fails the MKD, and a second look finds it there.
void TWorkerFTP::EnsureRemoteFolder(const QString& folder) {
  for (int attempt = 1;; ++attempt) {
    try {
      Cli->CreateCompletePath(folder.toStdString());
      return;
    } catch (const ECvOperationCancelledError&) {
      throw;
    } catch (const std::exception&) {
      if (attempt >= 3 || !Connected()) throw;
    }
  }
}

// The single-file form: the file's own name never becomes a mask (a name with "*", "|" or a
// "regex:" prefix would pick other files).
TWorkerItemResult TWorkerFTP::TransferUpload(const QString& localFile, const QString& remotePath,
                                             TKvFileTransferMode mode) {
  const std::string remote = remotePath.toStdString();
  // A skipped upload leaves no mark in the client; the worker asks first so it counts as skipped.
  if (mode == ftmSkip && Cli->FileExists(remote)) return TWorkerItemResult::Skipped();
  Cli->UploadFile(localFile.toStdString(), remote, mode, -1);
  if (Cli->SkippedByMode()) return TWorkerItemResult::Skipped();
  return {};
}

TWorkerItemResult TWorkerFTP::TransferDownload(const QString& remoteFile, const QString& localFolder,
                                               TKvFileTransferMode mode, qint64 listedSize) {
  const int slash = remoteFile.lastIndexOf(QLatin1Char('/'));
  const QString local = JoinRemote(localFolder, slash >= 0 ? remoteFile.mid(slash + 1) : remoteFile);
  // The listed size stands for the client's own SIZE: one round trip less per file, and a
  // shorter stream still fails the download.
  Cli->DownloadListedFile(remoteFile.toStdString(), local.toStdString(), mode, listedSize);
  if (Cli->SkippedByMode()) return TWorkerItemResult::Skipped();
  return {};
}

void RegisterFtpWorker(TFtpSourceOf sourceOf) {
  TCliFrame::SetWorkerFactory(skFTPS, [sourceOf](TCliFrame* frame) {
    auto* w = new TWorkerFTP(frame, sourceOf);
    w->Launch();
  });
}
