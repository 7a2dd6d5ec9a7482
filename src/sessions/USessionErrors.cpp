#include "sessions/USessionErrors.h"

#include "base/CvError.h"
#include "base/CvErrorText.h"
#include "sftp/CvSimpleSFTPClient.h"

#include <string>

namespace SessionErrors {

QString SftpWords(const TCvSimpleSFTPClient& cli, const std::exception& e, bool connecting) {
  const auto* ce = dynamic_cast<const ECorvaneError*>(&e);
  if (!ce || ce->ErrorCode == 0) return QString::fromStdString(e.what());
  const std::string code = std::to_string(ce->ErrorCode);
  if (connecting) {
    const std::string transport = cli.TransportErrorText();
    if (!transport.empty()) return QString::fromStdString(transport + " (" + code + ")");
  }
  // The transport raises a socket failure as "Connection error (errno)".
  const bool socket = std::string(e.what()) == "Connection error (" + code + ")";
  return QString::fromStdString(
      CvErrorMessage(socket ? TKvErrorSource::esSocket : TKvErrorSource::esSftp, e.what(), ce->ErrorCode));
}

QString FtpWords(const std::exception& e) {
  const auto* ce = dynamic_cast<const ECorvaneError*>(&e);
  if (!ce || ce->ErrorCode == 0) return QString::fromUtf8(e.what());
  return QString::fromUtf8(CvErrorMessage(TKvErrorSource::esFtp, e.what(), ce->ErrorCode));
}

}  // namespace SessionErrors
