#pragma once
// The "Match Mask..." tool window shared by every local and session tab, and the name matching
// that select-by-mask uses.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Whether the whole name matches mask, ignoring case: "*" any run of characters, "?" one
// character, "[abc]" / "[a-z]" a set or range, "[!abc]" its negation. An empty mask matches
// nothing.
bool NameMatchesMask(const QString& name, const QString& mask);

class TSelDlg : public QDialog {
  Q_OBJECT

public:
  explicit TSelDlg(QWidget* parent = nullptr);

  // The mask typed into edSele.
  QString Mask() const;
  // Shows the dialog modally with its bottom-left corner at the global point (frame included);
  // true on OK.
  bool ExecAt(const QPoint& bottomLeft);

  // The one dialog of the program: the main window creates it and registers it here; tabs that
  // find none registered fall back to a private one. Not owned.
  static TSelDlg* Shared();
  static void SetShared(TSelDlg* dialog);

protected:
  void showEvent(QShowEvent* event) override;

private:
  QPoint FAnchor;                    // bottom-left corner wanted for the next showing
  bool FAnchored = false;            // FAnchor applies
  QLabel* lbMask = nullptr;          // "Mask:"
  QLineEdit* edSele = nullptr;       // the mask, "*" at first
  QPushButton* btnSelect = nullptr;  // default button, closes with OK
  QLabel* lbHint = nullptr;          // the grey wildcard hint
};
