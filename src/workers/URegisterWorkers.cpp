#include "workers/URegisterWorkers.h"

#include "sessions/UClientFrameFTPS.h"
#include "workers/UWrkSFTP.h"

void RegisterTransferWorkers() {
  RegisterFtpWorker([](TCliFrame& tab) -> TFtpWorkerSource {
    auto* ftp = dynamic_cast<TCliFrameFTPS*>(&tab);
    if (!ftp) return {};
    return {&ftp->Cli(), &ftp->CS, &ftp->CliCS};
  });
  RegisterSftpWorker(SftpTabSource);
}
