#include "host/setup_demo.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/folders.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "host/config.h"
#include "host/startup.h"
#include "server/maintenance/catalogue.h"
#include "server/maintenance/names.h"

namespace quill {

namespace {

namespace fs = std::filesystem;

long long countOf(DemoSetupSql& sql, const std::string& database, const std::string& query) {
  std::optional<std::string> v = sql.queryValue(database, query);
  return v ? std::stoll(*v) : 0;
}

bool catalogueHasDemo(DemoSetupSql& sql) {
  if (countOf(sql, "master", "SELECT count(*) FROM sysobjects WHERE id = object_id('QuillcwZt') AND type = 'U'") == 0) {
    return false;
  }
  return countOf(sql, "master", std::string("SELECT count(*) FROM QuillcwZt WHERE dbname = ") +
                                    maintenance::quotedText(kDemoAccount)) > 0;
}

bool databaseExists(DemoSetupSql& sql, const std::string& name) {
  return countOf(sql, "master", "SELECT count(*) FROM sysdatabases WHERE name = " + maintenance::quotedText(name)) > 0;
}

// Copies a file and says what really failed, with the system's reason
// ("writing ... failed: No space left on device"); the library's copy
// reports a short write as an input/output error.
void copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw QuillError("reading " + from.string() + " failed: " + std::strerror(errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    int error = errno;
    ::close(in);
    throw QuillError("writing " + to.string() + " failed: " + std::strerror(error));
  }
  std::string failure;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = "reading " + from.string() + " failed: " + std::strerror(errno);
      break;
    }
    if (n == 0) {
      if (::fsync(out) != 0) failure = "writing " + to.string() + " failed: " + std::strerror(errno);
      break;
    }
    for (ssize_t done = 0; done < n && failure.empty();) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) failure = "writing " + to.string() + " failed: " + std::strerror(w < 0 ? errno : ENOSPC);
      else done += w;
    }
    if (!failure.empty()) break;
  }
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = "writing " + to.string() + " failed: " + std::strerror(errno);
  if (!failure.empty()) {
    ::unlink(to.c_str());
    throw QuillError(failure);
  }
}

void copyTemplates(const fs::path& from, const fs::path& dataDir) {
  for (const char* name : {kStandardTemplate, kDemoTemplate}) {
    fs::path source = from / name;
    if (!fs::is_regular_file(source)) {
      throw QuillError("template backup " + source.string() + " not found; build the project first");
    }
    fs::path target = dataDir / name;
    if (fs::exists(target)) continue;
    // Copy under a temporary name first, so that an interrupted copy never
    // leaves a template that looks complete.
    fs::path partial = dataDir / (std::string(name) + ".part");
    copyFile(source, partial, 0600);
    fs::rename(partial, target);
  }
  // The upgrade scripts ship beside the templates; clients run them by name
  // from the Data folder.
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (e.path().extension() != ".sql") continue;
    fs::path target = dataDir / e.path().filename();
    if (!fs::exists(target)) copyFile(e.path(), target, 0644);
  }
}

// The clients get a login of their own that is a user of the demo only;
// the server's maintenance keeps the instance's first login (sa). Each
// secret is written before the setting that names it is switched, so that
// an interrupted run leaves the maintenance login working and the next run
// completes the clients' one.
void prepareClientLogin(DemoSetupSql& sql) {
  if (trimBlanks(readConfigKey(kKeyAdminLogin)).empty()) {
    std::string admin = trimBlanks(readConfigKey(kKeyLoginName));
    writeAdminCredentials({admin.empty() ? "sa" : admin, readDatabasePassword()});
  }
  if (readConfigKey(kKeyLoginName) != kClientLogin) {
    std::string password = generatePassword(24);
    sql.execute("master",
                std::string("BEGIN TRY CREATE LOGIN [") + kClientLogin + "] WITH PASSWORD = @password END TRY "
                "BEGIN CATCH ALTER LOGIN [" + kClientLogin + "] WITH PASSWORD = @password END CATCH",
                {{"@password", password}});
    writeDatabasePassword(password);
    writeConfigKey(kKeyLoginName, kClientLogin);
  }
  sql.execute(kDemoAccount, maintenance::grantDatabaseAccessSql(kClientLogin));
}

}  // namespace

