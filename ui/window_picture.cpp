// quill_window_picture OUT.png: draws the main window with a few sample
// clients under the offscreen platform, for the README (docs/main_window.png).

#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "core/main_loop.h"
#include "settings/config.h"
#include "host/main_window.h"
#include "ui/main_window_view.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quill_window_picture OUT.png\n");
    return 2;
  }
  // Set before QApplication exists, so the offscreen platform is chosen and no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quill::MainLoop loop;
  quill::TfrmMain model;
  model.setVersionText(quill::buildText());
  model.setLocalAddress("192.168.1.20");
  const quill::DateTime when{2024, 3, 18, 9, 12, 5};
  model.machineConnected({"SHOP-01", "192.168.1.31", ""}, when);
  model.machineConnected({"WAREHOUSE", "192.168.1.45", ""}, {2024, 3, 18, 9, 30, 41});
  model.machineConnected({"OFFICE-PC", "192.168.1.12", ""}, {2024, 3, 18, 10, 2, 17});
  // The sample clients and counts are fed to the model before the view exists, so the view's first
  // refresh() already shows them.
  model.setCurrentUserCount(3);
  model.setRemoteState(true, true);
  quill::ui::MessageBoxPrompter prompter;
  quill::ui::MainWindowView view(model, loop, prompter);
  view.show();
  // Processes pending events so that layout and painting are done before grab() renders the
  // window.
  QApplication::processEvents();
  // Exit codes are 2 for wrong usage, 1 when the image cannot be written and 0 on success.
  if (!view.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "quill_window_picture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
