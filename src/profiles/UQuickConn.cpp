/*
 * Builds the Quick Connect tool dialog: a protocol list, server, port, user and password fields,
 * and a default Connect button, laid out in a two-row grid. Changing the protocol runs
 * cbProtoPropertiesChange, which replaces the port with the new protocol's default only while the
 * port is still one of the defaults. Clicking Connect accepts the dialog. ExecAt positions it and
 * runs it modally, and the caller then reads the typed values through the getters.
 */
#include "profiles/UQuickConn.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

TQuickConnDlg::TQuickConnDlg(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("QuickConnDlg"));
  setWindowTitle(QStringLiteral("Quick Connect"));

  cbProto = new QComboBox(this);
  cbProto->setObjectName(QStringLiteral("cbProto"));
  // The item index is the protocol code that DefaultPort and Protocol use, so the order must stay
  // FTP 0, FTPS explicit 1, FTPS implicit 2, SFTP 3.
  cbProto->addItems({QStringLiteral("FTP"), QStringLiteral("FTPS (Explicit)"), QStringLiteral("FTPS (Implicit)"),
                     QStringLiteral("SFTP")});
  cbProto->setCurrentIndex(0);

  edServer = new QLineEdit(this);
  edServer->setObjectName(QStringLiteral("edServer"));
  edServer->setPlaceholderText(QStringLiteral("(server)"));

  sePort = new QSpinBox(this);
  sePort->setObjectName(QStringLiteral("sePort"));
  sePort->setRange(0, 65535);
  // 21 is the default of index 0, FTP, which is selected above.
  sePort->setValue(21);

  edUser = new QLineEdit(this);
  edUser->setObjectName(QStringLiteral("edUser"));
  edUser->setPlaceholderText(QStringLiteral("(username)"));

  edPass = new QLineEdit(this);
  edPass->setObjectName(QStringLiteral("edPass"));
  edPass->setPlaceholderText(QStringLiteral("(password)"));
  edPass->setEchoMode(QLineEdit::Password);

  btnConnect = new QPushButton(QStringLiteral("Connect"), this);
  btnConnect->setObjectName(QStringLiteral("btnConnect"));
  btnConnect->setDefault(true);
  btnConnect->setAutoDefault(true);

  // Two rows as on the design: protocol, server and port above; user, password and the button
  // below.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 6, 6, 6);
  grid->setSpacing(4);
  grid->addWidget(cbProto, 0, 0);
  grid->addWidget(edServer, 0, 1);
  grid->addWidget(sePort, 0, 2);
  grid->addWidget(edUser, 1, 0);
  grid->addWidget(edPass, 1, 1);
  grid->addWidget(btnConnect, 1, 2);
  grid->setColumnStretch(1, 1);
  resize(326, 67);

  connect(cbProto, &QComboBox::currentIndexChanged, this, &TQuickConnDlg::cbProtoPropertiesChange);
  connect(btnConnect, &QPushButton::clicked, this, &QDialog::accept);
}

int TQuickConnDlg::DefaultPort(int protocol) {
  switch (protocol) {
    // Index 1, FTPS explicit, falls to the default case and gets 21.
    case 2: return 990;
    case 3: return 22;
    default: return 21;
  }
}

void TQuickConnDlg::cbProtoPropertiesChange() {
  // Example: port 990 with SFTP (3) newly chosen becomes 22, while port 2121 is left as it is.
  const int port = sePort->value();
  // Only a port that is some protocol's default follows the protocol; one the user typed stays.
  if (port == 21 || port == 22 || port == 990) sePort->setValue(DefaultPort(cbProto->currentIndex()));
}

int TQuickConnDlg::Protocol() const { return cbProto->currentIndex(); }
QString TQuickConnDlg::Server() const { return edServer->text(); }
int TQuickConnDlg::Port() const { return sePort->value(); }
QString TQuickConnDlg::User() const { return edUser->text(); }
QString TQuickConnDlg::Password() const { return edPass->text(); }

int TQuickConnDlg::ExecAt(const QPoint& at) {
  // The move comes before exec so the window first appears at the given point.
  move(at);
  return exec();
}
