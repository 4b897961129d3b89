/*
 * Builds the fixed-size main window from hand-placed labels in two sunken panels above the
 * connection grid, plus the settings menu and the tray icon with its own menu. refresh() copies
 * every text, visibility and grid cell from TfrmMain into the widgets. It runs once at
 * construction and then on each change the model reports through its change listener. Menu and
 * tray actions call the command methods. Closing and minimising are intercepted so that the window
 * only hides, and only exitCommand() lets closeEvent() end the main loop.
 */
#include "ui/main_window_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/connect_params_dialog.h"
#include "ui/db_connection_dialog.h"
#include "ui/qt_text.h"
#include "ui/remote_connection_dialog.h"

namespace quill::ui {
namespace {

// The client area is fixed in pixels; the panels take their fixed heights and the layout gives the
// rest to the grid.
constexpr int kClientWidth = 360;
constexpr int kClientHeight = 358;
constexpr int kTitlePanelHeight = 79;
constexpr int kStatusPanelHeight = 58;
// The tray shows at most this many characters of its tooltip.
constexpr int kTrayTipLength = 63;

// Lists CJK-capable families in order, so Qt falls back to the next one when a family is not
// installed.
QFont windowFont() {
  QFont font;
  font.setFamilies({"SimSun", "宋体", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
  font.setPointSize(9);
  return font;
}

// A sunken framed panel of fixed height; its children are positioned by hand, not by a layout.
QFrame* loweredPanel(QWidget* parent, int height) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setFixedHeight(height);
  return panel;
}

}  // namespace

// Painted at run time as a white bold letter on a blue rounded square, so no image file is needed.
QIcon applicationIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0, 64, 160));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  QFont font;
  font.setBold(true);
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(pixmap.rect(), Qt::AlignCenter, "Q");
  return QIcon(pixmap);
}

