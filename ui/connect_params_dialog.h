#pragma once
// The Qt view of TfrmConnectParams (host/connect_params_form.h): the query
// time-out. The number edit takes digits only. Main thread only.

#include <QDialog>

#include "host/connect_params_form.h"
#include "ui/prompter.h"

class QPushButton;
class QSpinBox;

namespace quill::ui {

class ConnectParamsDialog : public QDialog {
 public:
  ConnectParamsDialog(QWidget* parent, Prompter& prompter);

  QSpinBox* timeoutEdit() const { return spin_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void confirm();

  Prompter& prompter_;
  TfrmConnectParams form_;
  QSpinBox* spin_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace quill::ui
