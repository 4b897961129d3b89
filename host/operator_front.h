#pragma once
// The operator's side of a running server: the main window with its tray
// icon and dialogs (ui/, Qt), or none at all for a headless server. The host
// hands it the main loop and the window's state; with a front, the front's
// toolkit runs the loop.

#include <functional>

#include "core/main_loop.h"
#include "core/form_message.h"
#include "host/main_window.h"

namespace quill {

class OperatorFront {
 public:
  virtual ~OperatorFront() = default;
  // Main thread. Creates the window over `window` (hidden: only the tray
  // icon shows), calls `created` (the end of the window's creation: the
  // start-up registration step), then drives `loop` until it is told to
  // quit or the operator exits, and detaches from it.
  virtual void run(MainLoop& loop, TfrmMain& window, const std::function<void()>& created) = 0;
  // Shows a message box without blocking the loop. Main thread.
  virtual void showMessage(const FormMessage& message) = 0;
  // Shows a message box and waits until the operator closes it; before the
  // loop runs only (the second instance's message). Main thread.
  virtual void showMessageAndWait(const FormMessage&) {}
};

}  // namespace quill
