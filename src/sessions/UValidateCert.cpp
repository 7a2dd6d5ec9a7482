/*
 * Builds the modal dialog that shows a TLS server certificate the user has not trusted yet. It
 * shows the fingerprints, "host (ip)", a VALID/INVALID verdict, the issuer, the validity dates, a
 * self-signed flag and the subject fields. The constructor computes the verdict once, with a
 * validator set up by ConfigureValidator, and lays out three group boxes. It then adds the shared
 * warning label, save box and Accept/Refuse buttons from TrustDlgParts. Execute builds the dialog
 * on the stack and hands it to TrustDlgParts::RunModal, which also writes Keep from cbSave.
 */
#include "sessions/UValidateCert.h"

#include "sessions/UTrustDlgParts.h"
#include "transport/tls/CvCertificateValidator.h"
#include "transport/tls/CvX509Certificate.h"

#include <QCheckBox>
#include <QDateTime>
#include <QTimeZone>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using TrustDlgParts::Value;

// Returns a label owned by parent, so Qt deletes it with the dialog. A bold caption needs a copy
// of the label's font made bold and set back, because the font cannot be changed in place.
QLabel* Caption(QWidget* parent, const QString& text, bool bold = false) {
  auto* label = new QLabel(text, parent);
  if (bold) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
  }
  return label;
}

