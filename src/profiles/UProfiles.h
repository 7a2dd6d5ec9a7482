#pragma once
// One server profile: the in-memory record and its ".qtprof" XML file.
//
// File written (UTF-8, CR LF between the three lines, nothing after the last):
//   <data PropFormat="attr">
//     <TServerProfile Name="Office" Protocol="3" ... IPv6="0" />
//   </data>
// Reading accepts that layout, the "node" layout (one child element per property) and any
// encoding QXmlStreamReader detects; a malformed file yields what was parsed before the error.

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A profile file that cannot be opened or written, or a value that cannot be converted.
class EProfileError : public std::runtime_error {
public:
  explicit EProfileError(const QString& message) : std::runtime_error(message.toStdString()), FMessage(message) {}

  QString Message() const { return FMessage; }

private:
  QString FMessage;  // the text for the user, as given
};

class TServerProfile {
public:
  // Kinds of persisted property; Bytes is 8-bit text (the scrambled passwords).
  enum class TPropKind { Text, Bytes, Integer, Boolean };

  TServerProfile() = default;

  // The persisted properties; names are the attribute names of the file.
  QString Name() const { return fName; }
  void SetName(const QString& value) { fName = value; }
  qint32 Protocol() const { return fProtocol; }
  void SetProtocol(qint32 value) { fProtocol = value; }
  QString ServerAddr() const { return fServerAddr; }
  void SetServerAddr(const QString& value) { fServerAddr = value; }
  qint32 ServerPort() const { return fServerPort; }
  void SetServerPort(qint32 value) { fServerPort = value; }
  QString Username() const { return fUsername; }
  void SetUsername(const QString& value) { fUsername = value; }
  QByteArray Password() const { return fPassword; }
  void SetPassword(const QByteArray& value) { fPassword = value; }
  QString Certificate() const { return fCert; }
  void SetCertificate(const QString& value) { fCert = value; }
  QByteArray CertPassword() const { return fCertPass; }
  void SetCertPassword(const QByteArray& value) { fCertPass = value; }
  qint32 ULSpeedLimit() const { return fUpSpeed; }
  void SetULSpeedLimit(qint32 value) { fUpSpeed = value; }
  qint32 DLSpeedLimit() const { return fDownSpeed; }
  void SetDLSpeedLimit(qint32 value) { fDownSpeed = value; }
  bool Compression() const { return fCompression; }
  void SetCompression(bool value) { fCompression = value; }
  bool PassiveMode() const { return fPassive; }
  void SetPassiveMode(bool value) { fPassive = value; }
  bool UseFTPS() const { return fUseFTPS; }
  void SetUseFTPS(bool value) { fUseFTPS = value; }
  QString Root() const { return fRoot; }
  void SetRoot(const QString& value) { fRoot = value; }
  qint32 AuthCmd() const { return fAuthCmd; }
  void SetAuthCmd(qint32 value) { fAuthCmd = value; }
  qint32 Threads() const { return fThreads; }
  void SetThreads(qint32 value) { fThreads = value; }
  qint32 BufSize() const { return fBufSize; }
  void SetBufSize(qint32 value) { fBufSize = value; }
  qint32 KeepAlive() const { return fKeepAlive; }
  void SetKeepAlive(qint32 value) { fKeepAlive = value; }
  bool IPv6() const { return fIPv6; }
  void SetIPv6(bool value) { fIPv6 = value; }

  // Full path of the file last loaded or saved; empty until then. Not persisted.
  QString XMLFile;

  // Stores fileName in XMLFile, then reads the file. Raises EProfileError when the file cannot be
  // opened or a value is invalid (properties read before it keep their new values).
  bool LoadFromFile(const QString& fileName);
  // Stores fileName in XMLFile, then creates or replaces the file. Raises EProfileError.
  void SaveToFile(const QString& fileName);
  // Rewrites XMLFile only while it exists, so a deleted profile is not re-created.
  void SaveChanges();

  // The file's bytes for this profile, and reading from bytes; the file routines use these.
  QByteArray ToXml() const;
  void ReadXml(const QByteArray& data);

  // Plain-text passwords in and out; only the scrambled form is kept.
  void WritePassword(const QString& value);
  QString ReadPassword() const;
  void WriteCertPass(const QString& value);
  QString ReadCertPass() const;

  // Persisted property names and kinds, in file order.
  struct TPropInfo {
    const char* Name;
    TPropKind Kind;
  };
  static int PropCount();
  static TPropInfo PropInfo(int index);

private:
  struct TPropDef;
  static const TPropDef* PropDefs();

  QString fName;              // display name
  qint32 fProtocol = 0;       // 0 FTP, 1 FTPS explicit, 2 FTPS implicit, 3 SFTP
  QString fServerAddr;        // host name or IP address
  qint32 fServerPort = 21;    // TCP port
  QString fUsername;          // login name
  QByteArray fPassword;       // scrambled login password, upper-case hex
  QString fCert;              // client certificate (FTPS) or private key (SFTP) file
  QByteArray fCertPass;       // scrambled password of that file
  qint32 fUpSpeed = 0;        // upload limit, KB/s; 0 = none
  qint32 fDownSpeed = 0;      // download limit, KB/s; 0 = none
  bool fCompression = false;  // compress when the server supports it
  bool fPassive = false;      // FTP passive mode
  bool fUseFTPS = false;      // kept for the file only; TLS follows the protocol code
  QString fRoot = "/";        // initial remote folder
  qint32 fAuthCmd = 0;        // 0 autodetect, 1 AUTH TLS, 2 AUTH SSL, 3 AUTH TLS-P, 4 AUTH TLS-C
  qint32 fThreads = 2;        // most concurrent transfer workers
  qint32 fBufSize = 256;      // transfer buffer, KB; 0 = the client's default
  qint32 fKeepAlive = 60;     // keep-alive interval, seconds; 0 = off
  bool fIPv6 = false;         // connect over IPv6
};
