#pragma once
// The window front of quillfzs: the Qt application, the main window behind
// its tray icon, and the main loop driven by Qt's event loop.

#include <memory>

#include "host/operator_front.h"

namespace quill::ui {

// Makes the application object; call displayAvailable() (ui/display.h)
// first. argc and argv must outlive the front.
std::unique_ptr<OperatorFront> makeQtFront(int& argc, char** argv);

}  // namespace quill::ui