MainWindowView::MainWindowView(TfrmMain& model, MainLoop& loop, Prompter& prompter, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      model_(model),
      loop_(loop),
      prompter_(prompter) {
  setFont(windowFont());
  setWindowIcon(applicationIcon());
  buildPanels();
  buildMenus();
  buildTray();
  setWindowTitle(toQt(kMainTitle));
  auto* bar = new QStatusBar(this);
  bar->setSizeGripEnabled(false);
  setStatusBar(bar);
  // The menu bar sits above the central widget, so its height is added to keep the client area at
  // kClientHeight.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  // From here on the model drives the view: each change it reports repaints everything through
  // refresh().
  model_.setChangeListener([this] { refresh(); });
  refresh();
}

// Clears the listener so the model never calls refresh() on a destroyed view.
MainWindowView::~MainWindowView() { model_.setChangeListener(nullptr); }

// adjustSize() fits the label to its text at once, so callers can place its neighbours by its
// width().
QLabel* MainWindowView::label(const char* name, const char* text, QWidget* parent, int x, int y) {
  auto* l = new QLabel(toQt(text), parent);
  l->setObjectName(name);
  l->move(x, y);
  l->adjustSize();
  return l;
}

void MainWindowView::buildPanels() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Title panel: the title twice, a black copy one pixel right of the blue
  // one, then the build text.
  QFrame* title = loweredPanel(central, kTitlePanelHeight);
  title->setAutoFillBackground(true);
  QPalette fill = title->palette();
  fill.setColor(QPalette::Window, QColor(236, 242, 250));
  title->setPalette(fill);
  QFont titleFont = font();
  titleFont.setBold(true);
  titleFont.setItalic(true);
  titleFont.setPixelSize(21);
  QLabel* shadow = label("lblTitleShadow", kMainTitle, title, 21, 10);
  QLabel* blue = label("lblTitle", kMainTitle, title, 20, 10);
  for (QLabel* l : {shadow, blue}) {
    l->setFont(titleFont);
    l->adjustSize();
  }
  shadow->setStyleSheet("color: black");
  blue->setStyleSheet("color: blue");
  // The shadow was created first, so the blue copy is raised above it and the shadow shows only as
  // its one-pixel right edge.
  blue->raise();
  QFont bold = font();
  bold.setBold(true);
  QLabel* versionCaption = label("lblVersionCaption", kVersionCaption, title, 20, 50);
  versionCaption->setFont(bold);
  versionCaption->setForegroundRole(QPalette::Highlight);
  versionCaption->adjustSize();
  // Placed 4 px right of the caption, whose width is known only after the bold font is set and
  // adjustSize() runs.
  lblVersion_ = label("lblVersion", "", title, 20 + versionCaption->width() + 4, 50);
  lblVersion_->setFont(bold);
  layout->addWidget(title);

  // Status panel.
  QFrame* status = loweredPanel(central, kStatusPanelHeight);
  QLabel* users = label("lblUserCountCaption", kUserCountCaption, status, 8, 8);
  lblUserCount_ = label("lblUserCount", "0", status, 8 + users->width() + 2, 8);
  lblConnCountCaption_ = label("lblConnCountCaption", kConnectionCountCaption, status, 130, 8);
  lblConnCount_ = label("lblConnCount", "0", status, 130 + lblConnCountCaption_->width() + 2, 8);
  lblConnCountCaption_->hide();
  lblConnCount_->hide();
  // Shares x = 130 with the hidden connection-count caption; refresh() shows it only when the
  // model says the remote state is visible.
  lblRemoteConn_ = label("lblRemoteConn", kRemoteConnCaption, status, 130, 8);
  lblRemoteState_ = label("lblRemoteState", kRemoteFailed, status, 130 + lblRemoteConn_->width() + 2, 8);
  lblRemoteConn_->hide();
  lblRemoteState_->hide();
  label("lblListCaption", kConnectionListCaption, status, 8, 36);
  QFont ipFont = font();
  ipFont.setBold(true);
  ipFont.setPixelSize(14);
  lblLocalIP_ = label("lblLocalIP", "", status, 0, 32);
  lblLocalIP_->setFont(ipFont);
  lblLocalIP_->setStyleSheet("color: blue");
  lblLocalIP_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A 120 px right-aligned box ending 8 px from the right edge: x = 360 - 8 - 120 = 232, so
  // addresses of any length end at the same place.
  lblLocalIP_->setGeometry(kClientWidth - 8 - 120, 32, 120, 20);
  QLabel* ipCaption = label("lblLocalIPCaption", kLocalIPCaption, status, 0, 36);
  // Moved after adjustSize() so it ends 2 px left of the address box, at x = 232 - width - 2.
  ipCaption->move(kClientWidth - 8 - 120 - ipCaption->width() - 2, 36);
  layout->addWidget(status);

  // The connection grid: 100 rows, the first being the header.
  grid_ = new QTableWidget(central);
  grid_->setObjectName("grid");
  grid_->setColumnCount(4);
  grid_->setColumnHidden(TfrmMain::kColCount, true);
  for (int c = 0; c < 3; ++c) grid_->setColumnWidth(c, kGridColumnWidths[c]);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setMinimumSectionSize(kGridRowHeight);
  grid_->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid_->horizontalHeader()->setFixedHeight(kGridRowHeight + 2);
  grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Stretch factor 1 gives the grid all the height the fixed panels leave.
  layout->addWidget(grid_, 1);

  setCentralWidget(central);
}

void MainWindowView::buildMenus() {
  settingsMenu_ = menuBar()->addMenu(toQt(kSettingsMenu));
  // From the main menu the window is shown after the dialog closes; the tray's entry passes false
  // and leaves the window hidden.
  settingsMenu_->addAction(toQt(kDatabaseSettingsCommand), this, [this] { databaseSettings(true); });
  settingsMenu_->addAction(toQt(kRemoteSettingsCommand), this, [this] { remoteSettings(); });
  QAction* timeout = settingsMenu_->addAction(toQt(kTimeoutSettingsCommand), this, [this] { timeoutSettings(); });
  timeout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  settingsMenu_->addSeparator();
  settingsMenu_->addAction(toQt(kHideCommand), this, [this] { hideWindow(); });
  settingsMenu_->addSeparator();
  settingsMenu_->addAction(toQt(kExitCommand), this, [this] { exitCommand(); });
  // The system menu's about entry: Qt has none on Linux, so it ends this menu.
  settingsMenu_->addSeparator();
  settingsMenu_->addAction(toQt(aboutEntryText(kMainTitle)))->setObjectName("about");
}

void MainWindowView::buildTray() {
  trayMenu_ = new QMenu(this);
  restoreAction_ = trayMenu_->addAction(toQt(kRestoreCommand), this, [this] { restoreWindow(); });
  hideAction_ = trayMenu_->addAction(toQt(kHideCommand), this, [this] { hideWindow(); });
  trayMenu_->addSeparator();
  trayMenu_->addAction(toQt(kDatabaseSettingsCommand), this, [this] { databaseSettings(false); });
  trayMenu_->addAction(toQt(kRemoteSettingsCommand), this, [this] { remoteSettings(); });
  trayMenu_->addSeparator();
  trayMenu_->addAction(toQt(kExitCommand), this, [this] { exitCommand(); });
  // The restore and hide entries are set each time the menu opens, because the window's visibility
  // may have changed since the menu last opened.
  connect(trayMenu_, &QMenu::aboutToShow, this, [this] { prepareTrayMenu(); });

  tray_ = new QSystemTrayIcon(applicationIcon(), this);
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a double-click toggles the window; the context menu opens on its own through
    // setContextMenu.
    if (reason == QSystemTrayIcon::DoubleClick) toggleFromTray();
  });
}

