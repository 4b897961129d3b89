// The settings dialogs' views: controls and texts, enabling rules,
// trimming, refusals, and what they write; the server list fed by a
// loopback SQL Server Browser.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "core/ini_file.h"
#include "core/net_address.h"
#include "settings/config.h"
#include "remote/directory_stub.h"
#include "remote/remote_settings.h"
#include "tests/host/ssrp_responder.h"
#include "tests/ui/ui_fixture.h"
#include "ui/connect_params_dialog.h"
#include "ui/db_connection_dialog.h"
#include "ui/remote_connection_dialog.h"
#include "ui/server_list_dialog.h"

namespace quill {
namespace {

using testing::text;
using testing::waitUntil;

// Reads one key of the configuration section from the file on disk, returning "<missing>" when the
// key is absent so tests can tell a key never written from one written empty.
std::string config(const std::string& key) {
  return IniFile(configFilePath()).read(kConfigSection, key).value_or("<missing>");
}

// findChildren searches all descendants, so labels inside group boxes are collected as well.
std::vector<std::string> labelTexts(QWidget* w) {
  std::vector<std::string> texts;
  for (QLabel* l : w->findChildren<QLabel*>()) texts.push_back(text(l->text()));
  return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// A Browser on a loopback port that reports duplicates, a "(LOCAL)" entry
// and an instance; the discovery asks it only.
class DialogsTest : public testing::UiTest {
 protected:
  // The Browser reports DBHOST and dbhost for the same default instance, a "(local)" instance on
  // PC9 and the named instance SRV\SALES; ServerListFiltersWhatTheNetworkReports expects only
  // DBHOST and SRV\SALES to be listed from these.
  DialogsTest()
      : browser_({testing::svrResp(testing::instanceRecord("DBHOST", "MSSQLSERVER") +
                                   testing::instanceRecord("dbhost", "MSSQLSERVER") +
                                   testing::instanceRecord("PC9", "(local)") + testing::instanceRecord("SRV", "SALES"))}) {
    // With broadcast off, discovery asks the loopback Browser alone, and the 300 ms limit bounds
    // how long each listing waits for replies.
    discovery_.broadcast = false;
    discovery_.port = browser_.port();
    discovery_.timeLimit = std::chrono::milliseconds(300);
    writeConfigKey(kKeyDBEngine, "sqlserver");  // no embedded instance in the list
  }

  // Declared before discovery_ and started in the initialiser list, so its port already exists
  // when the constructor body copies it.
  testing::SsrpResponder browser_;
  DiscoveryOptions discovery_;
};

// The fifth field of the stored connection string selects Windows security; with it set the stored
// login "sa" is not shown and both login and password are disabled.
TEST_F(DialogsTest, DatabaseDialogOpensWithWindowsSecurity) {
  writeConnectionString({"srv1", "", "sa", "pw", "True"});
  ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
  EXPECT_EQ(text(d.windowTitle()), "数据库连接参数设置");
  auto labels = labelTexts(&d);
  for (const char* t : {"服务器名称(&S)", "连接使用", "用户名(&L)", "密  码(&P)"}) EXPECT_TRUE(has(labels, t)) << t;
  EXPECT_EQ(text(d.windowsAuth()->text()), "Windows 身份验证(&W)");
  EXPECT_EQ(text(d.sqlServerAuth()->text()), "SQL Server 身份验证(&Q)");
  EXPECT_EQ(text(d.listButton()->text()), "...");
  EXPECT_EQ(text(d.okButton()->text()), "确定");
  EXPECT_TRUE(d.okButton()->isDefault());
  EXPECT_EQ(text(d.cancelButton()->text()), "取消");
  EXPECT_TRUE(d.serverBox()->isEditable());
  // Opening the dialog queries nothing: the box starts with no entries, and the Browser is asked
  // only when the list button is pressed.
  EXPECT_EQ(d.serverBox()->count(), 0);
  EXPECT_EQ(text(d.serverBox()->currentText()), "srv1");
  EXPECT_TRUE(d.windowsAuth()->isChecked());
  EXPECT_FALSE(d.loginEdit()->isEnabled());
  EXPECT_FALSE(d.passwordEdit()->isEnabled());
  EXPECT_FALSE(d.loginLabel()->isEnabled());
  EXPECT_EQ(d.loginEdit()->text(), "");
  EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password);
}

// With the fifth field "False", SQL Server security is chosen and the stored login and password
// are filled in.
TEST_F(DialogsTest, DatabaseDialogWithSqlServerLoginTrimsAndStoresThePasswordAsASecret) {
  writeConnectionString({"srv1", "", "sa", "old", "False"});
  ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
  EXPECT_TRUE(d.sqlServerAuth()->isChecked());
  EXPECT_TRUE(d.loginEdit()->isEnabled());
  EXPECT_EQ(text(d.loginEdit()->text()), "sa");
  EXPECT_EQ(text(d.passwordEdit()->text()), "old");

  d.windowsAuth()->click();  // empties and disables
  EXPECT_EQ(d.loginEdit()->text(), "");
  EXPECT_FALSE(d.passwordEdit()->isEnabled());
  d.sqlServerAuth()->click();
  EXPECT_TRUE(d.loginEdit()->isEnabled());
  // Surrounding blanks are trimmed from the server, the login and the password alike, as the
  // stored values below show.
  d.serverBox()->setEditText(" db-host ");
  d.loginEdit()->setText("  operator  ");
  d.passwordEdit()->setText(" new pw ");
  d.okButton()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(config(kKeyDBServerName), "db-host");
  EXPECT_EQ(config(kKeyLoginName), "operator");
  EXPECT_EQ(config(kKeyWindowsSecurity), "False");
  EXPECT_EQ(config(kKeyDataBaseName), "");
  // The password is not written to the configuration key; it is read back through
  // readDatabasePassword instead.
  EXPECT_EQ(config(kKeyDBPassword), "");
  EXPECT_EQ(readDatabasePassword(), "new pw");
}

TEST_F(DialogsTest, DatabaseDialogCancelWritesNothingAndWindowsSecurityClearsTheLogin) {
  writeConnectionString({"srv1", "", "sa", "pw", "False"});
  {
    ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
    d.serverBox()->setEditText("other");
    d.cancelButton()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  EXPECT_EQ(config(kKeyDBServerName), "srv1");
  ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
  // Choosing Windows security before OK empties the stored login and password, although "sa" and
  // "pw" were stored.
  d.windowsAuth()->click();
  d.okButton()->click();
  EXPECT_EQ(config(kKeyWindowsSecurity), "True");
  EXPECT_EQ(config(kKeyLoginName), "");
  EXPECT_EQ(readDatabasePassword(), "");
}

TEST_F(DialogsTest, DatabaseDialogShowsAFailedWriteAndStaysOpen) {
  ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
  // Replacing the configuration file with a directory of the same name makes the write on OK fail.
  std::filesystem::remove(home_.path() + "/CONFIG.INI");
  std::filesystem::create_directories(home_.path() + "/CONFIG.INI");  // cannot be written
  d.okButton()->click();
  EXPECT_NE(d.result(), QDialog::Accepted);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  // The failure is reported through the prompter as one error message with this caption, and the
  // dialog is not accepted.
  EXPECT_EQ(prompter_.messages[0].caption, "Quill服装鞋业版服务器");
  EXPECT_EQ(prompter_.messages[0].icon, FormMessage::Icon::Error);
}

TEST_F(DialogsTest, ServerListFiltersWhatTheNetworkReports) {
  ui::ServerListDialog d(nullptr, prompter_, discovery_);
  EXPECT_EQ(text(d.windowTitle()), "选择服务器");
  EXPECT_TRUE(d.windowFlags() & Qt::Tool);
  auto labels = labelTexts(&d);
  EXPECT_TRUE(has(labels, "下列运行SQL Server的服务器当前在网络上处于活动状态。"));
  EXPECT_TRUE(has(labels, "活动服务器(&S):"));
  // The two case-variants of DBHOST become one entry and the "(local)" record is left out; a named
  // instance is shown as host\instance and the default instance as host alone.
  ASSERT_EQ(d.list()->count(), 2);
  EXPECT_EQ(text(d.list()->item(0)->text()), "DBHOST");
  EXPECT_EQ(text(d.list()->item(1)->text()), "SRV\\SALES");
  EXPECT_TRUE(d.okButton()->isEnabled());
  EXPECT_TRUE(d.okButton()->isDefault());

  // No selection: the message, the dialog stays.
  d.okButton()->click();
  EXPECT_NE(d.result(), QDialog::Accepted);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  // FormMessage holds text, caption and icon in that order, as the field checks in other tests
  // confirm.
  EXPECT_EQ(prompter_.messages[0], (FormMessage{"请选择一个活动的服务器！", "提示", FormMessage::Icon::Information}));
  d.list()->setCurrentRow(1);
  d.okButton()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // form().result() holds the text of the selected entry.
  EXPECT_EQ(d.form().result(), "SRV\\SALES");
}

TEST_F(DialogsTest, ServerListIncludesTheEmbeddedInstance) {
  writeConfigKey(kKeyDBEngine, "embedded");
  ui::ServerListDialog d(nullptr, prompter_, discovery_);
  // With the embedded engine chosen, the local host name is appended after the two discovered
  // servers.
  ASSERT_EQ(d.list()->count(), 3);
  EXPECT_EQ(text(d.list()->item(2)->text()), localHostName());
}

TEST_F(DialogsTest, ServerListWithNothingFoundCannotConfirm) {
  DiscoveryOptions nowhere = discovery_;
  // Broadcast is already off, so clearing the unicast targets leaves discovery nobody to ask, and
  // the OK button stays disabled.
  nowhere.unicastTargets.clear();
  ui::ServerListDialog d(nullptr, prompter_, nowhere);
  EXPECT_EQ(d.list()->count(), 0);
  EXPECT_FALSE(d.okButton()->isEnabled());
}

TEST_F(DialogsTest, ServerListButtonPicksOrEmpties) {
  ui::DBConnectionDialog d(nullptr, prompter_, discovery_);
  d.serverBox()->setEditText("typed");
  // The handler is registered before the click that opens the modal list, and it runs while that
  // list is open.
  testing::whenModalOpens<ui::ServerListDialog>([](ui::ServerListDialog* list) {
    list->list()->setCurrentRow(0);
    list->okButton()->click();
  });
  d.listButton()->click();
  EXPECT_EQ(text(d.serverBox()->currentText()), "DBHOST");
  // Cancelling the list empties the server box instead of restoring "typed".
  testing::whenModalOpens<ui::ServerListDialog>([](ui::ServerListDialog* list) { list->cancelButton()->click(); });
  d.listButton()->click();
  EXPECT_EQ(text(d.serverBox()->currentText()), "");
  // Each list-button press queries the Browser once, which gives two requests here.
  EXPECT_EQ(browser_.requests(), 2);
}

TEST_F(DialogsTest, TimeoutDialog) {
  ui::ConnectParamsDialog d(nullptr, prompter_);
  EXPECT_EQ(text(d.windowTitle()), "SQL Server连接参数");
  auto labels = labelTexts(&d);
  EXPECT_TRUE(has(labels, "查询超时设定（秒，0=无限制）(&Q)"));
  EXPECT_TRUE(has(labels, "注意：设置后重启Quill服务器有效。"));
  EXPECT_EQ(text(d.findChild<QGroupBox*>()->title()), "连接参数设置");
  EXPECT_EQ(text(d.okButton()->text()), "确定(&O)");
  EXPECT_EQ(text(d.cancelButton()->text()), "取消(&C)");
  // 30 is the value shown when no timeout is stored; the range 0 to 2000 matches the label's rule
  // that 0 means no limit.
  EXPECT_EQ(d.timeoutEdit()->value(), 30);  // nothing stored
  EXPECT_EQ(d.timeoutEdit()->minimum(), 0);
  EXPECT_EQ(d.timeoutEdit()->maximum(), 2000);

  // Typing: digits only, backspace discarded too.
  QLineEdit* edit = d.timeoutEdit()->findChild<QLineEdit*>();
  edit->selectAll();
  // Non-digits are refused as typed, so "1a2-0 " leaves "120", and the backspace that follows is
  // discarded too.
  QTest::keyClicks(edit, "1a2-0 ");
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(text(edit->text()), "120");
  // Cancel writes nothing, so the key stays absent.
  d.cancelButton()->click();
  EXPECT_EQ(config(kKeyCommandTimeout), "<missing>");

  // A later dialog reads back the value that OK stored.
  ui::ConnectParamsDialog again(nullptr, prompter_);
  again.timeoutEdit()->setValue(120);
  again.okButton()->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(config(kKeyCommandTimeout), "120");
  ui::ConnectParamsDialog third(nullptr, prompter_);
  EXPECT_EQ(third.timeoutEdit()->value(), 120);
}

class RemoteDialogTest : public testing::UiTest {
 protected:
  // Built on demand so each test can write configuration keys or set the stub's reply before the
  // dialog reads them; a registration waits at most 2000 ms for the stub.
  ui::RemoteConnectionDialog* open() {
    remote::DirectoryOptions o;
    o.port = stub_.port();
    o.timeLimit = std::chrono::milliseconds(2000);
    dialog_ = std::make_unique<ui::RemoteConnectionDialog>(nullptr, prompter_, loop_, o);
    return dialog_.get();
  }
  // Clicking the Internet box toggles it, which enables or disables the address box holding these
  // fields.
  void fill(const char* address, const char* alias, const char* password) {
    dialog_->internetBox()->click();
    dialog_->addressEdit()->setText(QString::fromUtf8(address));
    dialog_->serNameEdit()->setText(QString::fromUtf8(alias));
    dialog_->passwordEdit()->setText(QString::fromUtf8(password));
  }
  ~RemoteDialogTest() override { dialog_.reset(); }

  remote::DirectoryStub stub_;
  std::unique_ptr<ui::RemoteConnectionDialog> dialog_;
};

// The stored flag is shown checked and the stored address filled in, while the Internet box starts
// unchecked.
TEST_F(RemoteDialogTest, ControlsAndEnabling) {
  writeConfigKey(kKeyAutoConnect, "1");
  writeConfigKey(kKeyAddress, "dir.example.test");
  ui::RemoteConnectionDialog* d = open();
  EXPECT_EQ(text(d->windowTitle()), "远程连接参数设置");
  EXPECT_EQ(text(d->internetBox()->text()), "使用Internet远程服务器注册");
  EXPECT_EQ(text(d->autoConnect()->text()), "服务器启动时自动连接");
  EXPECT_EQ(text(d->registerButton()->text()), "注册(&R)");
  auto labels = labelTexts(d);
  for (const char* t : {"远程中间服务器名或IP地址", "公司服务器别名", "远程注册密码"}) EXPECT_TRUE(has(labels, t)) << t;
  EXPECT_EQ(d->passwordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(text(d->addressEdit()->text()), "dir.example.test");
  EXPECT_TRUE(d->autoConnect()->isChecked());
  EXPECT_FALSE(d->internetBox()->isChecked());
  EXPECT_FALSE(d->addressBox()->isEnabled());
  d->internetBox()->click();
  EXPECT_TRUE(d->addressBox()->isEnabled());
  d->internetBox()->click();
  EXPECT_FALSE(d->addressBox()->isEnabled());

  // The auto-connect box writes its key on every click without OK, "0" when unchecked and "1" when
  // checked.
  d->autoConnect()->click();
  EXPECT_EQ(config(kKeyAutoConnect), "0");
  d->autoConnect()->click();
  EXPECT_EQ(config(kKeyAutoConnect), "1");
}

TEST_F(RemoteDialogTest, RefusedClickSavesNothing) {
  open();
  // An 11-letter alias is refused for its length, and an empty address is refused next; neither
  // refusal sends a request or saves anything.
  fill("127.0.0.1", "abcdefghijk", "pw");
  dialog_->registerButton()->click();
  fill("", "abcdefghijkl", "pw");
  dialog_->registerButton()->click();
  ASSERT_EQ(prompter_.messages.size(), 2u);
  EXPECT_EQ(prompter_.messages[0].text, "服务器别名长度太短！");
  EXPECT_EQ(prompter_.messages[1].text, "没有录入注册信息！");
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(config(kKeySerName), "<missing>");
  EXPECT_EQ(remote::readRegistrationPassword(), "");
}

TEST_F(RemoteDialogTest, RegistersShowsTheResultAndSaves) {
  // The stub's reply "{@REPEAT}" is shown as the duplicate-alias information message.
  stub_.setReply("{@REPEAT}");
  open();
  // Eight characters, and 16 bytes in UTF-8, yet accepted where 11 ASCII letters were refused.
  fill("127.0.0.1", "公司别名abcd", "reg pw");
  dialog_->registerButton()->click();
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0], (FormMessage{"服务器别名重复", "提示", FormMessage::Icon::Information}));
  // The dialog is enabled again after the exchange, the address and alias are in the
  // configuration, and the password is kept apart from it.
  EXPECT_TRUE(dialog_->isEnabled());
  EXPECT_EQ(config(kKeyAddress), "127.0.0.1");
  EXPECT_EQ(config(kKeySerName), "公司别名abcd");
  EXPECT_EQ(config(kKeyPassword), "<missing>");
  EXPECT_EQ(remote::readRegistrationPassword(), "reg pw");
  // The request carries the password between the {#P} and {##P} markers.
  EXPECT_NE(stub_.requests().at(0).find("{#P}reg pw{##P}"), std::string::npos);
}

TEST_F(RemoteDialogTest, NoReplyIsTheFailureMessageAndStillSaves) {
  // A silent stub never answers, so the registration runs until the 2000 ms limit set in open.
  stub_.setSilent(true);
  open();
  fill("127.0.0.1", "companyalias1", "pw");
  // The main loop keeps turning while the dialog waits.
  bool ranMeanwhile = false;
  // Another thread posts a task to the main loop; it can only run if the loop keeps turning while
  // the dialog waits.
  std::thread other([&] { loop_.send([&] { ranMeanwhile = true; }); });
  dialog_->registerButton()->click();
  other.join();
  EXPECT_TRUE(ranMeanwhile);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0], (FormMessage{"注册失败，请先连接Quill公司服务器！", "提示", FormMessage::Icon::Error}));
  // The alias is saved even though registration failed.
  EXPECT_EQ(config(kKeySerName), "companyalias1");
}

}  // namespace
}  // namespace quill