// Reads t as seconds since the epoch in UTC and drops the time of day, so 0 gives "1970-01-01"
// whatever the local time zone is.
QString Date(std::time_t t) {
  return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// System trust stores are used and not ignored. The validity period is checked even for trusted
// certificates, key usage is checked, and a self-signed certificate is not trusted just for being
// self-signed.
void TCertDlg::ConfigureValidator(TCvX509CertificateValidator& v) {
  v.IgnoreSystemTrust = false;
  v.UseSystemStorages = true;
  v.CheckValidityPeriodForTrusted = true;
  v.IgnoreSSLKeyUsage = false;
  v.ImplicitlyTrustSelfSignedCertificates = false;
}

// Validates against both the host name and the IP. The result is folded into the two display
// strings that the constructor compares against.
QString TCertDlg::Verdict(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key) {
  TCvX509CertificateValidator validator;
  ConfigureValidator(validator);
  const TKvCertificateValidity result =
      validator.ValidateForSSL(Key, SrvHost.toStdString(), SrvIP.toStdString(), nullptr, 0);
  // Only cvOk and cvSelfSigned give "VALID", so a self-signed certificate that passes the other
  // checks shows VALID; every other validator result shows "INVALID".
  return result == cvOk || result == cvSelfSigned ? QStringLiteral("VALID") : QStringLiteral("INVALID");
}

TCertDlg::TCertDlg(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key,
                   TrustDlgParts::TOtherTrusted other, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("CertDlg"));
  setWindowTitle(QLatin1String(CertDlgTexts::kCaption));
  // A title bar with only a close button, and no minimise, maximise or help buttons.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);

  gbCert = new QGroupBox(QStringLiteral(" Server Certificate to Validate"), this);
  gbCert->setObjectName(QStringLiteral("gbCert"));
  auto* f1 = new QFormLayout(gbCert);
  // Both fingerprints are shown in lower case, whatever case the certificate object returns.
  lbMD5 = Value(gbCert, "lbMD5", Q(Key.MD5Hash()).toLower());
  lbSHA1 = Value(gbCert, "lbSHA1", Q(Key.SHA1Hash()).toLower());
  lbHost = Value(gbCert, "lbHost", SrvHost + QStringLiteral(" (") + SrvIP + u')');
  const QString verdict = Verdict(SrvHost, SrvIP, Key);
  lbValidity = Value(gbCert, "lbValidity", verdict);
  // This bold font is copied once and reused below for the issuer and the common name.
  QFont bold = lbValidity->font();
  bold.setBold(true);
  lbValidity->setFont(bold);
  // The verdict is red for anything but exactly "VALID".
  if (verdict != QLatin1String("VALID")) lbValidity->setStyleSheet(QStringLiteral("color: red;"));
  f1->addRow(QStringLiteral("Fingerprint (MD5):"), lbMD5);
  f1->addRow(QStringLiteral("Fingerprint (SHA1):"), lbSHA1);
  f1->addRow(QStringLiteral("Host name/addr:"), lbHost);
  f1->addRow(Caption(gbCert, QStringLiteral("Formal validity:"), true), lbValidity);
  layout->addWidget(gbCert);

  auto* row = new QHBoxLayout;
  gbDetails = new QGroupBox(QStringLiteral(" Certificate Details "), this);
  gbDetails->setObjectName(QStringLiteral("gbDetails"));
  auto* f2 = new QFormLayout(gbDetails);
  lbIssuer = Value(gbDetails, "lbIssuer", Q(Key.Issuer().Organization));
  lbIssuer->setFont(bold);
  lbValidFrom = Value(gbDetails, "lbValidFrom", Date(Key.ValidFrom()));
  lbValidTo = Value(gbDetails, "lbValidTo", Date(Key.ValidTo()));
  // The caption is kept as a member so that the caption and the value can be hidden together.
  lbSelfSignedCap = Caption(gbDetails, QStringLiteral("Self signed:"));
  lbSelfSignedCap->setObjectName(QStringLiteral("lbSelfSignedCap"));
  // The value is always "YES"; whether the row is visible carries the meaning.
  lbSelfSigned = Value(gbDetails, "lbSelfSigned", QStringLiteral("YES"));
  f2->addRow(Caption(gbDetails, QStringLiteral("Issued by:"), true), lbIssuer);
  f2->addRow(QStringLiteral("Valid from:"), lbValidFrom);
  f2->addRow(QStringLiteral("Valid to:"), lbValidTo);
  f2->addRow(lbSelfSignedCap, lbSelfSigned);
  // When the certificate is not self-signed, both the caption and the value are hidden, so the row
  // takes no space.
  const bool selfSigned = Key.SelfSigned();
  lbSelfSignedCap->setVisible(selfSigned);
  lbSelfSigned->setVisible(selfSigned);
  row->addWidget(gbDetails);

  gbContents = new QGroupBox(QStringLiteral(" Certificate Contents "), this);
  gbContents->setObjectName(QStringLiteral("gbContents"));
  auto* f3 = new QFormLayout(gbContents);
  // The subject is fetched once and its fields are read from the copy.
  const TKvX509Name subject = Key.Subject();
  lbCN = Value(gbContents, "lbCN", Q(subject.CommonName));
  lbCN->setFont(bold);
  lbOrg = Value(gbContents, "lbOrg", Q(subject.Organization));
  lbOrgUnit = Value(gbContents, "lbOrgUnit", Q(subject.OrganizationUnit));
  // Composed as "Locality (State) - Country". Empty parts keep their punctuation, so an empty
  // subject shows " () - ".
  lbLocation = Value(gbContents, "lbLocation",
                     Q(subject.Locality) + QStringLiteral(" (") + Q(subject.StateOrProvince) + QStringLiteral(") - ") +
                         Q(subject.Country));
  f3->addRow(Caption(gbContents, QStringLiteral("Common Name (CN):"), true), lbCN);
  f3->addRow(QStringLiteral("Organization:"), lbOrg);
  f3->addRow(QStringLiteral("Org. Unit:"), lbOrgUnit);
  f3->addRow(QStringLiteral("Location:"), lbLocation);
  row->addWidget(gbContents);
  layout->addLayout(row);

  // The shared helper chooses the saved or the accepted-earlier text from other, adds the label to
  // the layout and returns it.
  lbDifferent = TrustDlgParts::AddDifferentWarning(this, layout, CertDlgTexts::kDifferent,
                                                   CertDlgTexts::kDifferentAccepted, other);

  auto* bottom = new QHBoxLayout;
  // The save box takes the stretch (factor 1) in the bottom row, so the decision buttons sit at
  // its right end.
  cbSave = new QCheckBox(
      QStringLiteral("Save this certificate in the trusted-servers storage (trust it upon future connections)"), this);
  cbSave->setObjectName(QStringLiteral("cbSave"));
  bottom->addWidget(cbSave, 1);
  // Fills btnAccept and btnRefuse through their references.
  TrustDlgParts::AddDecisionButtons(this, bottom, btnAccept, btnRefuse);
  layout->addLayout(bottom);

  // At least 574 by 290 pixels, and larger when the layout's size hint needs more.
  resize(std::max(574, sizeHint().width()), std::max(290, sizeHint().height()));
}

// The dialog lives only for this call; the return value and Keep both come from RunModal.
int TCertDlg::Execute(const QString& SrvHost, const QString& SrvIP, const TCvX509Certificate& Key, bool& Keep,
                      TrustDlgParts::TOtherTrusted other, QWidget* parent) {
  TCertDlg dlg(SrvHost, SrvIP, Key, other, parent);
  return TrustDlgParts::RunModal(dlg, dlg.cbSave, Keep);
}
