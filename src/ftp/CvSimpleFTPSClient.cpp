// Settings, closing and the single-reply directory and file commands.
#include "ftp/CvSimpleFTPSClient.h"

#include <algorithm>
#include <cctype>
#include <utility>

TCvSimpleFTPSClient::TCvSimpleFTPSClient() = default;

namespace {

// The command word in upper case and the parameter after it.
std::pair<std::string, std::string> SplitCommand(const std::string& command) {
  const std::size_t space = command.find(' ');
  return {cvftp::CommandVerb(command), space == std::string::npos ? std::string() : command.substr(space + 1)};
}

// An absolute folder path in the one spelling the folder knowledge keeps ("/a/b"; "/" itself), or
// "" for anything else: relative paths (they depend on the current folder), quoted parameters,
// and paths with empty, "." or ".." steps, whose meaning is the server's to decide.
std::string KnowledgeKey(std::string path) {
  if (path.empty() || path[0] != '/') return {};
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string step = path.substr(at, end - at);
    if (step.empty() || step == "." || step == "..") return {};
    at = end + 1;
  }
  return path;
}

// Commands that neither remove, rename nor create folders, nor log in anew.
bool LeavesFoldersAlone(const std::string& verb) {
  static const char* const kVerbs[] = {"SIZE", "MLST", "MLSD", "LIST", "NLST", "PASV", "EPSV", "PORT", "EPRT",
                                       "TYPE", "RETR", "STOR", "STOU", "APPE", "REST", "NOOP", "PWD",  "XPWD",
                                       "FEAT", "OPTS", "MDTM", "STAT", "MODE", "PBSZ", "PROT", "SYST", "ALLO",
                                       "HELP", "ABOR", "CDUP", "XCUP", "QUIT", "CWD",  "XCWD", "MKD",  "XMKD"};
  for (const char* v : kVerbs)
    if (verb == v) return true;
  return false;
}

}  // namespace

bool TCvSimpleFTPSClient::FolderKnown(const std::string& Folder) const {
  const std::string key = KnowledgeKey(Folder);
  // The root is there whatever happened to the folders below it.
  return key == "/" || (!key.empty() && FKnownFolders.count(key) != 0);
}

void TCvSimpleFTPSClient::NoteFolderMade(const std::string& Folder) {
  const std::string key = KnowledgeKey(Folder);
  if (!key.empty()) FKnownFolders.insert(key);
}

void TCvSimpleFTPSClient::FoldersBeforeCommand(const std::string& Command) {
  const auto [verb, param] = SplitCommand(Command);
  if (LeavesFoldersAlone(verb)) return;
  const bool removes = verb == "RMD" || verb == "XRMD" || verb == "DELE" || verb == "RNFR" || verb == "RNTO";
  const std::string key = removes ? KnowledgeKey(param) : std::string();
  if (key.empty() || key == "/") {
    ForgetFolders();
    return;
  }
  // The path itself and everything below it.
  for (auto it = FKnownFolders.lower_bound(key); it != FKnownFolders.end();) {
    if (*it == key || (it->size() > key.size() && it->compare(0, key.size(), key) == 0 && (*it)[key.size()] == '/'))
      it = FKnownFolders.erase(it);
    else if (it->compare(0, key.size(), key) == 0) ++it;  // a sibling such as "/a b" or "/a.x" of "/a"
    else break;
  }
}

void TCvSimpleFTPSClient::FoldersAfterReply(const std::string& Command, int Code, bool DataCmd) {
  const bool worked = Code >= 100 && Code < 400;
  if (Code == 421 || (DataCmd && !worked)) {
    ForgetFolders();
    return;
  }
  const auto [verb, param] = SplitCommand(Command);
  if (verb != "CWD" && verb != "XCWD" && verb != "MKD" && verb != "XMKD") return;
  if (!worked) ForgetFolders();
  else NoteFolderMade(param);
}

TCvSimpleFTPSClient::~TCvSimpleFTPSClient() {
  try {
    CloseDataConnection();
  } catch (...) {
  }
}

void TCvSimpleFTPSClient::SetAddress(const std::string& address) { FAddress = cvftp::Trim(address); }

void TCvSimpleFTPSClient::SetModeZ(bool value) {
  bool changed = value != FModeZ;
  FModeZ = value;
  if (changed && FState == fsLoggedIn && FActive) SendModeZ(value);
}

void TCvSimpleFTPSClient::SetRemoteCharset(const std::string& charset) { FCodec.SetCharset(charset); }

void TCvSimpleFTPSClient::SetFTPBufferSize(int bytes) {
  if (bytes > 0) FBufferSize = bytes;
}

void TCvSimpleFTPSClient::SetIncomingSpeedLimit(int bytesPerSecond) {
  FInLimit = bytesPerSecond;
  if (FControl) FControl->SetIncomingSpeedLimit(bytesPerSecond);
  if (FData) FData->SetIncomingSpeedLimit(bytesPerSecond);
}

void TCvSimpleFTPSClient::SetOutgoingSpeedLimit(int bytesPerSecond) {
  FOutLimit = bytesPerSecond;
  if (FControl) FControl->SetOutgoingSpeedLimit(bytesPerSecond);
  if (FData) FData->SetOutgoingSpeedLimit(bytesPerSecond);
}

