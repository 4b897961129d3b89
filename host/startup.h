#pragma once
// Start-up of quillfzs: the command line, the single-instance guard, the class
// registration by start mode, the working folders, and the run until a
// signal, an exit command or (when started for a client) the last release.

#include <optional>
#include <string>
#include <vector>

#include "server/class_factory.h"

namespace quill {

inline constexpr const char* kSingleInstanceMutex = "Quill_Mutex_Summit_Fz";
inline constexpr const char* kAlreadyRunningTemplate =
    "Quill%s服务程序已经启动,\r\n不能在本机器上再次运行。";
inline constexpr const char* kProductWord = "服装鞋业版";
inline constexpr const char* kAlreadyRunningCaption = "Quill服务器";
inline constexpr const char* kApplicationTitle = "Quill服装鞋业版服务器";

struct StartupOptions {
  std::string home;  // empty: $QUILL_HOME or the executable's folder
  std::optional<int> port;
  std::optional<std::string> bind;
  bool headless = false;
  bool setupDemo = false;
  bool tdsOnly = false;             // the engine's TDS listener alone, no RPC port
  std::optional<int> tdsPort;       // overrides TDSPort; 0: any free port
  std::optional<int> metricsPort;   // overrides MetricsPort; 0: any free port
  bool help = false;                // --help, -h: the usage on stdout
  bool version = false;             // --version: the build text on stdout
  std::vector<std::string> setValues;  // --set KEY=VALUE (or KEY: a secret from stdin)
  StartMode mode = StartMode::StandAlone;
};

// Throws QuillError with a usage message on unknown or malformed arguments.
// The switches REGSERVER, UNREGSERVER, AUTOMATION and EMBEDDING are taken with
// "/" or "-" in any letter case.
StartupOptions parseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string usageText();
// What --version prints: the program, its title and the build text.
std::string versionText();

// The two-line message a second instance shows.
std::string alreadyRunningMessage();

// Database files and backups: for the server's own user only.
inline constexpr unsigned kPrivateFolderMode = 0700;

// Creates BackUp/ and Data/ in the server home with kPrivateFolderMode
// (failures are not reported).
void createWorkingFolders();

}  // namespace quill
