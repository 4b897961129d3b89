#include "ui/display.h"

#include <QString>
#include <QtGlobal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quill::ui {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// ":N" or ":N.S" (or "unix:N"): a local display whose socket must exist.
bool localXDisplayReachable(const std::string& display) {
  std::string rest;
  if (display.rfind(':', 0) == 0) rest = display.substr(1);
  else if (display.rfind("unix:", 0) == 0) rest = display.substr(5);
  else return true;  // a remote display: only connecting tells
  std::string number = rest.substr(0, rest.find('.'));
  if (number.empty()) return false;
  struct stat st{};
  return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0;
}

void fatalHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return;
  }
  std::fprintf(stderr, "%s\n", kNoDisplayLine);
  std::_Exit(2);
}

}  // namespace

bool displayAvailable() {
  if (!env("QT_QPA_PLATFORM").empty()) return true;
  if (!env("WAYLAND_DISPLAY").empty()) return true;
  std::string display = env("DISPLAY");
  return !display.empty() && localXDisplayReachable(display);
}

void exitCleanlyWithoutDisplay() { qInstallMessageHandler(fatalHandler); }

}  // namespace quill::ui
