#pragma once
// The Qt view of TfrmDBConnection (host/db_connection_form.h): the SQL
// Server and the login. Saving happens inside, on "确定"; a failed write is
// shown and the dialog stays open. Main thread only.

#include <QDialog>

#include "host/db_connection_form.h"
#include "host/server_discovery.h"
#include "ui/prompter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quill::ui {

class DBConnectionDialog : public QDialog {
 public:
  DBConnectionDialog(QWidget* parent, Prompter& prompter, DiscoveryOptions discovery);

  const TfrmDBConnection& form() const { return form_; }
  QComboBox* serverBox() const { return serverBox_; }
  QPushButton* listButton() const { return listButton_; }
  QRadioButton* windowsAuth() const { return windowsAuth_; }
  QRadioButton* sqlServerAuth() const { return sqlAuth_; }
  QLineEdit* loginEdit() const { return loginEdit_; }
  QLineEdit* passwordEdit() const { return passwordEdit_; }
  QLabel* loginLabel() const { return loginLabel_; }
  QLabel* passwordLabel() const { return passwordLabel_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 private:
  void showLoginFields(bool focus);
  void pickServer();
  void confirm();

  Prompter& prompter_;
  DiscoveryOptions discovery_;
  TfrmDBConnection form_;
  QComboBox* serverBox_;
  QPushButton* listButton_;
  QRadioButton* windowsAuth_;
  QRadioButton* sqlAuth_;
  QLabel* loginLabel_;
  QLineEdit* loginEdit_;
  QLabel* passwordLabel_;
  QLineEdit* passwordEdit_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace quill::ui
