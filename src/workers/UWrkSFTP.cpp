#include "workers/UWrkSFTP.h"

#include "remote/RemoteApply.h"
#include "remote/RemoteErrors.h"
#include "sessions/UClientFrameSFTP.h"
#include "sessions/USessionErrors.h"
#include "sessions/USessionHost.h"
#include "sessions/USftpTabSetup.h"
#include "sessions/UTrustStore.h"
#include "transport/ssh/CvSSHAgent.h"

TSftpWorkerSource SftpTabSource(TCliFrame& tab) {
  auto* sftp = qobject_cast<TCliFrameSFTP*>(&tab);
  if (!sftp) return {};
  TSftpWorkerSource src{sftp->Settings(), &sftp->TKS};
  // The agent client is the tab's connection's; a worker makes its own.
  src.Settings->Agent.reset();
  return src;
}

TWorkerSFTP::TWorkerSFTP(TCliFrame* father, const TSftpSourceOf& sourceOf)
    : TWorkerBase(father, "WorkerSFTP"), Cli(std::make_unique<TCvSimpleSFTPClient>()) {
  CopySftpWorkerSettings(sourceOf ? sourceOf(*father) : TSftpWorkerSource{}, father->Host(), *Cli, TKS, FSettings);
  Cli->OnProgress = [this](std::int64_t total, std::int64_t current, bool& cancel) {
    if (ProgressEvent(total, current)) cancel = true;
  };
  Cli->OnFileOperation = [](TKvSftpFileOperation, const std::string&, const std::string&, bool&, bool&) {};
  Cli->OnFileOperationResult = [this](TKvSftpFileOperation, const std::string&, const std::string&, int,
                                      const std::string&, bool& cancel) {
    if (CancelRequested()) cancel = true;
  };
  // Only what the tab trusts; a worker never asks.
  Cli->OnKeyValidate = [this](const TCvSSHKey& key, bool& validate) { validate = WorkerKeyValidate(TKS, key); };
  // Keyboard-interactive: the one hidden prompt gets the password (the transport's own rule);
  // anything else would need the user, whom a worker never asks.
  Cli->OnAuthenticationKeyboard = [](const std::vector<std::string>&, const std::vector<bool>&,
                                     std::vector<std::string>&) {};
}

TWorkerSFTP::~TWorkerSFTP() {
  // The storages are members: the client lets go of them before it is freed.
  if (Cli) {
    Cli->KeyStorage = nullptr;
    Cli->TrustedKeys = nullptr;
    Cli->Agent = nullptr;
  }
}

void CopySftpWorkerSettings(const TSftpWorkerSource& src, const TSessionHost* host, TCvSimpleSFTPClient& cli,
                            TCvSSHMemoryKeyStorage& tks, qvremote::TRemoteSettings& settings) {
  if (src.TKS)
    for (std::size_t i = 0; i < src.TKS->Count(); ++i) tks.Add(src.TKS->Key(i));
  cli.TrustedKeys = &tks;
  cli.SoftwareName = "Quillvane.Transfer";
  if (!src.Settings) return;
  settings = *src.Settings;
  // The keys in a storage of the worker's own, as the trusted keys are.
  if (settings.Keys) {
    auto keys = std::make_shared<TCvSSHMemoryKeyStorage>();
    for (std::size_t i = 0; i < settings.Keys->Count(); ++i) keys->Add(settings.Keys->Key(i));
    settings.Keys = std::move(keys);
  }
  // The main window's options for this connection: the agent's keys after the tab's, and the
  // transfer mode.
  SftpTab::ApplyConnectionOptions(settings, host && host->UseSshAgent(),
                                  host ? host->SftpTransfers() : TKvSftpTransferTuning::sttFast);
  qvremote::ApplySftpSettings(settings, cli);
}

void TWorkerSFTP::Connect() {
  Cli->Open();
  if (Cli->Engine().RemoteCharset().empty()) Cli->SetRemoteCharset("utf8");
}

QString TWorkerSFTP::ErrorWords(const std::exception& e, bool connecting) {
  return SessionErrors::SftpWords(*Cli, e, connecting);
}

void TWorkerSFTP::Disconnect() {
  try {
    if (Cli->Active()) Cli->Close(true);
  } catch (...) {
  }
}

// The tab's other workers create the same folders at the same time: a level that appeared
// between our look and our MKDIR is no failure.
void TWorkerSFTP::EnsureRemoteFolder(const QString& remoteFolder) {
  const std::string folder = remoteFolder.toStdString();
  for (int attempt = 0;; ++attempt) {
    try {
      Cli->CreateDirectoryPath(folder);
      return;
    } catch (...) {
      if (Cli->Active() && Cli->DirExists(folder)) return;
      if (attempt >= 3 || !Cli->Active()) throw;
    }
  }
}

TWorkerItemResult TWorkerSFTP::TransferUpload(const QString& localFile, const QString& remotePath,
                                              TKvFileTransferMode mode) {
  Cli->UploadFile(localFile.toStdString(), remotePath.toStdString(), mode, -1);
  if (qvremote::IsSkippedCode(Cli->ErrorCode())) return TWorkerItemResult::Skipped();
  return {};
}

TWorkerItemResult TWorkerSFTP::TransferDownload(const QString& remoteFile, const QString& localFolder,
                                                TKvFileTransferMode mode, qint64) {
  const int slash = remoteFile.lastIndexOf(QLatin1Char('/'));
  const QString name = slash >= 0 ? remoteFile.mid(slash + 1) : remoteFile;
  // A name from the server never leads out of the local folder.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    return {SftpClientCode::UnsafeName, QStringLiteral("Unsafe remote file name %1").arg(name).toStdString()};
  const QString local = JoinRemote(localFolder, name);
  Cli->DownloadFile(remoteFile.toStdString(), local.toStdString(), mode, -1);
  if (qvremote::IsSkippedCode(Cli->ErrorCode())) return TWorkerItemResult::Skipped();
  return {};
}

void RegisterSftpWorker(TSftpSourceOf sourceOf) {
  TCliFrame::SetWorkerFactory(skSFTP, [sourceOf](TCliFrame* frame) {
    auto* w = new TWorkerSFTP(frame, sourceOf);
    w->Launch();
  });
}
