// The account-set catalogue: GetZT lists the catalogue in master, CreateZT
// restores a template or a backup file as a new account set and catalogues
// it, DeleteZT drops one and removes its row. Creating and deleting need
// the clients' SQL login and password and SQL Server authentication; the
// database work itself runs on the master-database tool with the
// maintenance login. The clients' login may have no right to write in
// master, so the catalogue's rows (and the catalogue itself where it is
// missing) are written by the tool too, and a new account set is opened to
// the clients' login there.

#include <optional>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/variant.h"
#include "settings/config.h"
#include "server/maintenance/backup_register.h"
#include "server/maintenance/catalogue.h"
#include "server/maintenance/names.h"
#include "server/rdm.h"
#include "server/rdm_maintenance.h"

namespace quill {
namespace {

// 0x800A0C46: a database of that name exists already.
constexpr int32_t kDatabaseExists = static_cast<int32_t>(0x800A0C46u);

constexpr const char* kSourceFileRefusal = "备份文件不存在或路径不正确，路径须是服务器上备份文件的完整路径。";
constexpr const char* kOrderMismatch = "账套序号与账套名称不符，没有删除任何账套。";

// A client's text value; Null reads as empty text.
std::string textOf(const Variant& v) { return v.isNull() ? std::string() : v.toString(); }

// IsDemo as a number: the template to restore, or nothing for a file.
std::optional<int32_t> templateChoice(const Variant& isDemo) {
  if (isDemo.isEmpty()) return 0;
  if (isDemo.isNull()) return std::nullopt;
  double number = 0;
  if (isDemo.isNumeric() || isDemo.type() == VarType::Bool) number = isDemo.toDouble();
  else if (!parseOleNumber(textOf(isDemo), number)) return std::nullopt;
  if (number == 0) return 0;
  if (number == 1) return 1;
  return std::nullopt;
}

void setTextParameter(db::Query& query, const char* name, const std::string& value) {
  query.parameters()
      .add(db::Parameter(name, db::FieldType::ftString, db::ParamDirection::pdInput, 50))
      .setValue(Variant(value));
}

void prepare(db::Query& query, const char* sql) {
  query.close();
  query.parameters().clear();
  query.sql() = {sql};
}

}  // namespace

void TQuillFzServer::GetZT(int32_t& Param1) {
  // The catalogue's statements make what is missing and change nothing
  // otherwise: only a missing catalogue needs the maintenance login.
  db::Query& present = components_.qry_Execute;
  prepare(present, maintenance::kCatalogueObjectsSql);
  present.open();
  bool complete = present.fieldByName("present").toInt32() >= 2;
  present.close();
  if (!complete) {
    CallerSettings settings = readCallerSettings(components_.cnnAdo);
    AdminTools admin = connectAdminTools(settings);
    bool made = admin.ok && admin.tools->ExecuteIn(settings.database, maintenance::kCatalogueTableSql) &&
                admin.tools->ExecuteIn(settings.database, maintenance::kCatalogueProcedureSql);
    if (admin.ok && !made) admin.tools->GetLastErrorText(admin.error);
    if (!made) throw QuillError(admin.error);
  }
  // sp_Open stays prepared: the client fetches the rows through pv_sp_Open.
  db::StoredProc& sp = components_.sp_Open;
  sp.close();
  sp.parameters().clear();
  sp.setProcedureName(maintenance::kCatalogueListProcedure);
  sp.refreshParameters();
  sp.execProc();
  Param1 = sp.parameters()[0].value().toInt32();
}

void TQuillFzServer::CreateZT(const Variant& szUserName, const Variant& szPassword, const Variant& szFullname,
                              const Variant& dbname, const Variant& IsDemo, const std::string& sFilePath,
                              int32_t& nRet, std::string& sErrorMsg) {
  sErrorMsg.clear();
  CallerSettings settings = readCallerSettings(components_.cnnAdo);
  if (usesWindowsSecurity(settings.windowsSecurity)) {
    nRet = -2;
    return;
  }
  if (szPassword.isNull() || !credentialsMatch(settings, textOf(szUserName), textOf(szPassword))) {
    nRet = -1;
    return;
  }
  // Everything the client names is checked before anything changes, so that
  // no database is left without its catalogue row.
  std::string database = textOf(dbname);
  std::string fullName = textOf(szFullname);
  std::optional<int32_t> choice = templateChoice(IsDemo);
  std::optional<std::string> source;
  if (choice) {
    source = maintenance::dataFolder() + "/" +
             (*choice == 0 ? maintenance::kStandardTemplateName : maintenance::kDemoTemplateName);
  } else {
    source = maintenance::existingSourceFile(sFilePath);
  }
  std::optional<std::string> refusal = maintenance::refuseDatabaseName(database);
  if (!refusal) refusal = maintenance::refuseDisplayName(fullName);
  if (!refusal && !source) refusal = kSourceFileRefusal;
  if (refusal) {
    nRet = -8;
    sErrorMsg = *refusal;
    return;
  }

  components_.cnnAdo.setDefaultDatabase("master");
  db::Query& count = components_.qry_Execute;
  prepare(count, maintenance::kDatabaseCountSql);
  setTextParameter(count, "@dbname", database);
  count.open();
  int32_t existing = count.fieldByName("dbcount").toInt32();
  count.close();
  if (existing >= 1) {
    nRet = kDatabaseExists;
    return;
  }

  bool restored = false;
  {
    AdminTools admin = connectAdminTools(settings);
    std::string restore = maintenance::restoreAccountSetSql(database, *source, maintenance::dataFolder());
    restored = admin.ok && admin.tools->ExecuteIn("master", restore);
    if (admin.ok && !restored) admin.tools->GetLastErrorText(admin.error);
    if (restored && choice == 1) admin.tools->ExecuteIn(database, maintenance::kDemoDatesSql);
    // The clients work in it with their own login; a set that they could
    // not enter is taken away again rather than catalogued.
    if (restored && !equalsNoCase(admin.login, settings.login) &&
        !admin.tools->ExecuteIn(database, maintenance::grantDatabaseAccessSql(settings.login))) {
      admin.tools->GetLastErrorText(admin.error);
      admin.tools->ExecuteIn("master", maintenance::dropDatabaseSql(database));
      restored = false;
    }
    if (!restored) {
      nRet = -8;
      sErrorMsg = admin.error;
      return;
    }
    if (!admin.tools->ExecuteIn("master", maintenance::catalogueInsertText(database, fullName))) {
      admin.tools->GetLastErrorText(admin.error);
      throw QuillError(admin.error);
    }
  }
  nRet = 0;
}

void TQuillFzServer::DeleteZT(const std::string& Param1, const std::string& Param2, int32_t Param3,
                              int32_t& Param4, const std::string& AccountName) {
  CallerSettings settings = readCallerSettings(components_.cnnAdo);
  if (usesWindowsSecurity(settings.windowsSecurity)) {
    Param4 = -2;
    return;
  }
  if (!credentialsMatch(settings, Param1, Param2)) {
    Param4 = -1;
    return;
  }
  if (std::optional<std::string> refusal = maintenance::refuseDatabaseName(AccountName)) throw QuillError(*refusal);

  // The catalogue is in master, and a connection in the account set would
  // keep it from being dropped.
  components_.cnnAdo.setDefaultDatabase("master");
  db::Query& query = components_.qry_Open;
  prepare(query, maintenance::kCatalogueRowSql);
  query.parameters()
      .add(db::Parameter("@order", db::FieldType::ftInteger, db::ParamDirection::pdInput))
      .setValue(Variant(Param3));
  query.open();
  bool named = !query.eof() && equalsNoCase(textOf(query.fieldByName("dbname")), AccountName);
  query.close();
  if (!named) throw QuillError(kOrderMismatch);

  // Drop first: a database that cannot be dropped (in use) keeps its row.
  {
    AdminTools admin = connectAdminTools(settings);
    bool done = admin.ok && admin.tools->ExecuteIn("master", maintenance::dropDatabaseSql(AccountName)) &&
                admin.tools->ExecuteIn("master", maintenance::catalogueDeleteText(Param3));
    if (admin.ok && !done) admin.tools->GetLastErrorText(admin.error);
    if (!done) throw QuillError(admin.error);
  }
  Param4 = 0;
}

}  // namespace quill
