/*
 * Fills the server list before the dialog appears. findServersKeepingLoop() runs the search on a
 * worker thread and turns a nested event loop until the worker finishes. The constructor then
 * hands the names to TfrmServerList and copies them into the list widget. OK asks the form to
 * check the chosen row.
 */
#include "ui/server_list_dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <thread>

#include "host/db_connection_form.h"
#include "ui/qt_text.h"

namespace quill::ui {

std::vector<std::string> findServersKeepingLoop(const DiscoveryOptions& discovery) {
  // Shared ownership lets the worker write its results and done flag into storage that this
  // function reads after join().
  auto names = std::make_shared<std::vector<std::string>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([names, done, discovery] {
    try {
      *names = availableServers(discovery);
    } catch (...) {
    }
    done->store(true);
  });
  // The search ends by its own time limit; until then the loop turns.
  QEventLoop wait;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    if (done->load()) wait.quit();
  });
  poll.start(20);
  // Checked before exec() so that a search that has already ended does not wait for a timer tick;
  // otherwise the 20 ms poll ends the wait.
  if (!done->load()) wait.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return *names;
}

ServerListDialog::ServerListDialog(QWidget* parent, Prompter& prompter, const DiscoveryOptions& discovery)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), prompter_(prompter) {
  setWindowTitle(toQt(kServerListCaption));
  auto* explanation = new QLabel(toQt(kServerListExplanation), this);
  explanation->setWordWrap(true);
  auto* label = new QLabel(toQt(kServerListLabel), this);
  list_ = new QListWidget(this);
  label->setBuddy(list_);
  okButton_ = new QPushButton(toQt(kOkText), this);
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton(toQt(kCancelText), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(label);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  layout->addLayout(buttons);
  resize(300, 260);

  QApplication::setOverrideCursor(Qt::WaitCursor);
  form_.fill(findServersKeepingLoop(discovery));
  for (const std::string& name : form_.names()) list_->addItem(toQt(name));
  okButton_->setEnabled(form_.okEnabled());
  QApplication::restoreOverrideCursor();

  // Centred on the main window.
  if (parent) move(parent->window()->geometry().center() - rect().center());
  connect(okButton_, &QPushButton::clicked, this, [this] { confirm(); });
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void ServerListDialog::confirm() {
  bool selected = list_->currentItem() && list_->currentItem()->isSelected();
  // Row -1 stands for no selected item; a returned message is a refusal and keeps the dialog open.
  if (auto message = form_.confirm(selected ? list_->currentRow() : -1)) {
    prompter_.message(this, *message, true);
    return;
  }
  accept();
}

}  // namespace quill::ui
