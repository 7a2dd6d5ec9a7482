#pragma once
// The parts "Validate Server Key" and "Validate Server Certificate" share: the value labels, the
// red warning about another saved key or certificate, the "Accept Key"/"Refuse Key" buttons and the
// modal run that reports the save box.

#include <QString>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace TrustDlgParts {

// A plain-text value the user can select and copy, named name.
QLabel* Value(QWidget* parent, const char* name, const QString& text);
// What the storage already trusts for this server besides the item being asked about.
enum class TOtherTrusted {
  None,      // nothing: the first item seen for this server
  Saved,     // another item is saved on disk for this server
  Accepted,  // another item was accepted for this tab only (not saved)
};
// The red warning "lbDifferent" added to layout: the saved text for Saved, the accepted text for
// Accepted, hidden for None.
QLabel* AddDifferentWarning(QDialog* dlg, QBoxLayout* layout, const char* savedText, const char* acceptedText,
                            TOtherTrusted other);
// "Accept Key" (the default button, accepts) and "Refuse Key" (rejects) added to row.
void AddDecisionButtons(QDialog* dlg, QBoxLayout* row, QPushButton*& accept, QPushButton*& refuse);
// Runs dlg modally: QDialog::Accepted or Rejected (a closed window too); keep receives save.
int RunModal(QDialog& dlg, const QCheckBox* save, bool& keep);

}  // namespace TrustDlgParts
