/*
 * Mirrors TfrmRemoteConnection in a fixed-size dialog. The form's fields fill the widgets once at
 * construction, and clicks are passed back to the form. A registration copies the edits into the
 * form and lets the form either refuse or name a target. It then starts the DirectoryExchange and
 * waits in a nested event loop that ignores user input, until the exchange reports a result that
 * the form turns into the final message.
 */
#include "ui/remote_connection_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "remote/remote_settings.h"
#include "ui/qt_text.h"

namespace quill::ui {

RemoteConnectionDialog::RemoteConnectionDialog(QWidget* parent, Prompter& prompter, MainLoop& loop,
                                               std::optional<remote::DirectoryOptions> options)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      prompter_(prompter),
      exchange_(loop) {
  if (!options) {
    // Default options take only the port from the DirectoryPort setting; every other field keeps
    // its default value.
    options.emplace();
    options->port = remote::directoryPort();
  }
  exchange_.setOptions(*options);
  setWindowTitle(toQt(remote::kRemoteConnectionCaption));
  internetBox_ = new QCheckBox(toQt(remote::kInternetBoxText), this);
  addressBox_ = new QGroupBox(this);
  addressEdit_ = new QLineEdit(addressBox_);
  serNameEdit_ = new QLineEdit(addressBox_);
  passwordEdit_ = new QLineEdit(addressBox_);
  passwordEdit_->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout(addressBox_);
  form->addRow(toQt(remote::kAddressLabel), addressEdit_);
  form->addRow(toQt(remote::kSerNameLabel), serNameEdit_);
  form->addRow(toQt(remote::kPasswordLabel), passwordEdit_);
  chkAuto_ = new QCheckBox(toQt(remote::kAutoConnectText), this);
  registerButton_ = new QPushButton(toQt(remote::kRegisterButtonText), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(internetBox_);
  layout->addWidget(addressBox_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(chkAuto_);
  bottom->addStretch(1);
  bottom->addWidget(registerButton_);
  layout->addLayout(bottom);
  // SetFixedSize makes the dialog exactly its layout's size hint.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  addressEdit_->setMinimumWidth(200);

  // On show.
  form_.onShow();
  addressEdit_->setText(toQt(form_.addressEdit));
  serNameEdit_->setText(toQt(form_.serNameEdit));
  passwordEdit_->setText(toQt(form_.passwordEdit));
  chkAuto_->setChecked(form_.chkAuto());
  internetBox_->setChecked(form_.internetBox());
  addressBox_->setEnabled(form_.addressBoxEnabled());

  connect(internetBox_, &QCheckBox::clicked, this, [this](bool checked) {
    form_.internetBoxClicked(checked);
    // The group box follows the form's rule, not the check box state directly.
    addressBox_->setEnabled(form_.addressBoxEnabled());
  });
  connect(chkAuto_, &QCheckBox::clicked, this, [this](bool checked) {
    try {
      form_.chkAutoClicked(checked);
    } catch (const std::exception& e) {
      // A failure from the form is shown as an error box, and the check box keeps its new state.
      prompter_.message(this, errorMessage(e.what()), true);
    }
  });
  connect(registerButton_, &QPushButton::clicked, this, [this] { registerClicked(); });
}

void RemoteConnectionDialog::registerClicked() {
  form_.addressEdit = fromQt(addressEdit_->text());
  form_.serNameEdit = fromQt(serNameEdit_->text());
  form_.passwordEdit = fromQt(passwordEdit_->text());
  auto outcome = form_.registerClicked();
  if (auto* refusal = std::get_if<FormMessage>(&outcome)) {
    prompter_.message(this, *refusal, true);
    return;
  }
  // The wait: the loop turns (server objects, timers), the dialog takes no input.
  std::string result;
  QEventLoop wait;
  waiting_ = true;
  // waiting_ blocks the close box and Escape, while the disabled dialog ignores clicks.
  setEnabled(false);
  if (exchange_.start(std::get<remote::DirectoryTarget>(outcome), [&](const std::string& r) {
        result = r;
        wait.quit();
      })) {
    // When start() fails, the wait is skipped and registrationDone() gets an empty result.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  setEnabled(true);
  waiting_ = false;
  FormMessage message;
  try {
    // Any exception from the form still ends in a modal error box, after the dialog has been
    // re-enabled.
    message = form_.registrationDone(result);
  } catch (const std::exception& e) {
    message = errorMessage(e.what());
  }
  prompter_.message(this, message, true);
}

void RemoteConnectionDialog::closeEvent(QCloseEvent* event) {
  if (waiting_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void RemoteConnectionDialog::reject() {
  // Escape comes here; while a registration waits, it is dropped.
  if (!waiting_) QDialog::reject();
}

}  // namespace quill::ui
