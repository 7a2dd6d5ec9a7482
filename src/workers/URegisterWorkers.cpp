/*
 * Registers the FTP and SFTP transfer workers, each with its tab-source function.
 */
#include "workers/URegisterWorkers.h"

#include "workers/UWrkFTPS.h"
#include "workers/UWrkSFTP.h"

void RegisterTransferWorkers() {
  RegisterFtpWorker(FtpTabSource);
  RegisterSftpWorker(SftpTabSource);
}
