#include "cli/lib/CliRemote.h"

#include "cli/lib/CliFtpRemote.h"
#include "cli/lib/CliSftpRemote.h"
#include "cli/lib/CliTrust.h"
#include "transport/CvRemotePath.h"

namespace qvcli {

std::vector<TCliEntry> TCliRemote::List(const std::string& path) {
  return Guard("ls " + path, [&] { return DoList(FullPath(path)); });
}

int TCliRemote::Kind(const std::string& path) {
  return Guard("stat " + path, [&] { return DoKind(FullPath(path)); });
}

int TCliRemote::KindAndSize(const std::string& path, std::int64_t& size) {
  return Guard("stat " + path, [&] { return DoKindAndSize(FullPath(path), size); });
}

TCliTransferResult TCliRemote::Download(const std::string& remote, const std::string& local, TKvFileTransferMode mode,
                                        std::int64_t listedSize) {
  return Guard("get " + remote, [&] {
    TransferStarts();
    return listedSize >= 0 ? DoDownloadListed(FullPath(remote), local, mode, listedSize)
                           : DoDownload(FullPath(remote), local, mode);
  });
}

TCliTransferResult TCliRemote::Upload(const std::string& local, const std::string& remote, TKvFileTransferMode mode,
                                      bool absent) {
  return Guard("put " + local, [&] {
    TransferStarts();
    return absent ? DoUploadAbsent(local, FullPath(remote), mode) : DoUpload(local, FullPath(remote), mode);
  });
}

void TCliRemote::MakeDir(const std::string& path) {
  Guard("mkdir " + path, [&] { DoMakeDir(FullPath(path)); });
}

bool TCliRemote::EnsureFolder(const std::string& path) {
  if (Kind(path) == 1) return false;
  MakeDir(path);
  return true;
}

void TCliRemote::RemoveFile(const std::string& path) {
  Guard("rm " + path, [&] { DoRemoveFile(FullPath(path)); });
}

void TCliRemote::RemoveDir(const std::string& path) {
  Guard("rmdir " + path, [&] { DoRemoveDir(FullPath(path)); });
}

void TCliRemote::Rename(const std::string& from, const std::string& to) {
  Guard("mv " + from, [&] { DoRename(FullPath(from), FullPath(to)); });
}

std::string TCliRemote::FullPath(const std::string& path) const { return CvResolveRemotePath(FHome, path); }

void TCliRemote::TrustRefused(const std::string& what, const TCliTrustResult& result) {
  FTrustRefused = true;
  FTrustMessage =
      TCliTrustStore::RefusalMessage(what, FConn.Target.Host + ":" + std::to_string(FConn.Target.Port), result);
}

void TCliRemote::ThrowIfTrustRefused() const {
  if (FTrustRefused) throw ECliError(TCliFailureKind::Trust, FTrustMessage);
}

void TCliRemote::NoteAccepted(std::string head, const TCliTrustResult& result) const {
  if (!FConn.Notice) return;
  for (const auto& f : result.Fingerprints) head += "  " + f + "\n";
  if (!result.SavedFile.empty()) head += "Saved as " + result.SavedFile;
  else if (!result.SaveError.empty()) head += "Could not save it: " + result.SaveError;
  else head += "Not saved (add --save-trust to remember it).";
  FConn.Notice(head);
}

std::unique_ptr<TCliRemote> NewRemote(const TCliConnection& connection) {
  if (connection.Target.Protocol == kProtoSFTP) return std::make_unique<TCliSftpRemote>(connection);
  return std::make_unique<TCliFtpRemote>(connection);
}

}  // namespace qvcli
