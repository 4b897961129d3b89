#include "host/setup_demo.h"

#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/folders.h"
#include "core/ini_file.h"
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
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, target);
  }
  // The upgrade scripts ship beside the templates; clients run them by name
  // from the Data folder.
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    if (e.path().extension() != ".sql") continue;
    fs::path target = dataDir / e.path().filename();
    if (!fs::exists(target)) fs::copy_file(e.path(), target);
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
  for (const fs::path& candidate : {exeDir / "templates", exeDir / ".." / "sql" / "templates"}) {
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

int runSetupDemo(const std::string& executablePath, int port) {
  std::string home = fs::absolute(programFolder()).lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string templates = findTemplateFolder(executablePath);
  DemoSetupResult result;
  try {
    if (!makeFolders(home + "/Data", kPrivateFolderMode)) throw QuillError("Cannot create " + home + "/Data");
    std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home);
    if (templates.empty() && !(catalogueHasDemo(*sql) && databaseExists(*sql, kDemoAccount))) {
      throw QuillError("the template backups quillfzdb and DemoAcnt were not found beside " + executablePath +
                       "; build the project first");
    }
    result = setupDemo(home, templates, *sql);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillfzs: setting up the demo failed: %s\n", e.what());
    return 1;
  }
  std::fputs(setupDemoReport(result, home, port).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

std::string setupDemoReport(const DemoSetupResult& result, const std::string& home, int port) {
  std::string text = std::string("status=") + (result.created ? "created" : "unchanged") + "\n";
  if (!result.created) text.append("message=").append(home).append(" is set up already; nothing was changed\n");
  text.append("home=").append(home).append("\n");
  text.append("host=127.0.0.1\n");
  text.append("port=").append(std::to_string(port)).append("\n");
  text.append("account=").append(kDemoAccount).append("\n");
  text.append("account_name=").append(kDemoAccountName).append("\n");
  text.append("operator=").append(kDemoOperator).append("\n");
  if (result.created) text.append("password=").append(result.password).append("\n");
  return text;
}

}  // namespace quill
