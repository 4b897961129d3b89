/*
 * Turns quillfzs's arguments into StartupOptions and supplies the texts for --help, --version and
 * a second instance, plus the working folders. parseCommandLine walks the arguments once, left to
 * right: options with a value take the next argument through a shared lambda, ports go through
 * parsePort, and anything else is tried as a start-mode switch before being rejected with the
 * usage.
 */
#include "host/startup.h"

#include "core/error.h"
#include "core/folders.h"
#include "host/config.h"

namespace quill {
namespace {

// The short synopsis, appended to every argument error so that the message shows the accepted
// forms.
const char* kUsage =
    "usage: quillfzs [--home DIR] [--port N] [--bind ADDR] [--headless] [--setup-demo]\n"
    "                [--tds-only] [--tds-port N] [--metrics-port N]\n"
    "                [--set KEY=VALUE | --set SECRET ...]\n"
    "                [/REGSERVER | /UNREGSERVER | /AUTOMATION | /EMBEDDING]\n"
    "       quillfzs --help | --version";

const char* kOptionHelp =
    "The application server: clients connect on the RPC port (RPCPort, default 8211).\n"
    "\n"
    "  --home DIR        the server home (default $QUILL_HOME, else the executable's folder);\n"
    "                    created when missing\n"
    "  --port N          the RPC port instead of RPCPort (0: any free port, printed)\n"
    "  --bind ADDR       the address to listen on instead of RPCBind: an address or a host\n"
    "                    name (localhost)\n"
    "  --headless        no window\n"
    "  --setup-demo      prepare the home (templates, instance, demo account set) and exit\n"
    "  --tds-only        serve only the embedded engine's TDS port, for SQL Server's tools\n"
    "  --tds-port N      the TDS port instead of TDSPort (0: any free port)\n"
    "  --metrics-port N  the Prometheus metrics port instead of MetricsPort (0: any free port)\n"
    "  --set KEY=VALUE   write a setting of CONFIG.INI (checked) and exit; --set KEY alone\n"
    "                    reads a secret for secrets.ini from standard input\n"
    "  /REGSERVER        write the registration and exit; /UNREGSERVER removes it\n"
    "  /AUTOMATION, /EMBEDDING  end when the last client has gone\n"
    "  --help, -h        this text; --version: the build\n"
    "\n"
    "Settings: CONFIG.INI (section SERVER) and secrets.ini in the home. A setting that\n"
    "cannot be used stops the start with exit status 78; SIGHUP reads the settings again\n"
    "and reopens the log; SIGINT or SIGTERM stop the server.\n";

// A result of StartMode::StandAlone is taken as "no mode switch", so the argument falls through to
// the unknown-argument error in parseCommandLine.
std::optional<StartMode> switchMode(const std::string& arg) {
  StartMode mode = parseStartMode({arg});
  if (mode == StartMode::StandAlone) return std::nullopt;
  return mode;
}

// Accepts only a whole number in 0..65535. Because used must reach the end of the text, "80x"
// fails, and "70000" parses but fails the range check. A value stoi cannot hold throws
// out_of_range, which is caught, and every failure ends in the same QuillError. Example: "8211"
// gives 8211, and "0" gives 0, meaning any free port.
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
    // Returns the argument after the option and moves i past it, so the loop does not read it
    // again; "--port" given as the last argument throws "--port needs a value" with the usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw QuillError(arg + " needs a value\n" + kUsage);
      return args[++i];
    };
    // Options may repeat: a later value replaces an earlier one, but --set values accumulate in
    // order. Help and version only set flags, and parsing goes on, so an unknown argument after
    // --help still throws.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--metrics-port") {
      options.metricsPort = parsePort(value());
    } else if (arg == "--home") {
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

std::string usageText() { return std::string(kUsage) + "\n\n" + kOptionHelp; }

std::string versionText() { return std::string("quillfzs ") + kApplicationTitle + " " + buildText() + "\n"; }

std::string alreadyRunningMessage() {
  // Puts kProductWord in place of the template's first "%s".
  std::string text = kAlreadyRunningTemplate;
  text.replace(text.find("%s"), 2, kProductWord);
  return text;
}

void createWorkingFolders() {
  // Both folders are made under programFolder() with kPrivateFolderMode.
  for (const char* name : {"BackUp", "Data"}) makeFolders(programFolder() + "/" + name, kPrivateFolderMode);
}

}  // namespace quill
