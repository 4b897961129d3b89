#pragma once
// The Qt view of TfrmMain: title and status panels, the connection grid, the
// status bar, the main menu "设置(&S)", and the tray icon with its pop-up
// menu. All state lives in TfrmMain (host/main_window.h); this view renders
// it after every change and turns the operator's commands into calls.
//
// The window lives behind its tray icon: startHidden() shows only the icon
// (or, where the desktop has no tray, the window itself, which would else be
// unreachable). The close box and minimising hide the window; the exit
// command asks the close question while clients are connected and then
// quits the main loop.
//
// The about entry ("关于" + title + "(&A)") would go to the window's system
// menu; Qt offers no system menu on Linux, so it ends the main menu instead.
// Main thread only.

#include <QMainWindow>
#include <QPointer>

#include "core/main_loop.h"
#include "host/main_window.h"
#include "host/server_discovery.h"
#include "ui/prompter.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTableWidget;

namespace quill::ui {

class MainWindowView : public QMainWindow {
 public:
  // model, loop and prompter must outlive the view.
  MainWindowView(TfrmMain& model, MainLoop& loop, Prompter& prompter, QWidget* parent = nullptr);
  ~MainWindowView() override;

  // Shows the tray icon; the window stays hidden unless there is no tray.
  void startHidden();

  // The commands of the menus.
  void databaseSettings(bool thenShowWindow);
  void remoteSettings();
  void timeoutSettings();
  void hideWindow();
  void restoreWindow();
  void exitCommand();
  // Tray double-click: hide when visible, show when hidden.
  void toggleFromTray();

  QSystemTrayIcon* trayIcon() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QMenu* settingsMenu() const { return settingsMenu_; }
  // Prepares the tray menu as its opening does: restore only while hidden,
  // hide only while shown.
  void prepareTrayMenu();
  QTableWidget* grid() const { return grid_; }

  // Where the server list looks for SQL Servers (tests: a loopback
  // responder on a port of their own).
  void setDiscoveryOptions(const DiscoveryOptions& options) { discovery_ = options; }

  // Renders the model.
  void refresh();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildPanels();
  void buildMenus();
  void buildTray();
  QLabel* label(const char* name, const char* text, QWidget* parent, int x, int y);

  TfrmMain& model_;
  MainLoop& loop_;
  Prompter& prompter_;
  DiscoveryOptions discovery_;
  bool exiting_ = false;

  QLabel* lblVersion_ = nullptr;
  QLabel* lblUserCount_ = nullptr;
  QLabel* lblConnCount_ = nullptr;
  QLabel* lblConnCountCaption_ = nullptr;
  QLabel* lblRemoteConn_ = nullptr;
  QLabel* lblRemoteState_ = nullptr;
  QLabel* lblLocalIP_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QMenu* settingsMenu_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QAction* restoreAction_ = nullptr;
  QAction* hideAction_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

// The icon of the window and the tray.
QIcon applicationIcon();

}  // namespace quill::ui
