#pragma once
// Pieces of the SFTP session tab that need no tab: the client's fixed settings, the names of the
// authentication methods for the log, loading the profile's private key, and the masked prompts
// for what the profile does not hold (a password, a key's pass phrase, keyboard-interactive
// answers).

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include "remote/RemoteSettings.h"
#include "sftp/CvSftpTransferTuning.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class TCvSimpleSFTPClient;
class TCvSSHMemoryKeyStorage;

namespace SftpTab {

// Bits of the client's authentication methods, as it reports them.
constexpr std::uint32_t kAuthRhosts = 1, kAuthPki = 2, kAuthPassword = 4, kAuthHostbased = 8, kAuthKeyboard = 16,
                        kAuthAgent = 128;

// The fixed settings of a tab's client (speed limits 0, no keep-alive, UTF-8 names...). The
// transfer block sizes and pipeline keep the client's own defaults.
void ApplyFixedSettings(TCvSimpleSFTPClient& cli);

// The Configuration options for the next connection of a tab's or a worker's client, into the
// settings it is made with (qvremote::ApplySftpSettings applies them). useAgent with SSH_AUTH_SOCK
// set: a client of its own for that agent, whose keys are offered after the profile's key (bit
// kAuthAgent); otherwise no agent. Then the transfer mode (the fast settings or the fixed block
// table).
void ApplyConnectionOptions(qvremote::TRemoteSettings& settings, bool useAgent, TKvSftpTransferTuning tuning);

// "RHOSTS", "PKI", "PASSWORD", "HOSTBASED", "KEYBOARD", "AGENT" for a single known bit; empty
// otherwise.
QString AuthName(std::uint32_t bit);
// The names of the set bits in that order (the first five), joined by ",": "PASSWORD,KEYBOARD".
QString AuthNames(std::uint32_t bits);

// Whether a private key file's text is protected by a pass phrase (PuTTY "Encryption:" other
// than "none", PEM "ENCRYPTED", OpenSSH "openssh-key-v1" with a cipher other than "none").
bool KeyTextEncrypted(const std::string& text);

enum class TKeyLoad {
  NoFile,     // the profile names no existing file
  Loaded,     // the key is in the storage
  Failed,     // the file did not load (not a key, wrong pass phrase, unsupported)
  NeedsPass,  // protected and the stored pass phrase is empty or wrong: ask at connect time
};
// Loads the private key file with the pass phrase into ks. Errors are reported by the result,
// never raised.
TKeyLoad LoadPrivateKey(const QString& path, const QString& passPhrase, TCvSSHMemoryKeyStorage& ks);
// The same into the settings' keys: a key that loads goes into a new storage holding the keys
// before it, so a worker that copied the settings earlier keeps a storage nobody changes.
TKeyLoad AddPrivateKey(const QString& path, const QString& passPhrase, qvremote::TRemoteSettings& settings);

}  // namespace SftpTab

// A small modal window with one line per prompt; answers that must not be echoed are masked.
// Object names: edAnswer0, edAnswer1, ... and the buttons btnOK / btnCancel.
class TSftpPromptDlg : public QDialog {
  Q_OBJECT
public:
  TSftpPromptDlg(const QString& caption, const QString& instruction, const QStringList& prompts,
                 const QList<bool>& echo, QWidget* parent = nullptr);
  QStringList Answers() const;

  // Shows the dialog; false when cancelled. answers gets one entry per prompt.
  static bool Ask(QWidget* parent, const QString& caption, const QString& instruction, const QStringList& prompts,
                  const QList<bool>& echo, QStringList& answers);

  QLabel* lbInstruction = nullptr;
  QList<QLineEdit*> edAnswers;
};
