#pragma once
// The message boxes of the views, behind one interface so that tests answer
// them without a person: the close question and the forms' messages.

#include <QMessageBox>

#include "core/form_message.h"

namespace quill::ui {

// A box for a form's message: its text, caption, icon and an OK button.
QMessageBox* makeMessageBox(QWidget* parent, const FormMessage& message);
// The close question: caption "警告", question icon, Yes and No, No the default.
QMessageBox* makeCloseQuestion(QWidget* parent);
// An error raised by a dialog, as the application's default error box shows it.
FormMessage errorMessage(const std::string& text);

class Prompter {
 public:
  virtual ~Prompter() = default;
  // True when the operator answers Yes.
  virtual bool confirmClose(QWidget* parent) = 0;
  // Modal: returns when the box is closed. Otherwise returns at once.
  virtual void message(QWidget* parent, const FormMessage& message, bool modal) = 0;
};

class MessageBoxPrompter : public Prompter {
 public:
  bool confirmClose(QWidget* parent) override;
  void message(QWidget* parent, const FormMessage& message, bool modal) override;
};

}  // namespace quill::ui
