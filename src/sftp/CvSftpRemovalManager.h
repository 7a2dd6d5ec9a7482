#pragma once
// Removes a list of remote files with several REMOVE requests outstanding at once. Each target
// is looked up by its request id when its STATUS comes back; failures are collected and reported
// together ("Failed to remove files:") or, under oehStopOnFailure, end the removal at once.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sftp/CvSftpClient.h"
#include "transport/CvTransferTypes.h"

enum TKvSftpRemovalState { rsPostponed, rsRequested };

struct TCvSftpRemovalTarget {
  std::string Name;                // remote path
  std::uint32_t Id = 0xFFFFFFFFu;  // outstanding request id
  TKvSftpRemovalState State = rsPostponed;
};

class TCvSftpRemovalManager : public TCvSftpTransferHook {
public:
  TCvSftpRemovalManager(TCvSftpClient& engine, const std::vector<std::string>& names,
                        TKvOperationErrorHandling errorHandling);
  // Runs to the end inside the engine's wait; raises the collected failure unless
  // oehIgnoreErrors (ECvSFTPError).
  void Execute();

  std::function<void(std::int64_t total, std::int64_t processed, bool& cancel)> OnProgress;
  std::int64_t Total() const { return FTotal; }
  std::int64_t Processed() const { return FProcessed; }

  bool ClaimData(std::uint32_t, const std::uint8_t*, std::size_t) override { return false; }
  bool ClaimStatus(std::uint32_t id, std::uint32_t request, int code, const std::string& message) override;
  void Terminate(int code, const std::string& message) override;

  // Number of REMOVEs allowed at once for this engine and policy.
  static int Parallel(const TCvSftpClient& engine, TKvOperationErrorHandling errorHandling);

private:
  void Run();
  void Finish(int code, const std::string& message);

  TCvSftpClient& FEngine;
  std::vector<TCvSftpRemovalTarget> FTargets;            // not yet answered, in list order
  std::unordered_map<std::uint32_t, std::size_t> FById;  // outstanding: id -> index
  TKvOperationErrorHandling FErrorHandling;
  int FParallel;    // REMOVEs allowed at once
  int FActive = 0;  // REMOVEs outstanding
  std::int64_t FTotal = 0, FProcessed = 0;
  std::vector<std::string> FFailures;  // one line per failed file
  int FLastCode = 0;                   // code of the last failure
  bool FFinished = false;
  int FResultCode = 0;  // outcome
  std::string FResultMessage;
};
