/*
 * Runs upgrade scripts from the server home's Data folder on one database and reports the run
 * through an UpgradeProgress. runUpgrade resolves the script names to files again, opens its own
 * connection and reads every file into a single list of lines. It then walks the lines, collecting
 * non-empty ones into a batch and executing that batch at each GO line. position counts every line
 * walked, separators and empty lines included, so it reaches total on success. Any exception
 * becomes status -104 with its message, and the connection is closed before returning.
 */
#include "server/maintenance/upgrade_runner.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/encoding.h"
#include "core/error.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "db/connection.h"
#include "db/driver.h"
#include "server/maintenance/names.h"

namespace quill::maintenance {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMissingScriptText = "升级脚本文件不存在：";
constexpr const char* kScriptsGoneText = "升级脚本文件已不存在，升级没有进行。";
constexpr const char* kEmptyScriptText = "升级脚本中没有任何内容。";
constexpr const char* kScriptTooLargeText = "升级脚本文件太大：";

// Blanks as the separator rule sees them: every character up to the space.
std::string trimmedUpper(const std::string& line) {
  // Every byte up to 0x20 counts as a blank, so tabs, CR and other control bytes around GO are
  // trimmed too, while UTF-8 bytes, all above 0x7F, stay.
  size_t b = 0, e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
  return toUpperAscii(std::string_view(line).substr(b, e - b));
}

std::string readScript(const std::string& path) {
  std::error_code ec;
  // The size is checked before reading, so a file over kMaxScriptBytes (256 MiB) is refused
  // without being loaded. A stat failure reads as a missing script, and both messages name only
  // the file, not its folder.
  uintmax_t size = fs::file_size(path, ec);
  if (ec) throw QuillError(kMissingScriptText + fs::path(path).filename().string());
  if (size > kMaxScriptBytes) throw QuillError(kScriptTooLargeText + fs::path(path).filename().string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw QuillError(kMissingScriptText + fs::path(path).filename().string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void openConnection(db::Connection& cnn, const UpgradeRequest& r) {
  cnn.setDriver(db::driverFor(r.engine, r.serverHome, r.odbcDriver));
  cnn.setCommandTimeout(0);
  cnn.setLoginPrompt(false);
  cnn.setProperty("Provider", "SQLOLEDB.1");
  cnn.setProperty("Data Source", r.server);
  cnn.setProperty("Initial Catalog", r.database);
  // With integrated security no login or password is set; otherwise both are passed as connection
  // properties.
  if (r.integrated) {
    cnn.setProperty("Integrated Security", "SSPI");
    cnn.setProperty("Persist Security Info", "False");
  } else {
    cnn.setProperty("Persist Security Info", "True");
    cnn.setProperty("User Id", r.login);
    cnn.setProperty("PASSWORD", r.password);
  }
  cnn.setClientInfo(localHostName(), "quillfzs upgrade");
  cnn.open();
}

void fail(UpgradeProgress& progress, const std::string& message) {
  // The message is written before the status, so a reader that sees -104 already finds it.
  progress.setMessage(message);
  progress.status = UpgradeProgress::kFailed;
}

}  // namespace

std::vector<std::string> splitScriptList(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    size_t semicolon = list.find(';', start);
    // An empty part still yields a name: "a;;b" gives "a", "" and "b", and the empty name later
    // fails isPlainFileName, which refuses the whole list.
    names.push_back(list.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  return names;
}

std::optional<std::vector<std::string>> scriptFiles(const std::vector<std::string>& names,
                                                    const std::string& dataFolder) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    // One bad or missing name refuses the whole list instead of skipping it.
    if (!isPlainFileName(name)) return std::nullopt;
    std::string path = dataFolder + "/" + name + ".sql";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    files.push_back(std::move(path));
  }
  return files;
}

bool batchRunnerAvailable(const std::string& engine, const std::string& serverHome) {
  try {
    // driverFor is called without the ODBC driver name here, and any exception it throws counts as
    // no runner.
    return db::driverFor(engine, serverHome) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> scriptLines(std::string content) {
  // Valid UTF-8 is kept as it is, minus a leading byte-order mark; anything else is taken as text
  // in the narrow code page and converted.
  if (isValidUtf8(content)) {
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  } else {
    content = narrowToUtf8(content);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    // A CR before the LF is dropped, so CRLF and LF files split the same way; a last line without
    // LF is still taken, and a trailing LF adds no empty line.
    size_t stop = end > start && content[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(content.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

bool isSeparatorLine(const std::string& line) { return trimmedUpper(line) == "GO"; }

void runUpgrade(const UpgradeRequest& request, UpgradeProgress& progress) {
  progress.status = UpgradeProgress::kRunning;
  std::optional<std::vector<std::string>> files = scriptFiles(request.scripts, request.dataFolder);
  if (!files) {
    // The files went between the request and the run: the client must
    // not wait for a run that never ends.
    fail(progress, kScriptsGoneText);
    return;
  }
  db::Connection cnn;
  try {
    openConnection(cnn, request);
    std::vector<std::string> lines;
    for (const std::string& file : *files) {
      // All files are read before any batch runs, so a missing or oversized file fails the run
      // before anything is executed.
      std::vector<std::string> more = scriptLines(readScript(file));
      lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // total keeps its initial 81 until the lines are counted below, so a poller may briefly see
    // position 0 of 81.
    progress.position = 0;
    progress.status = UpgradeProgress::kRunning;
    if (lines.empty()) throw QuillError(kEmptyScriptText);
    // The appended GO makes the last batch run even when the script ends without one: the lines
    // "a", "GO", "b" become four lines, total 4, and two batches.
    if (!isSeparatorLine(lines.back())) lines.push_back("GO");
    // total is an int32_t, so a list longer than INT32_MAX lines is refused rather than cast into
    // a wrong count.
    if (lines.size() > static_cast<size_t>(INT32_MAX)) throw QuillError(kScriptTooLargeText);
    progress.total = static_cast<int32_t>(lines.size());
    std::string batch;
    for (const std::string& line : lines) {
      if (isSeparatorLine(line)) {
        try {
          // On failure the walk stops before position is counted for this GO line, so position
          // equals the number of lines before it, and batches already executed stay applied.
          cnn.execute(batch, 0);
        } catch (const std::exception& e) {
          fail(progress, e.what());
          cnn.close();
          return;
        }
        batch.clear();
      } else if (!line.empty()) {
        // Each kept line is ended with CRLF, so the batch keeps its line structure; lines of
        // blanks are kept because only truly empty lines are skipped.
        batch.append(line).append("\r\n");
      }
      progress.position = progress.position + 1;
    }
    progress.status = UpgradeProgress::kDone;
  } catch (const std::exception& e) {
    fail(progress, e.what());
  }
  try {
    // Closing is tried after success and failure alike, and a close error is swallowed so that
    // runUpgrade never throws.
    cnn.close();
  } catch (...) {
    // The run has ended either way.
  }
}

}  // namespace quill::maintenance
