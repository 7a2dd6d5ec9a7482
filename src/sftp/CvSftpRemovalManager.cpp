/*
 * Deletes a list of remote paths by sending REMOVE requests in batches of at most Parallel() and
 * matching each STATUS reply to its target through the request id. Run sends the next batch.
 * ClaimStatus retires a target, records any failure and calls Run again once no request is
 * outstanding. Finish or Terminate then record the outcome once. Execute drives all of this inside
 * the engine's wait and turns a nonzero result into an exception.
 */
#include "sftp/CvSftpRemovalManager.h"

#include <algorithm>

TCvSftpRemovalManager::TCvSftpRemovalManager(TCvSftpClient& engine, const std::vector<std::string>& names,
                                             TKvOperationErrorHandling errorHandling)
    : FEngine(engine),
      FErrorHandling(errorHandling),
      FParallel(Parallel(engine, errorHandling)),
      FTotal(static_cast<std::int64_t>(names.size())) {
  for (const auto& n : names) FTargets.push_back(TCvSftpRemovalTarget{n});
}

// Stop-on-failure sends one request at a time, so a failure leaves later files unsent. With auto
// adjustment the depth is 8, except for a ChaseHPServer, or an FSecure server that is not also
// OpenSSH, which both get 1.
int TCvSftpRemovalManager::Parallel(const TCvSftpClient& engine, TKvOperationErrorHandling errorHandling) {
  if (errorHandling == oehStopOnFailure) return 1;
  if (!engine.AutoAdjustTransferBlock) return engine.PipelineLength();
  const bool chase = engine.ChaseHPServer();
  if ((engine.OpenSSHServer() && !chase) || (!engine.FSecureServer() && !chase)) return 8;
  return 1;
}

void TCvSftpRemovalManager::Run() {
  if (FFinished) return;
  if (FTargets.empty()) {
    // The collected failures become one message only under oehTryAllItems; under oehIgnoreErrors
    // they are discarded and the removal ends with code 0.
    if (!FFailures.empty() && FErrorHandling == oehTryAllItems) {
      std::string msg = "Failed to remove files:\r\n";
      for (std::size_t i = 0; i < FFailures.size(); ++i) msg += (i ? "\r\n" : "") + FFailures[i];
      Finish(FLastCode, msg);
    } else {
      Finish(0, {});
    }
    return;
  }
  // Only postponed targets are sent. ClaimStatus calls Run again only when FActive reaches zero,
  // so requests go out in whole batches rather than as a sliding window.
  for (std::size_t i = 0; i < FTargets.size() && FActive < FParallel; ++i) {
    auto& t = FTargets[i];
    if (t.State != rsPostponed) continue;
    auto id = FEngine.SendRemoveRequest(t.Name);
    if (!id) {
      Finish(SftpError::NotConnected, SftpError::NotConnectedText);
      return;
    }
    t.Id = *id;
    t.State = rsRequested;
    FById[*id] = i;
    ++FActive;
  }
}

bool TCvSftpRemovalManager::ClaimStatus(std::uint32_t id, std::uint32_t request, int code, const std::string& message) {
  if (FFinished || request != SftpPacket::Remove) return false;
  auto f = FById.find(id);
  if (f == FById.end()) return false;
  const std::size_t index = f->second;
  const std::string name = FTargets[index].Name;
  // Erasing shifts every later target down one place, so each stored index above the removed one
  // is decremented to stay in step.
  FTargets.erase(FTargets.begin() + static_cast<std::ptrdiff_t>(index));
  FById.erase(f);
  for (auto& [k, v] : FById)
    if (v > index) --v;
  --FActive;
  ++FProcessed;
  if (OnProgress) {
    bool cancel = false;
    OnProgress(FTotal, FProcessed, cancel);
    // A cancel drops only targets not yet sent; those already requested stay until their replies
    // arrive.
    if (cancel)
      FTargets.erase(
          std::remove_if(FTargets.begin(), FTargets.end(), [](const auto& t) { return t.State == rsPostponed; }),
          FTargets.end());
    // Indices moved: rebuild the id map.
    FById.clear();
    for (std::size_t i = 0; i < FTargets.size(); ++i) FById[FTargets[i].Id] = i;
  }
  if (code != 0) {
    if (FErrorHandling == oehStopOnFailure) {
      Finish(code, message);
      return true;
    }
    FLastCode = code;
    FFailures.push_back(name + " (error " + std::to_string(code) + ", " +
                        (message.empty() ? std::string("no message") : message) + ")");
  }
  if (FActive == 0) Run();
  return true;
}

void TCvSftpRemovalManager::Terminate(int code, const std::string& message) {
  if (FFinished) return;
  FFinished = true;
  // A zero code is taken as the connection going away; unlike Finish, this does not call
  // FinishTransfer on the engine.
  FResultCode = code != 0 ? code : SftpError::ConnectionClosed;
  FResultMessage = code != 0 ? message : SftpError::ConnectionClosedText;
}

void TCvSftpRemovalManager::Finish(int code, const std::string& message) {
  if (FFinished) return;
  FFinished = true;
  FResultCode = code;
  FResultMessage = message;
  FEngine.FinishTransfer(this, code, message, 0);
}

void TCvSftpRemovalManager::Execute() {
  const TCvSftpClient::TTransferScope scope(FEngine, this);
  Run();
  if (!FFinished) FEngine.WaitFor(TCvSftpOperation::soRemoveFile);
  if (!FFinished) {
    // The wait was given up: the manager leaves the engine before it goes away.
    FEngine.FinishTransfer(this, SftpError::ConnectionClosed, SftpError::ConnectionClosedText, 0);
    FFinished = true;
    FResultCode = SftpError::ConnectionClosed;
    FResultMessage = SftpError::ConnectionClosedText;
  }
  if (FResultCode != 0 && FErrorHandling != oehIgnoreErrors) throw ECvSFTPError(FResultCode, FResultMessage);
}
