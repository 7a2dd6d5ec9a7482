#include "sessions/USftpTabSetup.h"

#include "sftp/CvSimpleSFTPClient.h"
#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHKeys.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>

namespace SftpTab {

void ApplyFixedSettings(TCvSimpleSFTPClient& cli) {
  cli.ASCIIMode = false;
  cli.CompressionLevel = 6;
  cli.ForceCompression = false;
  cli.DefaultWindowSize = 2048000;
  cli.MinWindowSize = 2048;
  cli.MaxSSHPacketSize = 262144;
  cli.SetSftpBufferSize(131072);
  cli.SocketTimeout = 60000;
  cli.SoftwareName = "Quillvane.Transfer";
  cli.Versions() = TKvSftpVersions{TKvSftpVersion::kvSFTP2, TKvSftpVersion::kvSFTP3, TKvSftpVersion::kvSFTP4,
                                   TKvSftpVersion::kvSFTP5, TKvSftpVersion::kvSFTP6};
  cli.UseUTF8() = true;
  cli.UseUTF8OnV3() = false;
  cli.OperationErrorHandling = oehTryAllItems;
  cli.IncomingSpeedLimit = 0;
  cli.OutgoingSpeedLimit = 0;
  cli.SetKeepAlivePeriod(0);
  cli.ThreadSafe = true;
  cli.AdjustFileTimes = false;
  cli.UseTruncateFlagOnUpload = true;
  cli.TreatZeroSizeAsUndefined = true;
}

void ApplyConnectionOptions(qvremote::TRemoteSettings& settings, bool useAgent, TKvSftpTransferTuning tuning) {
  settings.Agent.reset();
  if (useAgent) {
    // One agent client per connection: a tab's and its workers' never share one.
    auto fromEnvironment = std::make_shared<TCvSSHAgentClient>();
    if (fromEnvironment->Configured()) settings.Agent = std::move(fromEnvironment);
  }
  settings.Tuning = tuning;
}

QString AuthName(std::uint32_t bit) {
  switch (bit) {
    case kAuthRhosts: return QStringLiteral("RHOSTS");
    case kAuthPki: return QStringLiteral("PKI");
    case kAuthPassword: return QStringLiteral("PASSWORD");
    case kAuthHostbased: return QStringLiteral("HOSTBASED");
    case kAuthKeyboard: return QStringLiteral("KEYBOARD");
    case kAuthAgent: return QStringLiteral("AGENT");
    default: return {};
  }
}

QString AuthNames(std::uint32_t bits) {
  QString out;
  // The agent is the client's own source of keys, not a method a server offers.
  for (std::uint32_t bit : {kAuthRhosts, kAuthPki, kAuthPassword, kAuthHostbased, kAuthKeyboard})
    if (bits & bit) out += AuthName(bit) + u',';
  if (out.endsWith(u',')) out.chop(1);
  return out;
}

bool KeyTextEncrypted(const std::string& text) {
  const QString t = QString::fromLatin1(text.data(), qsizetype(text.size()));
  if (t.startsWith(QStringLiteral("PuTTY-User-Key-File-"))) {
    for (const QString& line : t.split(u'\n')) {
      if (line.startsWith(QStringLiteral("Encryption:"))) return line.mid(11).trimmed() != QStringLiteral("none");
    }
    return false;
  }
  if (t.contains(QStringLiteral("ENCRYPTED"))) return true;  // PEM and PKCS #8
  const QString begin = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
  const int at = t.indexOf(begin);
  if (at < 0) return false;
  const int end = t.indexOf(QStringLiteral("-----END"), at + begin.size());
  const QByteArray body = QByteArray::fromBase64(t.mid(at + begin.size(), end < 0 ? -1 : end - at - begin.size())
                                                     .remove(QRegularExpression(QStringLiteral("\\s")))
                                                     .toLatin1());
  // "openssh-key-v1\0", then string ciphername.
  static const QByteArray magic("openssh-key-v1", 15);
  if (!body.startsWith(magic) || body.size() < magic.size() + 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(body.constData() + magic.size());
  const quint32 len = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
  if (len > 64 || body.size() < magic.size() + 4 + qsizetype(len)) return false;
  return body.mid(magic.size() + 4, len) != "none";
}

TKeyLoad LoadPrivateKey(const QString& path, const QString& passPhrase, TCvSSHMemoryKeyStorage& ks) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return TKeyLoad::NoFile;
  std::string text;
  try {
    QFile f(path);
    // A key file is a few KiB; anything much larger is not one.
    if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20)) return TKeyLoad::Failed;
    const QByteArray data = f.readAll();
    text.assign(data.constData(), std::size_t(data.size()));
    const TCvSSHKey key = TCvSSHKey::FromPrivateKeyText(text, passPhrase.toStdString());
    if (!key.HasPrivate()) return TKeyLoad::Failed;
    ks.Add(key);
    return TKeyLoad::Loaded;
  } catch (...) {
    if (!text.empty() && KeyTextEncrypted(text)) return TKeyLoad::NeedsPass;
    return TKeyLoad::Failed;
  }
}

TKeyLoad AddPrivateKey(const QString& path, const QString& passPhrase, qvremote::TRemoteSettings& settings) {
  auto keys = std::make_shared<TCvSSHMemoryKeyStorage>();
  if (settings.Keys)
    for (std::size_t i = 0; i < settings.Keys->Count(); ++i) keys->Add(settings.Keys->Key(i));
  const TKeyLoad r = LoadPrivateKey(path, passPhrase, *keys);
  if (r == TKeyLoad::Loaded) settings.Keys = std::move(keys);
  return r;
}

}  // namespace SftpTab

TSftpPromptDlg::TSftpPromptDlg(const QString& caption, const QString& instruction, const QStringList& prompts,
                               const QList<bool>& echo, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TSftpPromptDlg"));
  setWindowTitle(caption);
  setModal(true);
  auto* v = new QVBoxLayout(this);
  lbInstruction = new QLabel(instruction, this);
  lbInstruction->setObjectName(QStringLiteral("lbInstruction"));
  lbInstruction->setWordWrap(true);
  // Server text is shown as it is, never interpreted as markup.
  lbInstruction->setTextFormat(Qt::PlainText);
  lbInstruction->setVisible(!instruction.isEmpty());
  v->addWidget(lbInstruction);
  auto* form = new QFormLayout;
  for (int i = 0; i < prompts.size(); ++i) {
    auto* label = new QLabel(prompts[i], this);
    label->setTextFormat(Qt::PlainText);
    auto* ed = new QLineEdit(this);
    ed->setObjectName(QStringLiteral("edAnswer%1").arg(i));
    ed->setEchoMode(i < echo.size() && echo[i] ? QLineEdit::Normal : QLineEdit::Password);
    form->addRow(label, ed);
    edAnswers << ed;
  }
  v->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
  if (!edAnswers.isEmpty()) edAnswers.first()->setFocus();
  resize(420, sizeHint().height());
}

QStringList TSftpPromptDlg::Answers() const {
  QStringList out;
  for (const QLineEdit* ed : edAnswers) out << ed->text();
  return out;
}

bool TSftpPromptDlg::Ask(QWidget* parent, const QString& caption, const QString& instruction,
                         const QStringList& prompts, const QList<bool>& echo, QStringList& answers) {
  TSftpPromptDlg dlg(caption, instruction, prompts, echo, parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  answers = dlg.Answers();
  return true;
}
