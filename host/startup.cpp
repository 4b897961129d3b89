#include "host/startup.h"

#include "core/error.h"
#include "core/folders.h"
#include "host/config.h"

namespace quill {
namespace {

const char* kUsage =
    "usage: quillfzs [--home DIR] [--port N] [--bind ADDR] [--headless] [--setup-demo]\n"
    "                [--tds-only] [--tds-port N]\n"
    "                [--set KEY=VALUE | --set SECRET ...]\n"
    "                [/REGSERVER | /UNREGSERVER | /AUTOMATION | /EMBEDDING]";

std::optional<StartMode> switchMode(const std::string& arg) {
  StartMode mode = parseStartMode({arg});
  if (mode == StartMode::StandAlone) return std::nullopt;
  return mode;
}

int parsePort(const std::string& text) {
  try {
    size_t used = 0;
    int port = std::stoi(text, &used);
    if (used == text.size() && port >= 0 && port <= 65535) return port;
  } catch (...) {
  }
  throw QuillError(std::string("invalid port '") + text + "'\n" + kUsage);
}

}  // namespace

StartupOptions parseCommandLine(const std::vector<std::string>& args) {
  StartupOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw QuillError(arg + " needs a value\n" + kUsage);
      return args[++i];
    };
    if (arg == "--home") {
      options.home = value();
    } else if (arg == "--port") {
      options.port = parsePort(value());
    } else if (arg == "--bind") {
      options.bind = value();
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--setup-demo") {
      options.setupDemo = true;
    } else if (arg == "--tds-only") {
      options.tdsOnly = true;
    } else if (arg == "--tds-port") {
      options.tdsPort = parsePort(value());
    } else if (arg == "--set") {
      options.setValues.push_back(value());
    } else if (auto mode = switchMode(arg)) {
      options.mode = *mode;
    } else {
      throw QuillError("unknown argument '" + arg + "'\n" + kUsage);
    }
  }
  return options;
}

std::string alreadyRunningMessage() {
  std::string text = kAlreadyRunningTemplate;
  text.replace(text.find("%s"), 2, kProductWord);
  return text;
}

void createWorkingFolders() {
  for (const char* name : {"BackUp", "Data"}) makeFolders(programFolder() + "/" + name, kPrivateFolderMode);
}

}  // namespace quill
