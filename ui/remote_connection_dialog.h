#pragma once
// The Qt view of TfrmRemoteConnection (remote/remote_connection.h): the
// directory server, alias and registration password, and the register
// button. The registration runs through DirectoryExchange while this
// thread keeps serving the main loop; the dialog takes no input meanwhile,
// as under the modal wait of the exchange. Main thread only.

#include <QDialog>

#include "core/main_loop.h"
#include "remote/directory_exchange.h"
#include "remote/remote_connection.h"
#include "ui/prompter.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace quill::ui {

class RemoteConnectionDialog : public QDialog {
 public:
  // The exchange uses the DirectoryPort setting and the usual time limit
  // unless options are given.
  RemoteConnectionDialog(QWidget* parent, Prompter& prompter, MainLoop& loop,
                         std::optional<remote::DirectoryOptions> options = std::nullopt);

  const remote::TfrmRemoteConnection& form() const { return form_; }
  QCheckBox* internetBox() const { return internetBox_; }
  QGroupBox* addressBox() const { return addressBox_; }
  QLineEdit* addressEdit() const { return addressEdit_; }
  QLineEdit* serNameEdit() const { return serNameEdit_; }
  QLineEdit* passwordEdit() const { return passwordEdit_; }
  QCheckBox* autoConnect() const { return chkAuto_; }
  QPushButton* registerButton() const { return registerButton_; }

  // Not while a registration waits.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void registerClicked();

  Prompter& prompter_;
  remote::TfrmRemoteConnection form_;
  remote::DirectoryExchange exchange_;
  bool waiting_ = false;
  QCheckBox* internetBox_;
  QGroupBox* addressBox_;
  QLineEdit* addressEdit_;
  QLineEdit* serNameEdit_;
  QLineEdit* passwordEdit_;
  QCheckBox* chkAuto_;
  QPushButton* registerButton_;
};

}  // namespace quill::ui
