/*
 * Turns a caught protocol exception into display words through qvremote::ClassifyError; the SFTP
 * form adds the transport's error text only while connecting, otherwise an empty string.
 */
#include "sessions/USessionErrors.h"

#include "remote/RemoteErrors.h"
#include "sftp/CvSimpleSFTPClient.h"

#include <string>

namespace SessionErrors {

QString SftpWords(const TCvSimpleSFTPClient& cli, const std::exception& e, bool connecting) {
  return QString::fromStdString(
      qvremote::ClassifyError(e, {connecting ? cli.TransportErrorText() : std::string()}).Words);
}

QString FtpWords(const std::exception& e) { return QString::fromStdString(qvremote::ClassifyError(e).Words); }

}  // namespace SessionErrors
