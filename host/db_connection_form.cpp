#include "host/db_connection_form.h"

#include "core/ini_file.h"
#include "settings/config.h"

namespace quill {

void TfrmDBConnection::onShow() {
  TConnectionString cs = readConnectionString();
  serverName = cs.serverName;
  if (usesWindowsSecurity(cs.windowsSecurity)) {
    chooseWindowsAuth();
  } else {
    windowsAuth_ = false;
    loginName = cs.loginName;
    password = cs.password;
  }
}

void TfrmDBConnection::chooseWindowsAuth() {
  windowsAuth_ = true;
  loginName.clear();
  password.clear();
}

void TfrmDBConnection::confirm() const {
  TConnectionString cs;
  cs.serverName = trimBlanks(serverName);
  if (windowsAuth_) {
    cs.windowsSecurity = "True";
  } else {
    cs.windowsSecurity = "False";
    cs.loginName = trimBlanks(loginName);
    cs.password = trimBlanks(password);
  }
  writeConnectionString(cs);
}

}  // namespace quill
