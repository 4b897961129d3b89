// The main window's view: its texts and layout, the counts following the
// server objects' notices, the tray and menu commands, hiding, and the close
// question with and without clients.

#include "ui/main_window_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QWindow>

#include <thread>

#include "ui/connect_params_dialog.h"
#include "ui/db_connection_dialog.h"
#include "ui/remote_connection_dialog.h"
#include "tests/ui/ui_fixture.h"

namespace quill {
namespace {

using testing::text;
using testing::waitUntil;

// The version and address are set before the view is built, so TextsAndLayout sees them from the
// start without any notice.
class MainWindowViewTest : public testing::UiTest {
 protected:
  MainWindowViewTest() {
    model_.setVersionText("Build 5.4.1.666");
    model_.setLocalAddress("10.0.0.5");
    view_ = std::make_unique<ui::MainWindowView>(model_, loop_, prompter_);
    // Discovery options are set before any command runs: no broadcast, no unicast targets and a
    // zero time limit, so a search started from a dialog has nothing to send and no time to wait.
    DiscoveryOptions none;
    none.broadcast = false;
    none.unicastTargets.clear();
    none.timeLimit = std::chrono::milliseconds(0);
    view_->setDiscoveryOptions(none);
  }
  // The view is destroyed here, while model_ and the base's loop_ and pump_ still exist.
  ~MainWindowViewTest() override { view_.reset(); }

  // A missing label is recorded as a failure naming it, but the test goes on with the null pointer
  // returned.
  QLabel* label(const char* name) {
    auto* l = view_->findChild<QLabel*>(name);
    EXPECT_NE(l, nullptr) << name;
    return l;
  }
  std::string labelText(const char* name) { return text(label(name)->text()); }
  // Separators become "-", so a whole menu's layout compares with one vector.
  std::vector<std::string> menuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : text(a->text()));
    return texts;
  }
  // Returns the first action whose caption matches; when there is none, a failure is recorded and
  // nullptr is returned.
  QAction* action(QMenu* menu, const char* caption) {
    for (QAction* a : menu->actions())
      if (text(a->text()) == caption) return a;
    ADD_FAILURE() << "no action " << caption;
    return nullptr;
  }
  // A cell whose item was never created reads as an empty string, so an empty cell and an empty
  // row compare alike.
  std::string cell(int row, int column) {
    QTableWidgetItem* item = view_->grid()->item(row, column);
    return item ? text(item->text()) : std::string();
  }

  TfrmMain model_;
  std::unique_ptr<ui::MainWindowView> view_;
};

