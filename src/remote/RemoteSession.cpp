/*
 * Public operations of TRemoteSession: each one resolves its paths against FHome and runs the
 * protocol's Do step inside Guard. Client exceptions thus become Operation errors labelled with a
 * short verb such as "ls" or "get". Transfers reset the progress count before their Do step. A
 * refused trust answer is remembered while connecting and later raised as a Trust error.
 */
#include "remote/RemoteSession.h"

#include "remote/RemoteUrl.h"
#include "transport/CvRemotePath.h"

namespace qvremote {

std::vector<TRemoteEntry> TRemoteSession::List(const std::string& path) {
  return Guard("ls " + path, [&] { return DoList(FullPath(path)); });
}

int TRemoteSession::Kind(const std::string& path) {
  return Guard("stat " + path, [&] { return DoKind(FullPath(path)); });
}

int TRemoteSession::KindAndSize(const std::string& path, std::int64_t& size) {
  return Guard("stat " + path, [&] { return DoKindAndSize(FullPath(path), size); });
}

TRemoteTransferResult TRemoteSession::Download(const std::string& remote, const std::string& local,
                                               TKvFileTransferMode mode, std::int64_t listedSize) {
  return Guard("get " + remote, [&] {
    TransferStarts();
    // Any listedSize of 0 or more selects the listed variant; the default -1 goes to the plain
    // DoDownload.
    return listedSize >= 0 ? DoDownloadListed(FullPath(remote), local, mode, listedSize)
                           : DoDownload(FullPath(remote), local, mode);
  });
}

TRemoteTransferResult TRemoteSession::Upload(const std::string& local, const std::string& remote,
                                             TKvFileTransferMode mode, bool absent) {
  return Guard("put " + local, [&] {
    TransferStarts();
    // When absent is true, DoUploadAbsent is called, skipping the conflict mode's existence test.
    return absent ? DoUploadAbsent(local, FullPath(remote), mode) : DoUpload(local, FullPath(remote), mode);
  });
}

void TRemoteSession::MakeDir(const std::string& path) {
  Guard("mkdir " + path, [&] { DoMakeDir(FullPath(path)); });
}

bool TRemoteSession::EnsureFolder(const std::string& path) {
  // A folder (1) means nothing is made and false is returned. A file (0) or a missing entry (-1)
  // both lead to MakeDir, so a file of that name ends as an Operation error from the MKD step.
  if (Kind(path) == 1) return false;
  MakeDir(path);
  return true;
}

void TRemoteSession::RemoveFile(const std::string& path) {
  Guard("rm " + path, [&] { DoRemoveFile(FullPath(path)); });
}

void TRemoteSession::RemoveDir(const std::string& path) {
  Guard("rmdir " + path, [&] { DoRemoveDir(FullPath(path)); });
}

void TRemoteSession::Rename(const std::string& from, const std::string& to) {
  // The label names only the source path.
  Guard("mv " + from, [&] { DoRename(FullPath(from), FullPath(to)); });
}

std::string TRemoteSession::FullPath(const std::string& path) const { return CvResolveRemotePath(FHome, path); }

std::string TRemoteSession::Where() const { return DescribeTarget(FSet); }

void TRemoteSession::Fail(TRemoteFailure kind, const std::string& what, const std::exception& e,
                          const std::string& suffix) const {
  // The cause is classified once and serves for both the message and the error carried inside.
  const TRemoteError cause = Classify(e);
  throw ERemoteError(kind, what + " " + Where() + ": " + cause.Words + suffix, cause);
}

void TRemoteSession::TrustRefused(const std::string& why) {
  FTrustRefused = true;
  // An empty reason falls back to a message naming the target.
  FTrustMessage = why.empty() ? "the server's key or certificate is not trusted: " + Where() : why;
}

void TRemoteSession::ThrowIfTrustRefused() const {
  if (FTrustRefused) throw ERemoteError(TRemoteFailure::Trust, FTrustMessage);
}

}  // namespace qvremote