DemoSetupResult setupDemo(const std::string& home, const std::string& templateFolder, DemoSetupSql& sql) {
  DemoSetupResult result;
  if (catalogueHasDemo(sql) && databaseExists(sql, kDemoAccount)) return result;

  fs::path dataDir = fs::path(home) / "Data";
  if (!makeFolders(dataDir.string(), kPrivateFolderMode)) throw QuillError("Cannot create " + dataDir.string());
  copyTemplates(templateFolder, dataDir);
  // The catalogue of account sets in master, made the way the server's
  // catalogue call makes it.
  sql.execute("master", maintenance::kCatalogueTableSql);
  sql.execute("master", maintenance::kCatalogueProcedureSql);
  if (!databaseExists(sql, kDemoAccount)) {
    sql.execute("master", maintenance::restoreAccountSetSql(kDemoAccount, (dataDir / kDemoTemplate).string(),
                                                            dataDir.string()));
  }

  prepareClientLogin(sql);
  sql.execute(kDemoAccount,
              "DECLARE @r int EXEC @r = FZDemoShiftDates '' "
              "IF @r <> 0 RAISERROR('moving the demo dates to today failed', 16, 1)");
  result.password = generatePassword();
  sql.execute(kDemoAccount, "UPDATE LoginUser SET Password = @digest WHERE LoginName = @login",
              {{"@digest", passwordDigest(result.password)}, {"@login", kDemoOperator}});
  if (!catalogueHasDemo(sql)) {
    sql.execute("master", "INSERT INTO QuillcwZt (dbname, fullname) VALUES (@db, @name)",
                {{"@db", kDemoAccount}, {"@name", kDemoAccountName}});
  }
  result.created = true;
  return result;
}

std::string findTemplateFolder(const std::string& executablePath) {
  fs::path exeDir = fs::path(executablePath).parent_path();
  // Beside the program, in the build tree, or where the package puts them.
  for (const fs::path& candidate : {exeDir / "templates", exeDir / ".." / "sql" / "templates",
                                    exeDir / ".." / "share" / "quillfzs" / "templates"}) {
    if (fs::is_regular_file(candidate / kStandardTemplate) && fs::is_regular_file(candidate / kDemoTemplate)) {
      return fs::weakly_canonical(candidate).string();
    }
  }
  return {};
}

std::string generatePassword(size_t length) {
  static const std::string kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  const unsigned limit = 256 - 256 % kAlphabet.size();
  std::string password;
  while (password.size() < length) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw QuillError("no random source for the password");
    for (unsigned char b : bytes) {
      if (b < limit && password.size() < length) password.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return password;
}

namespace {

constexpr const char* kStagingFolder = ".setup-demo";
constexpr const char* kStagingReady = "READY";

// Moves `from` over `to` (one rename); throws with the system's reason.
void moveInPlace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw QuillError("moving " + from.string() + " to " + to.string() + " failed: " + ec.message());
}

void writeReadyMark(const fs::path& staging) {
  std::string path = (staging / kStagingReady).string();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw QuillError(path + ": " + std::strerror(errno));
  bool ok = std::fputs("complete\n", f) >= 0 && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  int error = errno;
  std::fclose(f);
  if (!ok) throw QuillError(path + ": " + std::strerror(error));
}

// The addresses on which other machines reach this server: RPCBind's
// when it names one, else those of the machine's interfaces.
std::vector<std::string> reachableAddresses() {
  std::string bind = trimBlanks(readConfigKey(kKeyRPCBind));
  if (!bind.empty() && bind != "0.0.0.0" && bind != "::") return {bind};
  std::vector<std::string> out;
  for (const InterfaceAddress& a : interfaceIPv4Addresses())
    if (a.up && !a.loopback) out.push_back(a.address);
  if (out.empty()) out.push_back("127.0.0.1");
  return out;
}

}  // namespace