TEST_F(MainWindowViewTest, TextsAndLayout) {
  EXPECT_EQ(text(view_->windowTitle()), "Quill服装鞋业版服务器");
  EXPECT_EQ(view_->width(), 360);
  // The title twice: the black copy one pixel right of the blue one.
  EXPECT_EQ(labelText("lblTitle"), "Quill服装鞋业版服务器");
  EXPECT_EQ(labelText("lblTitleShadow"), "Quill服装鞋业版服务器");
  // The shadow label's x is exactly one more than the title's.
  EXPECT_EQ(label("lblTitleShadow")->x(), label("lblTitle")->x() + 1);
  EXPECT_TRUE(label("lblTitle")->font().bold() && label("lblTitle")->font().italic());
  EXPECT_EQ(label("lblTitle")->font().pixelSize(), 21);
  EXPECT_EQ(labelText("lblVersionCaption"), "版本信息:");
  EXPECT_EQ(labelText("lblVersion"), "Build 5.4.1.666");
  EXPECT_EQ(labelText("lblUserCountCaption"), "当前用户数：");
  EXPECT_EQ(labelText("lblUserCount"), "0");
  EXPECT_EQ(labelText("lblConnCountCaption"), "当前连接数：");
  EXPECT_TRUE(label("lblConnCountCaption")->isHidden());
  EXPECT_TRUE(label("lblConnCount")->isHidden());
  EXPECT_EQ(labelText("lblRemoteConn"), "远程连接状态：");
  EXPECT_TRUE(label("lblRemoteConn")->isHidden());
  EXPECT_TRUE(label("lblRemoteState")->isHidden());
  EXPECT_EQ(labelText("lblListCaption"), "当前连接列表");
  EXPECT_EQ(labelText("lblLocalIPCaption"), "本机IP地址:");
  EXPECT_EQ(labelText("lblLocalIP"), "10.0.0.5");
  EXPECT_EQ(label("lblLocalIP")->font().pixelSize(), 14);

  QTableWidget* grid = view_->grid();
  // Hence 99 data rows, counting from 0 to 98.
  EXPECT_EQ(grid->rowCount() + 1, 100);  // and the header row
  EXPECT_EQ(text(grid->horizontalHeaderItem(0)->text()), "机器名");
  EXPECT_EQ(text(grid->horizontalHeaderItem(1)->text()), "IP地址");
  EXPECT_EQ(text(grid->horizontalHeaderItem(2)->text()), "登录时间");
  EXPECT_EQ(grid->columnWidth(0), 76);
  EXPECT_EQ(grid->columnWidth(1), 138);
  EXPECT_EQ(grid->columnWidth(2), 128);
  EXPECT_TRUE(grid->isColumnHidden(3));
  // Row 1 rather than row 0, so the height applies to rows beyond the first.
  EXPECT_EQ(grid->rowHeight(1), 17);
  EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  EXPECT_EQ(text(view_->trayIcon()->toolTip()), "Build 5.4.1.666");
}

// Set after the view exists, so this also shows that the tooltip follows later version changes; 70
// characters are cut to 63.
TEST_F(MainWindowViewTest, TrayTooltipShowsAtMost63Characters) {
  model_.setVersionText(std::string(70, 'x'));
  EXPECT_EQ(view_->trayIcon()->toolTip().size(), 63);
}

TEST_F(MainWindowViewTest, CountsAndGridFollowTheServerObjectsNotices) {
  // mainWindowExists is checked before any send, since every send goes through the window.
  MainWindowNotices notices(loop_, &model_);
  ASSERT_TRUE(notices.mainWindowExists());
  // fn runs on a thread of its own while this thread keeps Qt turning; joining at once would leave
  // the sends waiting for a loop that is not running.
  auto fromServerThread = [&](std::function<void()> fn) {
    bool done = false;
    std::thread t([&] {
      fn();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));  // each send waits for the window
    t.join();
  };
  fromServerThread([&] {
    notices.machineConnected({"PC-1", "10.0.0.11", ""});
    notices.machineConnected({"PC-2", "10.0.0.12", ""});
    // The user count comes from setCurrentUserCount, while the connection count comes from the two
    // machineConnected rows.
    notices.setCurrentUserCount(2);
  });
  EXPECT_EQ(labelText("lblUserCount"), "2");
  EXPECT_EQ(labelText("lblConnCount"), "2");
  EXPECT_EQ(cell(0, 0), "PC-1");
  EXPECT_EQ(cell(0, 1), "10.0.0.11");
  EXPECT_EQ(cell(1, 0), "PC-2");
  EXPECT_EQ(cell(0, 2).size(), 19u);  // "yyyy-mm-dd hh:nn:ss"

  fromServerThread([&] {
    // The third field differs from the empty one given on connect, yet the PC-1 row is still
    // removed.
    notices.machineDisconnected({"PC-1", "10.0.0.11", "{G}"});
    notices.lowerCurrentUserCount();
  });
  EXPECT_EQ(labelText("lblUserCount"), "1");
  EXPECT_EQ(cell(0, 0), "PC-2");  // the row moved up
  EXPECT_EQ(cell(1, 0), "");
  // 98 data rows now, one fewer than before: removing a machine shrinks the grid, it does not just
  // clear a row.
  EXPECT_EQ(view_->grid()->rowCount() + 1, 99);
}

