#pragma once
// TConnToDlg: the connect-to picker that drops down under the ribbon. It lists the saved profiles
// (the shared profile list PData: name in bold, description in grey), connects the one clicked and
// hides as soon as the user clicks anywhere outside it. One instance lives for the whole run; it
// always shows the current contents of PData.

#include <QWidget>

class QAbstractItemModel;
class QModelIndex;
class QTableView;
class TConnToColumns;
class TProfileData;

class TConnToDlg : public QWidget {
  Q_OBJECT
public:
  explicit TConnToDlg(TProfileData* data, QWidget* parent = nullptr);

  // Places the picker with its top-left corner at screen position at and shows it without
  // waiting.
  void ShowAt(const QPoint& at);

  // The pitch of one grid row: the cell height the grid asked for last, plus 1 pixel.
  int CalcHeight = 0;

  // The grid's cell height was asked for: remember the row pitch.
  void ctgViewGetCellHeight(int cellHeight);
  // Sizes the picker to the number of profiles (at most eight rows, then scrolling).
  void FormShow();
  // A row was clicked: hide and ask for the profile to be opened.
  void ctgViewCellClick(const QModelIndex& index);

  QTableView* ctgView = nullptr;

signals:
  // The profile file name (no folder) of the clicked row.
  void profileChosen(const QString& fileName);

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  TProfileData* PData;       // not owned: the backstage page's list
  TConnToColumns* FColumns;  // PData as two columns for the grid
};
