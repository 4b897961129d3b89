/*
 * Runs MainLoop's due work from Qt's event loop. It is woken either by a single-shot timer set to
 * the loop's next deadline or by a call queued from the loop's wake callback.
 */
#include "ui/loop_pump.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>

namespace quill::ui {

LoopPump::LoopPump(MainLoop& loop) : loop_(loop) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { dispatch(); });
  loop_.attach([this] { QMetaObject::invokeMethod(&context_, [this] { dispatch(); }, Qt::QueuedConnection); });
}

LoopPump::~LoopPump() {
  timer_.stop();
  loop_.detach();
}

void LoopPump::dispatch() {
  MainLoop::Clock::time_point next = loop_.dispatch();
  if (loop_.quitRequested()) {
    QCoreApplication::quit();
    return;
  }
  if (next == MainLoop::Clock::time_point::max()) {
    timer_.stop();
    return;
  }
  // Truncating to milliseconds and adding one keeps the timer from firing early: 10.4 ms left
  // gives 11 ms, and a deadline already passed clamps to 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - MainLoop::Clock::now()).count();
  timer_.start(static_cast<int>(std::clamp<long long>(ms + 1, 0, INT_MAX)));
}

}  // namespace quill::ui
