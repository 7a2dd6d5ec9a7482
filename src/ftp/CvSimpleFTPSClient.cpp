// Settings, closing and the single-reply directory and file commands.
#include "ftp/CvSimpleFTPSClient.h"

#include <cctype>

TCvSimpleFTPSClient::TCvSimpleFTPSClient() = default;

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
  FTypeSet = 0;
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
  } catch (const std::exception&) {
    return false;
  }
}
