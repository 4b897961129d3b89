#pragma once
// The account-set catalogue in master (table QuillcwZt, listing procedure
// quillcw_getzt) and the statements that create an account set from a
// template or a backup file: the texts that clients' catalogue calls and the
// demo setup run.

#include <cstdint>
#include <string>

namespace quill::maintenance {

// The catalogue table and its listing procedure, each made when missing
// (six lines each, joined with CR LF).
extern const char* const kCatalogueTableSql;
extern const char* const kCatalogueProcedureSql;
// The listing procedure as a stored procedure component names it.
inline constexpr const char* kCatalogueListProcedure = "quillcw_getzt;1";

// The count of databases named @dbname.
extern const char* const kDatabaseCountSql;
// The dbname of the row [order] = @order ("dbname"; no row when none).
extern const char* const kCatalogueRowSql;

// The templates in the Data folder.
inline constexpr const char* kStandardTemplateName = "quillfzdb";
inline constexpr const char* kDemoTemplateName = "DemoAcnt";
// Their logical files.
inline constexpr const char* kLogicalData = "quillfz_data";
inline constexpr const char* kLogicalLog = "quillfz_log";

// restore database [name] from disk='source' with move 'quillfz_data' to
// '<data>/<name>.mdf',move 'quillfz_log' to '<data>/<name>.ldf'.
std::string restoreAccountSetSql(const std::string& database, const std::string& sourceFile,
                                 const std::string& dataFolder);

// Dates every demo document today (dlya, dlyndx with its accounting time,
// dlydata, bakdly).
extern const char* const kDemoDatesSql;

// DROP DATABASE [name].
std::string dropDatabaseSql(const std::string& database);

// Whether both catalogue objects exist in the connection's database
// ("present": 2 when they do).
extern const char* const kCatalogueObjectsSql;
// The catalogue row and its deletion as texts for the master-database tool,
// which takes no parameters: the values quoted.
std::string catalogueInsertText(const std::string& database, const std::string& fullName);
std::string catalogueDeleteText(int32_t order);

// Makes `login` a user of the connection's database; a login that is one
// already (15023) is left as it is.
std::string grantDatabaseAccessSql(const std::string& login);

}  // namespace quill::maintenance
