#pragma once
// The runner of database upgrade scripts: the script files Data/<name>.sql
// of the server home, read in the order of the list and run on the account
// set in batches separated by GO lines, while a client polls the run's
// UpgradeProgress (server/progress_list.h).
//
// The batch rule: a line that holds the word GO alone (any letter case,
// blanks around it) ends a batch; GO with a count or a semicolon is script
// text. Empty lines are dropped; lines of blanks are kept. A list whose
// last line is no GO line gets one. total is the number of lines, position
// the lines processed; a failing batch stops the run at its GO line with
// the database's message (status -104, the message written first). Batches
// that ran stay applied: the runner opens no transaction of its own.
//
// Script files are read as UTF-8 when they are valid UTF-8 (a byte-order
// mark is dropped), otherwise in the narrow code page.
//
// All database work goes through db/, on the engine that DBEngine names.

#include <optional>
#include <string>
#include <vector>

#include "server/progress_list.h"

namespace quill::maintenance {

// The largest script file a run reads.
inline constexpr size_t kMaxScriptBytes = size_t{256} << 20;

struct UpgradeRequest {
  std::string engine;      // DBEngine
  std::string odbcDriver;  // ODBCDriver
  std::string serverHome;  // for the driver
  std::string dataFolder;  // where the scripts are
  std::string server;
  std::string login;
  std::string password;
  bool integrated = false;  // the server process's own identity
  std::string database;
  std::vector<std::string> scripts;  // names without folder and ".sql"
};

// The client's list split at every ";" (an empty part is a name of its own).
std::vector<std::string> splitScriptList(const std::string& list);

// The file of each name in order; nothing when a name is not a plain file
// name (maintenance/names.h) or its file is not there.
std::optional<std::vector<std::string>> scriptFiles(const std::vector<std::string>& names,
                                                    const std::string& dataFolder);

// Whether the configured database engine has a batch runner here: the
// embedded engine always; another one when db/ has its driver.
bool batchRunnerAvailable(const std::string& engine, const std::string& serverHome);

// The text of a script file in UTF-8, its lines without line ends.
std::vector<std::string> scriptLines(std::string content);

// Whether a line is a batch separator.
bool isSeparatorLine(const std::string& line);

// Runs the request, writing `progress` (the run's only writer). Never
// throws; ends with status 0 or -104.
void runUpgrade(const UpgradeRequest& request, UpgradeProgress& progress);

}  // namespace quill::maintenance
