/*
 * Implements OperatorFront on Qt. The constructor sets up the application object. run() pumps the
 * main loop from Qt, shows the tray-backed main window, and stays in Qt's event loop until a quit.
 */
#include "ui/qt_front.h"

#include <QApplication>
#include <QPointer>

#include "ui/display.h"
#include "ui/loop_pump.h"
#include "ui/main_window_view.h"
#include "ui/prompter.h"

namespace quill::ui {
namespace {

class QtFront : public OperatorFront {
 public:
  QtFront(int& argc, char** argv) {
    exitCleanlyWithoutDisplay();
    app_ = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName("quillfzs");
    // Closing the last window must not end the program, since the close box only hides the main
    // window.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
  }

  void run(MainLoop& loop, TfrmMain& window, const std::function<void()>& created) override {
    // Declared before the view's scope, the pump outlives the view.
    LoopPump pump(loop);
    {
      MainWindowView view(window, loop, prompter_);
      view_ = &view;
      view.startHidden();
      created();
      // created() may already have quit the loop, in which case Qt's event loop is skipped.
      if (!loop.quitRequested()) QApplication::exec();
      view_ = nullptr;
    }
  }

  void showMessage(const FormMessage& message) override { prompter_.message(view_, message, false); }

  void showMessageAndWait(const FormMessage& message) override {
    // Nobody could answer a box on a platform without a screen.
    if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal") return;
    prompter_.message(nullptr, message, true);
  }

 private:
  std::unique_ptr<QApplication> app_;
  MessageBoxPrompter prompter_;
  QPointer<MainWindowView> view_;
};

}  // namespace

std::unique_ptr<OperatorFront> makeQtFront(int& argc, char** argv) { return std::make_unique<QtFront>(argc, argv); }

}  // namespace quill::ui