void MainWindowView::startHidden() {
  tray_->show();
  // Without a tray the icon cannot be clicked: the window shows instead.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) restoreWindow();
}

void MainWindowView::refresh() {
  lblVersion_->setText(toQt(model_.versionText()));
  lblVersion_->adjustSize();
  tray_->setToolTip(toQt(model_.versionText()).left(kTrayTipLength));
  lblUserCount_->setText(toQt(model_.currentUserLabel()));
  lblUserCount_->adjustSize();
  lblConnCount_->setText(QString::number(model_.connectionCount()));
  lblConnCount_->adjustSize();
  lblRemoteConn_->setVisible(model_.remoteStateVisible());
  lblRemoteState_->setVisible(model_.remoteStateVisible());
  lblRemoteState_->setText(toQt(model_.remoteStateLabel()));
  lblRemoteState_->adjustSize();
  lblLocalIP_->setText(toQt(model_.localAddress()));

  QStringList header;
  // Model row 0 holds the header texts, so the grid has rowCount() - 1 rows and model row r + 1
  // fills grid row r. For example, a model with 4 rows gives 3 grid rows.
  for (int c = 0; c < 4; ++c) header << toQt(model_.cell(c, 0));
  grid_->setHorizontalHeaderLabels(header);
  int rows = model_.rowCount() - 1;
  // The row count is set only when it changes, and existing items are reused with their text set
  // only when it differs. A refresh that changes nothing therefore leaves rows, items and the
  // selection untouched.
  if (grid_->rowCount() != rows) grid_->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 4; ++c) {
      QString text = toQt(model_.cell(c, r + 1));
      QTableWidgetItem* item = grid_->item(r, c);
      if (!item) {
        item = new QTableWidgetItem(text);
        grid_->setItem(r, c, item);
      } else if (item->text() != text) {
        item->setText(text);
      }
    }
  }
}

void MainWindowView::prepareTrayMenu() {
  restoreAction_->setVisible(!isVisible());
  hideAction_->setVisible(isVisible());
}

void MainWindowView::databaseSettings(bool thenShowWindow) {
  DBConnectionDialog dialog(this, prompter_, discovery_);
  // exec() returns only after the dialog closes, so restoreWindow() runs after it.
  dialog.exec();
  if (thenShowWindow) restoreWindow();
}

void MainWindowView::remoteSettings() {
  RemoteConnectionDialog dialog(this, prompter_, loop_);
  dialog.exec();
}

void MainWindowView::timeoutSettings() {
  ConnectParamsDialog dialog(nullptr, prompter_);
  dialog.exec();
}

void MainWindowView::hideWindow() { hide(); }

void MainWindowView::restoreWindow() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindowView::toggleFromTray() {
  if (isVisible()) hideWindow();
  else restoreWindow();
}

void MainWindowView::exitCommand() {
  // closeEvent() reads exiting_ during the synchronous close(). It is reset afterwards so that a
  // later close box, or a refused question, goes back to hiding the window.
  exiting_ = true;
  close();
  exiting_ = false;
}

void MainWindowView::closeEvent(QCloseEvent* event) {
  // The close box (any close but the exit command) hides; the exit command
  // ends the server, after the question while clients are connected.
  if (!exiting_) {
    event->ignore();
    hideWindow();
    return;
  }
  // The question is asked only when the model requires it; answering No leaves the window open and
  // the server running.
  if (model_.closeNeedsConfirmation() && !prompter_.confirmClose(this)) {
    event->ignore();
    return;
  }
  event->accept();
  // The tray icon is hidden before quitting. When LoopPump::dispatch next runs, it sees the quit
  // request and ends Qt's event loop.
  tray_->hide();
  loop_.quit();
}

void MainWindowView::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    // Queued so the minimise completes before the flag is cleared and the window is hidden, which
    // makes minimising act like the close box.
    QMetaObject::invokeMethod(
        this,
        [this] {
          setWindowState(windowState() & ~Qt::WindowMinimized);
          hideWindow();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace quill::ui