bool finishStagedSetup(const std::string& home) {
  fs::path staging = fs::path(home) / kStagingFolder;
  std::error_code ec;
  if (!fs::exists(staging, ec)) return false;
  if (!fs::exists(staging / kStagingReady, ec)) {
    // Built only halfway: the home itself was never touched.
    fs::remove_all(staging, ec);
    return false;
  }
  // Complete: every step is a rename, so a run stopped here is finished by
  // the next one. The instance's master file goes last: it is what makes
  // the home look prepared.
  for (const char* file : {"secrets.ini", "CONFIG.INI"})
    if (fs::exists(staging / file, ec)) moveInPlace(staging / file, fs::path(home) / file);
  fs::path data = fs::path(home) / "Data";
  if (!makeFolders(data.string(), kPrivateFolderMode)) throw QuillError("Cannot create " + data.string());
  std::vector<fs::path> entries, master;
  if (fs::exists(staging / "Data", ec)) {
    for (const fs::directory_entry& e : fs::directory_iterator(staging / "Data")) {
      std::string name = e.path().filename().string();
      (name.rfind("master.mdf", 0) == 0 ? master : entries).push_back(e.path());
    }
  }
  std::sort(master.begin(), master.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& list : {entries, master})
    for (const fs::path& p : list) moveInPlace(p, data / p.filename());
  fs::remove_all(staging, ec);
  return true;
}

int runSetupDemo(const std::string& executablePath, int port) {
  std::string home = fs::absolute(programFolder()).lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string templates = findTemplateFolder(executablePath);
  fs::path staging = fs::path(home) / kStagingFolder;
  DemoSetupResult result;
  try {
    finishStagedSetup(home);
    if (!fs::exists(fs::path(home) / "Data" / "master.mdf")) {
      // A home without an instance is built aside and moved in place at the
      // end: a failure (a full disk) leaves the home as it was, and the next
      // run starts again.
      if (templates.empty())
        throw QuillError("the template backups quillfzdb and DemoAcnt were not found beside " + executablePath +
                         "; build the project first");
      std::error_code ec;
      fs::remove_all(staging, ec);
      if (!makeFolders((staging / "Data").string(), kPrivateFolderMode))
        throw QuillError("Cannot create " + (staging / "Data").string() + ": " + std::strerror(errno));
      for (const char* file : {"CONFIG.INI", "secrets.ini"}) {
        if (!fs::exists(fs::path(home) / file)) continue;
        copyFile(fs::path(home) / file, staging / file, std::string(file) == "secrets.ini" ? 0600 : 0644);
      }
      setProgramFolder(staging.string());
      {
        std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(staging.string(), home);
        result = setupDemo(staging.string(), templates, *sql);
      }  // the instance closes before its files move
      setProgramFolder(home);
      writeReadyMark(staging);
      finishStagedSetup(home);
    } else {
      // A home with an instance of its own is completed in place; an
      // interrupted run is completed by the next.
      if (!makeFolders(home + "/Data", kPrivateFolderMode)) throw QuillError("Cannot create " + home + "/Data");
      std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home);
      if (templates.empty() && !(catalogueHasDemo(*sql) && databaseExists(*sql, kDemoAccount))) {
        throw QuillError("the template backups quillfzdb and DemoAcnt were not found beside " + executablePath +
                         "; build the project first");
      }
      result = setupDemo(home, templates, *sql);
    }
  } catch (const std::exception& e) {
    setProgramFolder(home);
    std::error_code ec;
    if (!fs::exists(staging / kStagingReady, ec)) fs::remove_all(staging, ec);
    std::fprintf(stderr, "quillfzs: setting up the demo failed: %s\n", e.what());
    return 1;
  }
  std::fputs(setupDemoReport(result, home, port, reachableAddresses()).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

std::string setupDemoReport(const DemoSetupResult& result, const std::string& home, int port,
                            const std::vector<std::string>& addresses) {
  std::string text = std::string("status=") + (result.created ? "created" : "unchanged") + "\n";
  if (!result.created) text.append("message=").append(home).append(" is set up already; nothing was changed\n");
  text.append("home=").append(home).append("\n");
  text.append("host=127.0.0.1\n");
  text.append("port=").append(std::to_string(port)).append("\n");
  text.append("account=").append(kDemoAccount).append("\n");
  text.append("account_name=").append(kDemoAccountName).append("\n");
  text.append("operator=").append(kDemoOperator).append("\n");
  if (result.created) text.append("password=").append(result.password).append("\n");
  if (!addresses.empty()) {
    std::string list;
    for (const auto& a : addresses) list += (list.empty() ? "" : ", ") + a;
    text.append("addresses=").append(list).append("\n");
    text.append("example=quill call --host ").append(addresses.front()).append(" --port ").append(std::to_string(port))
        .append(" ConnectDB SHOP-PC1 ").append(addresses.front()).append(" -- ChangeDB ").append(kDemoAccount)
        .append(" -- GetSysValue CompanyName\n");
  }
  return text;
}

}  // namespace quill
