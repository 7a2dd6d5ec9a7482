/*
 * Builds the modal dialog that shows an SSH server key the user has not trusted yet. It shows
 * three fingerprints, the server address and software name, and a VALID/INVALID formal-validity
 * verdict. The fingerprint texts and the verdict come from TrustStore helpers, not from this file.
 * The shared warning label, save box and Accept/Refuse buttons come from TrustDlgParts, and
 * Execute runs the dialog through TrustDlgParts::RunModal, which sets Keep from cbSave.
 */
#include "sessions/UValidateKey.h"

#include "sessions/UTrustDlgParts.h"
#include "sessions/UTrustStore.h"
#include "transport/ssh/CvSSHKeys.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using TrustDlgParts::Value;

// The widgets are laid out top to bottom: the key group, the optional warning, the save box, then
// the right-aligned buttons.
TKeyDlg::TKeyDlg(const QString& SrvName, const QString& SrvIP, const TCvSSHKey& Key, TrustDlgParts::TOtherTrusted other,
                 QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("KeyDlg"));
  setWindowTitle(QLatin1String(KeyDlgTexts::kCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  gbKey = new QGroupBox(QStringLiteral(" Server Key to Validate "), this);
  gbKey->setObjectName(QStringLiteral("gbKey"));
  auto* form = new QFormLayout(gbKey);
  // Each fingerprint is the formatted text from TrustStore; this dialog does not change its case.
  lbMD5 = Value(gbKey, "lbMD5", TrustStore::KeyMD5Hex(Key));
  lbSHA1 = Value(gbKey, "lbSHA1", TrustStore::KeySHA1Hex(Key));
  lbSHA256 = Value(gbKey, "lbSHA256", TrustStore::KeySHA256Text(Key));
  lbAddress = Value(gbKey, "lbAddress", SrvIP);
  // The "software" row shows SrvName exactly as the caller passed it.
  lbSoftware = Value(gbKey, "lbSoftware", SrvName);
  const bool valid = TrustStore::KeyFormallyValid(Key);
  // The verdict depends only on TrustStore::KeyFormallyValid; the server name and address play no
  // part in it.
  lbValidity = Value(gbKey, "lbValidity", valid ? QStringLiteral("VALID") : QStringLiteral("INVALID"));
  if (!valid) lbValidity->setStyleSheet(QStringLiteral("color: red;"));
  form->addRow(QStringLiteral("Fingerprint (MD5):"), lbMD5);
  form->addRow(QStringLiteral("Fingerprint (SHA1):"), lbSHA1);
  form->addRow(QStringLiteral("Fingerprint (SHA256):"), lbSHA256);
  form->addRow(QStringLiteral("Server address:"), lbAddress);
  form->addRow(QStringLiteral("Server software:"), lbSoftware);
  // The caption is built by hand here. Its bold font is shared with the verdict label, so both are
  // bold whatever the verdict.
  auto* validityCaption = new QLabel(QStringLiteral("Formal validity:"), gbKey);
  QFont bold = validityCaption->font();
  bold.setBold(true);
  validityCaption->setFont(bold);
  lbValidity->setFont(bold);
  form->addRow(validityCaption, lbValidity);
  layout->addWidget(gbKey);

  lbDifferent =
      TrustDlgParts::AddDifferentWarning(this, layout, KeyDlgTexts::kDifferent, KeyDlgTexts::kDifferentAccepted, other);

  // Unlike the certificate dialog, the save box has a row of its own above the buttons.
  cbSave = new QCheckBox(
      QStringLiteral("Save this key in the trusted-servers key storage (trust it upon future connections)"), this);
  cbSave->setObjectName(QStringLiteral("cbSave"));
  layout->addWidget(cbSave);

  auto* buttons = new QHBoxLayout;
  // The stretch pushes the buttons to the right edge.
  buttons->addStretch();
  TrustDlgParts::AddDecisionButtons(this, buttons, btnAccept, btnRefuse);
  layout->addLayout(buttons);

  // At least 441 by 193 pixels, and larger when the size hint needs more.
  resize(std::max(441, sizeHint().width()), std::max(193, sizeHint().height()));
}

// The dialog is built on the stack for this one call; RunModal returns the dialog code and writes
// Keep.
int TKeyDlg::Execute(const QString& SrvName, const QString& SrvIP, const TCvSSHKey& Key, bool& Keep,
                     TrustDlgParts::TOtherTrusted other, QWidget* parent) {
  TKeyDlg dlg(SrvName, SrvIP, Key, other, parent);
  return TrustDlgParts::RunModal(dlg, dlg.cbSave, Keep);
}
