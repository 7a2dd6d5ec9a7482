#pragma once
// "Validate Server Certificate": shows a TLS server certificate that is not trusted yet with the
// validator's verdict, and lets the user accept or refuse it, and ask for it to be saved.

#include "sessions/UTrustDlgParts.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TCvX509Certificate;
class TCvX509CertificateValidator;

class TCertDlg : public QDialog {
  Q_OBJECT
public:
  // Shows the dialog modally; QDialog::Accepted for "Accept Key", Rejected otherwise. keep
  // receives the save box. other shows the red warning that another certificate was saved, or
  // accepted in this tab, for this server.
  static int Execute(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key, bool& Keep,
                     TrustDlgParts::TOtherTrusted other = TrustDlgParts::TOtherTrusted::None,
                     QWidget* parent = nullptr);

  TCertDlg(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key,
           TrustDlgParts::TOtherTrusted other, QWidget* parent = nullptr);

  // The validator settings the dialog uses for its verdict.
  static void ConfigureValidator(TCvX509CertificateValidator& validator);
  // "VALID" for a certificate fit for the server (self-signed included), else "INVALID".
  static QString Verdict(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key);

  QGroupBox* gbCert = nullptr;
  QLabel* lbMD5 = nullptr;
  QLabel* lbSHA1 = nullptr;
  QLabel* lbHost = nullptr;       // "Host name/addr:" value
  QLabel* lbValidity = nullptr;   // verdict
  QLabel* lbDifferent = nullptr;  // red warning
  QGroupBox* gbDetails = nullptr;
  QLabel* lbIssuer = nullptr;
  QLabel* lbValidFrom = nullptr;
  QLabel* lbValidTo = nullptr;
  QLabel* lbSelfSignedCap = nullptr;  // "Self signed:"
  QLabel* lbSelfSigned = nullptr;     // "YES"
  QGroupBox* gbContents = nullptr;
  QLabel* lbCN = nullptr;
  QLabel* lbOrg = nullptr;
  QLabel* lbOrgUnit = nullptr;
  QLabel* lbLocation = nullptr;
  QCheckBox* cbSave = nullptr;
  QPushButton* btnAccept = nullptr;
  QPushButton* btnRefuse = nullptr;
};

namespace CertDlgTexts {
inline constexpr char kCaption[] = "Validate Server Certificate";
inline constexpr char kDifferent[] =
    "Warning: a different certificate was saved for this server. It may be impersonated.";
inline constexpr char kDifferentAccepted[] =
    "Warning: a different certificate was accepted for this server earlier in this session. It may be impersonated.";
}  // namespace CertDlgTexts
