#pragma once
// "Validate Server Key": shows an SSH server key that is not trusted yet and lets the user accept
// or refuse it, and ask for it to be saved.

#include "sessions/UTrustDlgParts.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TCvSSHKey;

class TKeyDlg : public QDialog {
  Q_OBJECT
public:
  // Shows the dialog modally for the key; QDialog::Accepted for "Accept Key", Rejected for
  // "Refuse Key" or a closed window. keep receives the save box. other shows the red warning
  // that another key was saved, or accepted in this tab, for this server.
  static int Execute(const QString& SrvName, const QString& SrvIP, const TCvSSHKey& Key, bool& Keep,
                     TrustDlgParts::TOtherTrusted other = TrustDlgParts::TOtherTrusted::None,
                     QWidget* parent = nullptr);

  TKeyDlg(const QString& SrvName, const QString& SrvIP, const TCvSSHKey& Key, TrustDlgParts::TOtherTrusted other,
          QWidget* parent = nullptr);

  QGroupBox* gbKey = nullptr;
  QLabel* lbMD5 = nullptr;        // "Fingerprint (MD5):" value
  QLabel* lbSHA1 = nullptr;       // "Fingerprint (SHA1):" value
  QLabel* lbSHA256 = nullptr;     // "Fingerprint (SHA256):" value
  QLabel* lbAddress = nullptr;    // "Server address:" value
  QLabel* lbSoftware = nullptr;   // "Server software:" value
  QLabel* lbValidity = nullptr;   // "VALID" / "INVALID"
  QLabel* lbDifferent = nullptr;  // red warning, shown when another key was saved or accepted
  QCheckBox* cbSave = nullptr;
  QPushButton* btnAccept = nullptr;
  QPushButton* btnRefuse = nullptr;
};

namespace KeyDlgTexts {
inline constexpr char kCaption[] = "Validate Server Key";
inline constexpr char kDifferent[] = "Warning: a different key was saved for this server. It may be impersonated.";
inline constexpr char kDifferentAccepted[] =
    "Warning: a different key was accepted for this server earlier in this session. It may be impersonated.";
}  // namespace KeyDlgTexts
