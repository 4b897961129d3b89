#pragma once
// The Qt view of TfrmServerList (host/server_list_form.h): the SQL Servers
// active on the network. The search runs on a thread of its own while this
// thread keeps serving the main loop (server objects wait on it), under the
// hourglass cursor, before the dialog shows. Main thread only.

#include <QDialog>

#include "host/server_discovery.h"
#include "host/server_list_form.h"
#include "ui/prompter.h"

class QListWidget;
class QPushButton;

namespace quill::ui {

class ServerListDialog : public QDialog {
 public:
  ServerListDialog(QWidget* parent, Prompter& prompter, const DiscoveryOptions& discovery);

  const TfrmServerList& form() const { return form_; }
  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 private:
  void confirm();

  Prompter& prompter_;
  TfrmServerList form_;
  QListWidget* list_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

// availableServers() on a thread of its own; the caller's event loop runs
// meanwhile.
std::vector<std::string> findServersKeepingLoop(const DiscoveryOptions& discovery);

}  // namespace quill::ui