std::string TCvSimpleFTPSClient::RemoteHost() const {
  if (!FControl || !FControl->Connected()) return {};
  return TCvSocket::IsIPAddress(FAddress) ? std::string() : FAddress;
}

std::string TCvSimpleFTPSClient::RemoteIP() const {
  if (!FControl || !FControl->Connected()) return {};
  return FControl->RemoteAddress();
}

void TCvSimpleFTPSClient::Close(bool Silent) {
  CloseDataConnection();
  if (!Silent && FActive) {
    try {
      SendCmd("QUIT", {});
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // the server is gone already; the rest of closing is silent
    }
  }
  if (FControlTLS) FControlTLS->Close(false);
  if (FControl) FControl->Close();
  FControlTLS.reset();
  FControl.reset();
  FSSLState = fsPlain;
  FActive = false;
  ForgetServerState();
}

void TCvSimpleFTPSClient::EndInterrupt() {
  if (FStop->Cut()) {
    FStop->Clear();
    Close(true);
  }
  FStop->Clear();
}

void TCvSimpleFTPSClient::NOOP() { SendCmd("NOOP", {200, 220}); }

void TCvSimpleFTPSClient::Abort() {
  FTypeSet = 0;  // whatever ABOR ended, the server's state is not assumed afterwards
  SendCmd("ABOR", {225, 226});
}

void TCvSimpleFTPSClient::Cwd(const std::string& APath) { SendCmd("CWD " + Param(APath), {250, 230, 200}); }

void TCvSimpleFTPSClient::CDUp() { SendCmd("CDUP", {200, 250}); }

std::string TCvSimpleFTPSClient::GetCurrentDir() {
  SendCmd("PWD", {257, 230});
  return cvftp::ParseQuotedReply(FLastReply);
}

void TCvSimpleFTPSClient::MakeDir(const std::string& Path) { SendCmd("MKD " + Param(Path), {257, 250}); }

void TCvSimpleFTPSClient::RemoveDir(const std::string& Path) { SendCmd("RMD " + Param(Path), {250}); }

void TCvSimpleFTPSClient::Delete(const std::string& AFilename) { SendCmd("DELE " + Param(AFilename), {200, 250}); }

void TCvSimpleFTPSClient::Rename(const std::string& SourceFile, const std::string& DestFile) {
  SendCmd("RNFR " + Param(SourceFile), {350});
  SendCmd("RNTO " + Param(DestFile), {250});
}

bool TCvSimpleFTPSClient::DirectoryExists(const std::string& Path) {
  std::string previous = GetCurrentDir();
  int code = SendCmd("CWD " + Param(Path), {250, 500, 501, 550});
  // The return CWD is sent either way, so the folder is the same afterwards whatever happened.
  SendCmd("CWD " + Param(previous), {250, 230, 200});
  return code == 250;
}

void TCvSimpleFTPSClient::CreateCompletePath(const std::string& Path) {
  std::string p = Path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || DirectoryExists(p)) return;
  std::string parent = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : p.substr(0, slash));
  CreateCompletePath(parent);

  std::string previous = GetCurrentDir();
  std::exception_ptr first;
  try {
    Cwd(parent);
    MakeDir(name);
    NoteFolderMade(p);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    first = std::current_exception();
  }
  try {
    Cwd(previous);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (!first) throw;
  }
  if (first) std::rethrow_exception(first);
}

namespace {
// "550 SIZE not allowed in ASCII mode" and its kin.
bool MentionsAsciiMode(const std::string& reply) {
  std::string upper(reply);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper.find("ASCII") != std::string::npos;
}
}  // namespace

std::int64_t TCvSimpleFTPSClient::GetFileSize(const std::string& AFilename) {
  TSizeAnswer answer;
  return QueryFileSize(AFilename, answer);
}

std::int64_t TCvSimpleFTPSClient::QueryFileSize(const std::string& AFilename, TSizeAnswer& Answer) {
  Answer = TSizeAnswer{};
  if (FFeatures.ExtSIZESupported && UseSIZECmd) {
    // A server that refused SIZE in ASCII once on this connection gets binary first.
    if (FSizeNeedsBinary) SetType(true);
    int code = SendCmd("SIZE " + Param(AFilename), {200, 213, 500, 501, 550});
    if (code == 550 && MentionsAsciiMode(FLastReply)) {
      // ProFTPD refuses SIZE while the type is ASCII (as a listing leaves it): ask again in binary.
      // Other 550s mean the file is missing and cost no extra round trips.
      FSizeNeedsBinary = true;
      FTypeSet = 0;
      SetType(true);
      code = SendCmd("SIZE " + Param(AFilename), {200, 213, 500, 501, 550});
    }
    Answer.Asked = true;
    if (code != 213) return -1;
    Answer.Size = cvftp::ParseSizeReply(FLastReply);
    return Answer.Size;
  }
  return SizeFromListing(AFilename);
}

bool TCvSimpleFTPSClient::FileExists(const std::string& AFilename) {
  try {
    return GetFileSize(AFilename) >= 0;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ECvOperationCancelledError&) {
    throw;  // a stop is not an answer
  } catch (const std::exception&) {
    return false;
  }
}
