#include "ui/connect_params_dialog.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace quill::ui {

ConnectParamsDialog::ConnectParamsDialog(QWidget* parent, Prompter& prompter)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      prompter_(prompter) {
  setWindowTitle(toQt(kConnectParamsCaption));
  auto* group = new QGroupBox(toQt(kConnectParamsGroup), this);
  auto* label = new QLabel(toQt(kTimeoutLabel), group);
  spin_ = new QSpinBox(group);
  spin_->setRange(kTimeoutMin, kTimeoutMax);
  label->setBuddy(spin_);
  auto* note = new QLabel(toQt(kTimeoutNote), group);
  note->setObjectName("note");
  note->setStyleSheet("color: navy");
  auto* groupLayout = new QVBoxLayout(group);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(spin_);
  groupLayout->addLayout(row);
  groupLayout->addWidget(note);
  okButton_ = new QPushButton(toQt(kConnectParamsOk), this);
  cancelButton_ = new QPushButton(toQt(kConnectParamsCancel), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  spin_->findChild<QLineEdit*>()->installEventFilter(this);
  form_.onShow();
  spin_->setValue(form_.position());

  connect(okButton_, &QPushButton::clicked, this, [this] { confirm(); });
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  // Centred on the desktop.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

bool ConnectParamsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Typed characters other than digits are discarded, backspace included.
    if (key->key() == Qt::Key_Backspace) return true;
    QString text = key->text();
    if (text.size() == 1 && text[0].isPrint() && !TfrmConnectParams::acceptsTyped(text[0].toLatin1())) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ConnectParamsDialog::confirm() {
  spin_->interpretText();
  form_.setPosition(spin_->value());
  try {
    form_.confirm();
  } catch (const std::exception& e) {
    prompter_.message(this, errorMessage(e.what()), true);
    return;
  }
  accept();
}

}  // namespace quill::ui