TEST_F(MainWindowViewTest, RemoteStateLabels) {
  // The first argument shows or hides the remote labels and the second picks the text; (false,
  // true) below hides the state label even with a good result.
  model_.setRemoteState(true, false);
  EXPECT_FALSE(label("lblRemoteConn")->isHidden());
  EXPECT_EQ(labelText("lblRemoteState"), "失败");
  model_.setRemoteState(true, true);
  EXPECT_EQ(labelText("lblRemoteState"), "成功");
  model_.setRemoteState(false, true);
  EXPECT_TRUE(label("lblRemoteState")->isHidden());
}

TEST_F(MainWindowViewTest, Menus) {
  // The first menu bar entry is the settings menu, with its accelerator.
  EXPECT_EQ(text(view_->menuBar()->actions().at(0)->text()), "设置(&S)");
  EXPECT_EQ(menuTexts(view_->settingsMenu()),
            (std::vector<std::string>{"设置数据库连接参数...", "设置远程连接参数...", "SQL Server连接超时设置(&O)...", "-",
                                      "缩为图标", "-", "退出系统", "-", "关于Quill服装鞋业版服务器(&A)"}));
  // The timeout entry's Ctrl+O shortcut matches the &O in its caption.
  EXPECT_EQ(action(view_->settingsMenu(), "SQL Server连接超时设置(&O)...")->shortcut(),
            QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(menuTexts(view_->trayMenu()),
            (std::vector<std::string>{"恢复显示", "缩为图标", "-", "设置数据库连接参数...", "设置远程连接参数...", "-",
                                      "退出系统"}));
  // The tray's context menu is the same QMenu object as trayMenu, not a copy.
  EXPECT_EQ(view_->trayIcon()->contextMenu(), view_->trayMenu());
}

TEST_F(MainWindowViewTest, WithoutATrayTheWindowStartsShown) {
  // This depends on the offscreen platform: with no tray, startHidden shows the window, since a
  // hidden window could not be brought back.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
  EXPECT_FALSE(view_->isVisible());
  view_->startHidden();
  EXPECT_TRUE(view_->isVisible());
}

TEST_F(MainWindowViewTest, TrayDoubleClickTogglesAndItsMenuOffersRestoreOrHide) {
  auto restore = [&] { return action(view_->trayMenu(), "恢复显示"); };
  auto hide = [&] { return action(view_->trayMenu(), "缩为图标"); };
  // While the window is hidden, only the restore entry is shown.
  view_->prepareTrayMenu();
  EXPECT_TRUE(restore()->isVisible());
  EXPECT_FALSE(hide()->isVisible());
  emit view_->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(view_->isVisible());
  // Emitting aboutToShow runs the same preparation; with the window now visible, only the hide
  // entry is shown.
  emit view_->trayMenu()->aboutToShow();
  EXPECT_FALSE(restore()->isVisible());
  EXPECT_TRUE(hide()->isVisible());
  emit view_->trayIcon()->activated(QSystemTrayIcon::Trigger);  // a single click does nothing
  EXPECT_TRUE(view_->isVisible());
  emit view_->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(view_->isVisible());
  // restore() looks the action up again each time, so each call finds the current entry.
  restore()->trigger();
  EXPECT_TRUE(view_->isVisible());
  hide()->trigger();
  EXPECT_FALSE(view_->isVisible());
}

TEST_F(MainWindowViewTest, CloseBoxAndMinimiseHide) {
  view_->restoreWindow();
  // The native window handle only exists once the window is shown, and the close below goes
  // through it.
  ASSERT_TRUE(waitUntil([&] { return view_->windowHandle() && view_->isVisible(); }));
  view_->windowHandle()->close();  // as the window system's close box does
  EXPECT_FALSE(view_->isVisible());
  EXPECT_FALSE(loop_.quitRequested());
  EXPECT_EQ(prompter_.closeQuestions, 0);

  view_->restoreWindow();
  // Minimising also hides; the wait is needed because the state change arrives as an event.
  view_->showMinimized();
  EXPECT_TRUE(waitUntil([&] { return !view_->isVisible(); }));
  EXPECT_FALSE(loop_.quitRequested());
}

TEST_F(MainWindowViewTest, ExitWithoutClientsEndsAtOnce) {
  // With no clients connected, exit quits at once without asking.
  action(view_->settingsMenu(), "退出系统")->trigger();
  EXPECT_EQ(prompter_.closeQuestions, 0);
  EXPECT_TRUE(loop_.quitRequested());
}

TEST_F(MainWindowViewTest, ExitWithClientsAsksAndNoKeepsTheServer) {
  // One connected machine in the model is enough to make exit ask.
  model_.machineConnected({"PC-1", "10.0.0.11", ""}, nowLocal());
  prompter_.answerYes = false;
  action(view_->trayMenu(), "退出系统")->trigger();
  EXPECT_EQ(prompter_.closeQuestions, 1);
  EXPECT_FALSE(loop_.quitRequested());
  prompter_.answerYes = true;
  // Each exit asks again, so the count reaches 2, and only the yes answer requests the quit.
  action(view_->settingsMenu(), "退出系统")->trigger();
  EXPECT_EQ(prompter_.closeQuestions, 2);
  EXPECT_TRUE(loop_.quitRequested());
}

TEST_F(MainWindowViewTest, TheCloseQuestionBox) {
  // The box is built with no parent, so the test deletes it at the end.
  QMessageBox* box = ui::makeCloseQuestion(nullptr);
  EXPECT_EQ(text(box->windowTitle()), "警告");
  EXPECT_EQ(text(box->text()), "服务器此时有用户连接使用，是否强制退出？(如果强退，则其它用户不能使用！)");
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  // The real prompter: Enter takes the default, No.
  testing::whenModalOpens<QMessageBox>([](QMessageBox* open) { open->defaultButton()->click(); });
  ui::MessageBoxPrompter real;
  EXPECT_FALSE(real.confirmClose(nullptr));
  delete box;
}

TEST_F(MainWindowViewTest, SettingsCommandsOpenTheirDialogs) {
  // Each handler is registered before its trigger, because the dialog's exec() blocks the trigger
  // call.
  testing::whenModalOpens<ui::DBConnectionDialog>([](ui::DBConnectionDialog* d) {
    EXPECT_EQ(text(d->windowTitle()), "数据库连接参数设置");
    d->reject();
  });
  action(view_->settingsMenu(), "设置数据库连接参数...")->trigger();
  EXPECT_TRUE(view_->isVisible());  // from the main menu it then shows the window

  // The window is hidden first, so the tray case starts from a hidden window.
  view_->hideWindow();
  testing::whenModalOpens<ui::DBConnectionDialog>([](ui::DBConnectionDialog* d) { d->reject(); });
  action(view_->trayMenu(), "设置数据库连接参数...")->trigger();
  EXPECT_FALSE(view_->isVisible());  // from the tray it only opens the dialog

  testing::whenModalOpens<ui::RemoteConnectionDialog>([](ui::RemoteConnectionDialog* d) {
    EXPECT_EQ(text(d->windowTitle()), "远程连接参数设置");
    d->reject();
  });
  action(view_->trayMenu(), "设置远程连接参数...")->trigger();

  testing::whenModalOpens<ui::ConnectParamsDialog>([](ui::ConnectParamsDialog* d) {
    EXPECT_EQ(text(d->windowTitle()), "SQL Server连接参数");
    d->reject();
  });
  action(view_->settingsMenu(), "SQL Server连接超时设置(&O)...")->trigger();

  // The about entry does nothing.
  action(view_->settingsMenu(), "关于Quill服装鞋业版服务器(&A)")->trigger();
  // No modal widget remains open after the about entry.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(loop_.quitRequested());
}

}  // namespace
}  // namespace quill
