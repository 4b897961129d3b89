/*
 * Holds the account-set catalogue's SQL, both as fixed texts and as builders that splice names and
 * values in through bracketed and quotedText. The fixed texts are run as they stand or with the
 * named parameters @dbname and @order.
 */
#include "server/maintenance/catalogue.h"

#include "server/maintenance/names.h"

namespace quill::maintenance {

// The IDENTITY column [order] numbers the rows; kCatalogueRowSql and catalogueDeleteText select
// and delete by it.
const char* const kCatalogueTableSql =
    "IF NOT EXISTS(SELECT 1 FROM sysobjects \r\n"
    "               WHERE id = object_id('QuillcwZt') AND type='U') \r\n"
    "  CREATE TABLE QuillcwZt\r\n"
    "    ([order]  INT     IDENTITY ,\r\n"
    "     dbname   VARCHAR(50) NULL ,\r\n"
    "     fullname VARCHAR(50) NULL)";

// In SQL Server, CREATE PROCEDURE must open its own batch, so it runs inside exec() behind the
// existence check.
const char* const kCatalogueProcedureSql =
    "IF NOT EXISTS(SELECT 1 FROM sysobjects \r\n"
    "               WHERE id = object_id('quillcw_getzt') AND type='P') \r\n"
    "  exec('CREATE PROCEDURE quillcw_getzt AS\r\n"
    "   set nocount off\r\n"
    "     select * from quillcwzt\r\n"
    "     return 0')";

const char* const kDatabaseCountSql = "select count(*) as dbcount from sysdatabases where name = @dbname";
const char* const kCatalogueRowSql = "select dbname from quillcwzt where [order] = @order";

// One batch reads getdate() once. Style 120 into varchar(10) keeps only yyyy-mm-dd, so all four
// tables get the same date, and dlyndx also gets the full time.
const char* const kDemoDatesSql =
    "declare @date varchar(10),@day datetime  select @date = convert(varchar(10),getdate(),120),@day = getdate() "
    "update dlya set date = @date update dlyndx set date = @date,accounttime = @day update dlydata set date = @date "
    "update bakdly set date = @date";

std::string restoreAccountSetSql(const std::string& database, const std::string& sourceFile,
                                 const std::string& dataFolder) {
  // For database "zt01" and data folder "/srv/Data", the files go to /srv/Data/zt01.mdf and
  // /srv/Data/zt01.ldf.
  std::string files = dataFolder + "/" + database;
  return "restore database " + bracketed(database) + " from disk=" + quotedText(sourceFile) + " with move " +
         quotedText(kLogicalData) + " to " + quotedText(files + ".mdf") + ",move " + quotedText(kLogicalLog) +
         " to " + quotedText(files + ".ldf");
}

std::string dropDatabaseSql(const std::string& database) { return "DROP DATABASE " + bracketed(database); }

const char* const kCatalogueObjectsSql =
    "select count(*) as present from sysobjects "
    "where (id = object_id('QuillcwZt') and type = 'U') or (id = object_id('quillcw_getzt') and type = 'P')";

std::string catalogueInsertText(const std::string& database, const std::string& fullName) {
  return "insert into quillcwzt(dbname, fullname) values(" + quotedText(database) + ", " + quotedText(fullName) + ")";
}

std::string catalogueDeleteText(int32_t order) {
  return "delete from quillcwzt where [order] = " + std::to_string(order);
}

std::string grantDatabaseAccessSql(const std::string& login) {
  std::string name = bracketed(login);
  // Any error other than 15023 is raised again at severity 16, so the caller still sees the
  // failure.
  return "BEGIN TRY CREATE USER " + name + " FOR LOGIN " + name +
         " END TRY BEGIN CATCH IF ERROR_NUMBER() <> 15023 BEGIN DECLARE @m nvarchar(2048) "
         "SET @m = ERROR_MESSAGE() RAISERROR(@m, 16, 1) END END CATCH";
}

}  // namespace quill::maintenance
