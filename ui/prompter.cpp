/*
 * Builds the Qt message boxes for form messages and for the close question; each box deletes
 * itself when closed. MessageBoxPrompter shows them either modally through exec() or as a
 * free-standing box.
 */
#include "ui/prompter.h"

#include "host/main_window.h"
#include "ui/qt_text.h"

namespace quill::ui {
namespace {

QMessageBox::Icon iconOf(FormMessage::Icon icon) {
  switch (icon) {
    case FormMessage::Icon::Information: return QMessageBox::Information;
    case FormMessage::Icon::Warning: return QMessageBox::Warning;
    case FormMessage::Icon::Error: return QMessageBox::Critical;
    case FormMessage::Icon::Question: return QMessageBox::Question;
  }
  // Reached only for a value outside the four enumerators.
  return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox* makeMessageBox(QWidget* parent, const FormMessage& message) {
  auto* box = new QMessageBox(iconOf(message.icon), toQt(message.caption), toQt(message.text), QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QMessageBox* makeCloseQuestion(QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Question, toQt(kCloseQuestionCaption), toQt(kCloseQuestion),
                              QMessageBox::Yes | QMessageBox::No, parent);
  // No is both the default and the escape button, so Enter or Escape keeps the server running.
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

FormMessage errorMessage(const std::string& text) { return {text, kMainTitle, FormMessage::Icon::Error}; }

bool MessageBoxPrompter::confirmClose(QWidget* parent) {
  return makeCloseQuestion(parent)->exec() == QMessageBox::Yes;
}

void MessageBoxPrompter::message(QWidget* parent, const FormMessage& message, bool modal) {
  QMessageBox* box = makeMessageBox(parent, message);
  if (modal) {
    box->exec();
  } else {
    // Left non-modal, the box outlives this call and frees itself through WA_DeleteOnClose when
    // closed.
    box->setModal(false);
    box->show();
  }
}

}  // namespace quill::ui
