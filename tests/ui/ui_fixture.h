#pragma once
// Helpers of the views' tests: a prompter that answers for the operator, a
// server home, the main loop driven by Qt, and waits that keep Qt turning.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "tests/host/temp_home.h"
#include "ui/loop_pump.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"

namespace quill::testing {

class RecordingPrompter : public ui::Prompter {
 public:
  bool confirmClose(QWidget*) override {
    ++closeQuestions;
    return answerYes;
  }
  void message(QWidget*, const FormMessage& m, bool modal) override {
    messages.push_back(m);
    modalFlags.push_back(modal);
  }

  bool answerYes = false;
  int closeQuestions = 0;
  std::vector<FormMessage> messages;
  std::vector<bool> modalFlags;
};

// Keeps Qt (and through it the main loop) turning until cond holds.
inline bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
  return QTest::qWaitFor(cond, timeoutMs);
}

// Runs fn on the modal dialog that the next exec() opens (fn closes it).
// Looks for it from a timer, so that other nested loops (a search before
// the dialog shows) are not held up.
template <typename Dialog>
void whenModalOpens(std::function<void(Dialog*)> fn, int timeoutMs = 10000) {
  auto* timer = new QTimer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  QObject::connect(timer, &QTimer::timeout, [timer, fn, deadline] {
    auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    if (!d && std::chrono::steady_clock::now() < deadline) return;
    timer->stop();
    timer->deleteLater();
    if (!d) {
      ADD_FAILURE() << "no modal dialog opened";
      return;
    }
    fn(d);
  });
  timer->start(10);
}

class UiTest : public ::testing::Test {
 protected:
  UiTest() : pump_(std::make_unique<ui::LoopPump>(loop_)) {}
  ~UiTest() override { pump_.reset(); }

  TempHome home_;
  MainLoop loop_;
  std::unique_ptr<ui::LoopPump> pump_;
  RecordingPrompter prompter_;
};

inline std::string text(const QString& s) { return ui::fromQt(s); }

}  // namespace quill::testing
