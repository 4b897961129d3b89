#include "ui/db_connection_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/qt_text.h"
#include "ui/server_list_dialog.h"

namespace quill::ui {

DBConnectionDialog::DBConnectionDialog(QWidget* parent, Prompter& prompter, DiscoveryOptions discovery)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      prompter_(prompter),
      discovery_(std::move(discovery)) {
  setWindowTitle(toQt(kDBConnectionCaption));
  auto* serverLabel = new QLabel(toQt(kServerNameLabel), this);
  serverBox_ = new QComboBox(this);
  serverBox_->setEditable(true);
  serverBox_->setMinimumWidth(180);
  serverLabel->setBuddy(serverBox_);
  listButton_ = new QPushButton(toQt(kServerListButton), this);
  listButton_->setFixedWidth(28);
  auto* modeLabel = new QLabel(toQt(kLoginModeLabel), this);
  windowsAuth_ = new QRadioButton(toQt(kWindowsAuthText), this);
  sqlAuth_ = new QRadioButton(toQt(kSqlServerAuthText), this);
  windowsAuth_->setChecked(true);
  loginLabel_ = new QLabel(toQt(kLoginNameLabel), this);
  loginEdit_ = new QLineEdit(this);
  loginLabel_->setBuddy(loginEdit_);
  passwordLabel_ = new QLabel(toQt(kPasswordLabel), this);
  passwordEdit_ = new QLineEdit(this);
  passwordEdit_->setEchoMode(QLineEdit::Password);
  passwordLabel_->setBuddy(passwordEdit_);
  okButton_ = new QPushButton(toQt(kOkText), this);
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton(toQt(kCancelText), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(serverLabel, 0, 0);
  auto* serverRow = new QHBoxLayout;
  serverRow->addWidget(serverBox_, 1);
  serverRow->addWidget(listButton_);
  grid->addLayout(serverRow, 0, 1);
  grid->addWidget(modeLabel, 1, 0);
  grid->addWidget(windowsAuth_, 1, 1);
  grid->addWidget(sqlAuth_, 2, 1);
  grid->addWidget(loginLabel_, 3, 0);
  grid->addWidget(loginEdit_, 3, 1);
  grid->addWidget(passwordLabel_, 4, 0);
  grid->addWidget(passwordEdit_, 4, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  grid->addLayout(buttons, 5, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  setTabOrder(serverBox_, listButton_);
  setTabOrder(listButton_, windowsAuth_);
  setTabOrder(windowsAuth_, sqlAuth_);
  setTabOrder(sqlAuth_, loginEdit_);
  setTabOrder(loginEdit_, passwordEdit_);
  setTabOrder(passwordEdit_, okButton_);
  setTabOrder(okButton_, cancelButton_);

  // On showing: the stored settings.
  form_.onShow();
  serverBox_->setEditText(toQt(form_.serverName));
  (form_.windowsAuth() ? windowsAuth_ : sqlAuth_)->setChecked(true);
  showLoginFields(!form_.windowsAuth());

  connect(sqlAuth_, &QRadioButton::clicked, this, [this] {
    form_.loginName = fromQt(loginEdit_->text());
    form_.password = fromQt(passwordEdit_->text());
    form_.chooseSqlServerAuth();
    showLoginFields(true);
  });
  connect(windowsAuth_, &QRadioButton::clicked, this, [this] {
    form_.chooseWindowsAuth();
    showLoginFields(false);
  });
  connect(listButton_, &QPushButton::clicked, this, [this] { pickServer(); });
  connect(okButton_, &QPushButton::clicked, this, [this] { confirm(); });
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void DBConnectionDialog::showLoginFields(bool focus) {
  bool enabled = form_.loginFieldsEnabled();
  loginEdit_->setText(toQt(form_.loginName));
  passwordEdit_->setText(toQt(form_.password));
  for (QWidget* w : std::initializer_list<QWidget*>{loginLabel_, loginEdit_, passwordLabel_, passwordEdit_})
    w->setEnabled(enabled);
  // Disabled edits take the colour of a button face.
  for (QLineEdit* edit : {loginEdit_, passwordEdit_}) {
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, enabled ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
    edit->setPalette(p);
  }
  if (enabled && focus) loginEdit_->setFocus();
}

void DBConnectionDialog::pickServer() {
  ServerListDialog list(this, prompter_, discovery_);
  list.exec();
  form_.serverPicked(list.form().result());
  serverBox_->setEditText(toQt(form_.serverName));
}

void DBConnectionDialog::confirm() {
  form_.serverName = fromQt(serverBox_->currentText());
  if (!form_.windowsAuth()) {
    form_.loginName = fromQt(loginEdit_->text());
    form_.password = fromQt(passwordEdit_->text());
  }
  try {
    form_.confirm();
  } catch (const std::exception& e) {
    prompter_.message(this, errorMessage(e.what()), true);
    return;
  }
  accept();
}

}  // namespace quill::ui
