#pragma once
// Drives the server's MainLoop from Qt's event loop on the main thread, so
// that the blocking sends of server objects, the posted results of the
// directory exchange and the loop's timers run there, also while a modal
// dialog or message box waits. While it lives the MainLoop counts as
// running; its destruction ends the MainLoop.

#include <QObject>
#include <QTimer>

#include "core/main_loop.h"

namespace quill::ui {

class LoopPump {
 public:
  // Main thread; loop must outlive the pump. A quit of the loop quits the
  // application's event loop.
  explicit LoopPump(MainLoop& loop);
  ~LoopPump();
  LoopPump(const LoopPump&) = delete;
  LoopPump& operator=(const LoopPump&) = delete;

 private:
  void dispatch();

  MainLoop& loop_;
  QObject context_;
  QTimer timer_;
};

}  // namespace quill::ui
