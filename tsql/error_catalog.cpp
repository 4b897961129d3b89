// The engine's error catalogue: every error it raises, by number, with
// SQL Server's severity, state and English text. %1, %2, ... mark where the
// arguments go. Kept sorted by number.

#include <algorithm>
#include <iterator>

#include "tsql/error.h"

namespace quill::tsql {

namespace {

// Each row is {number, severity, state, text}. The numbers rise strictly from 102 to 50000 with no
// repeats, which the binary search in findError depends on. A row inserted out of order can make
// lookups of it, or of its neighbours, return null, and raise then reports 50000 instead. Every
// severity here is 11 or more, so isError() is true for each entry. The 50000 row's text is just
// "%1", so raise(50000, {msg}) yields msg verbatim. This is separate from the message raiseAt
// builds for unknown numbers, which does not read this row.
const ErrorEntry kErrors[] = {
    {102, 15, 1, "Incorrect syntax near %1."},
    {104, 15, 1, "ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator."},
    {105, 15, 1, "Unclosed quotation mark after the character string '%1'."},
    {108, 15, 1, "The ORDER BY position number %1 is out of range of the number of items in the select list."},
    {109, 15, 1, "There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."},
    {110, 15, 1, "There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."},
    {113, 15, 1, "Missing end comment mark '*/'."},
    {116, 16, 1, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."},
    {119, 15, 1, "Must pass parameter number %1 and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'."},
    {132, 15, 1, "The label '%1' has already been declared. Label names must be unique within a query batch or stored procedure."},
    {133, 15, 1, "A GOTO statement references the label '%1' but the label has not been declared."},
    {134, 15, 1, "The variable name '%1' has already been declared. Variable names must be unique within a query batch or stored procedure."},
    {137, 15, 2, "Must declare the scalar variable \"%1\"."},
    {141, 15, 1, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations."},
    {155, 15, 1, "'%1' is not a recognized datepart option."},
    {174, 15, 1, "The %1 function requires %2 argument(s)."},
    {189, 15, 1, "The coalesce function requires 2 to 254 arguments."},
    {191, 15, 1, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries."},
    {195, 15, 10, "'%1' is not a recognized built-in function name."},
    {201, 16, 4, "Procedure or function '%1' expects parameter '%2', which was not supplied."},
    {205, 16, 1, "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists."},
    {207, 16, 1, "Invalid column name '%1'."},
    {208, 16, 1, "Invalid object name '%1'."},
    {209, 16, 1, "Ambiguous column name '%1'."},
    {213, 16, 1, "Column name or number of supplied values does not match table definition."},
    {214, 16, 1, "Procedure expects parameter '%1' of type %2."},
    {217, 16, 1, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32)."},
    {226, 16, 1, "%1 statement not allowed within multi-statement transaction."},
    {229, 14, 5, "The %1 permission was denied on the object '%2', database 'master', schema 'dbo'."},
    {235, 16, 1, "Cannot convert a char value to money. The char value has incorrect syntax."},
    {241, 16, 1, "Conversion failed when converting date and/or time from character string."},
    {242, 16, 1, "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value."},
    {245, 16, 1, "Conversion failed when converting the %1 value '%2' to data type %3."},
    {262, 14, 1, "%1 permission denied in database '%2'."},
    {263, 16, 1, "Must specify table to select from."},
    {271, 16, 1, "The column \"%1\" cannot be modified because it is either a computed column or is the result of a UNION operator."},
    {402, 16, 1, "The data types %1 and %2 are incompatible in the %3 operator."},
    {506, 16, 1, "The invalid escape character \"%1\" was specified in a LIKE predicate."},
    {515, 16, 2, "Cannot insert the value NULL into column '%1', table '%2'; column does not allow nulls. %3 fails."},
    {517, 16, 1, "Adding a value to a 'datetime' column caused an overflow."},
    {529, 16, 1, "Explicit conversion from data type %1 to %2 is not allowed."},
    {535, 16, 1, "The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart."},
    {536, 16, 1, "Invalid length parameter passed to the %1 function."},
    {537, 16, 1, "Invalid length parameter passed to the LEFT or SUBSTRING function."},
    {544, 16, 1, "Cannot insert explicit value for identity column in table '%1' when IDENTITY_INSERT is set to OFF."},
    {574, 16, 1, "DROP DATABASE statement cannot be used inside a user transaction."},
    {628, 16, 1, "Cannot issue SAVE TRANSACTION when there is no active transaction."},
    {823, 24, 1, "The operating system returned an error on database '%1': %2"},
    {911, 16, 1, "Database '%1' does not exist. Make sure that the name is entered correctly."},
    {916, 14, 1, "The server principal \"%1\" is not able to access the database \"%2\" under the current security context."},
    {1013, 16, 1, "The objects \"%1\" and \"%2\" in the FROM clause have the same exposed names. Use correlation names to distinguish them."},
    {1038, 15, 1, "An object or column name is missing or empty. For SELECT INTO statements, verify each column has a name. For other statements, look for empty alias names. Aliases defined as \"\" or [] are not allowed. Change the alias to a valid name."},
    {1051, 16, 1, "Views cannot reference variables or parameters."},
    {1101, 16, 1, "The result of replicate is too long."},
    {1105, 17, 1, "Could not allocate space for database '%1' because the disk is full."},
    {1222, 16, 1, "Lock request time out period exceeded."},
    {1505, 16, 1, "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name 'dbo.%1' and the index name '%2'."},
    {1801, 16, 1, "Database '%1' already exists. Choose a different database name."},
    {1802, 16, 1, "CREATE DATABASE failed. %1"},
    {1828, 16, 1, "The logical file name \"%1\" is already in use. Choose a different name."},
    {1834, 16, 1, "The file '%1' cannot be overwritten.  It is being used by database '%2'."},
    {1911, 16, 1, "Column name '%1' does not exist in the target table or view."},
    {1913, 16, 1, "The operation failed because an index or statistics with name '%1' already exists on table '%2'."},
    {1939, 16, 1, "Cannot create index on view '%1' because the view is not schema bound."},
    {2601, 14, 1, "Cannot insert duplicate key row in object 'dbo.%1' with unique index '%2'."},
    {2627, 14, 1, "Violation of %1 constraint '%2'. Cannot insert duplicate key in object 'dbo.%3'."},
    {2702, 16, 1, "Database '%1' does not exist."},
    {2705, 16, 1, "Column names in each table must be unique. Column name '%1' in table '%2' is specified more than once."},
    {2714, 16, 6, "There is already an object named '%1' in the database."},
    {2715, 16, 1, "Column, parameter, or variable #%1: Cannot find data type %2."},
    {2744, 16, 1, "Multiple identity columns specified for table '%1'. Only one identity column per table is allowed."},
    {2749, 16, 1, "Identity column '%1' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable."},
    {2812, 16, 62, "Could not find stored procedure '%1'."},
    {3013, 16, 1, "%1 is terminating abnormally."},
    {3021, 16, 1, "Cannot perform a backup or restore operation within a transaction."},
    {3101, 16, 1, "Exclusive access could not be obtained because the database is in use."},
    {3110, 14, 1, "User does not have permission to RESTORE database '%1'."},
    {3154, 16, 1, "The backup set holds a backup of a database other than the existing '%1' database."},
    {3201, 16, 1, "Cannot open backup device '%1'. Operating system error %2."},
    {3202, 16, 1, "Write on \"%1\" failed: %2"},
    {3203, 16, 1, "Read on \"%1\" failed: %2"},
    {3234, 16, 1, "Logical file '%1' is not part of database '%2'. Use RESTORE FILELISTONLY to list the logical file names."},
    {3241, 16, 1, "The media family on device '%1' is incorrectly formed. SQL Server cannot process this media family."},
    {3623, 16, 1, "An invalid floating point operation occurred."},
    {3701, 11, 5, "Cannot drop the %1 '%2', because it does not exist or you do not have permission."},
    {3702, 16, 1, "Cannot drop database \"%1\" because it is currently in use."},
    {3703, 11, 7, "Cannot drop the index '%1.%2', because it does not exist or you do not have permission."},
    {3708, 16, 1, "Cannot drop the database 'master' because it is a system database."},
    {3728, 16, 1, "'%1' is not a constraint."},
    {3902, 16, 1, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {3903, 16, 1, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {4060, 11, 1, "Cannot open database \"%1\" requested by the login. The login failed."},
    {4104, 16, 1, "The multi-part identifier \"%1\" could not be bound."},
    {4405, 16, 1, "View or function '%1' is not updatable because the modification affects multiple base tables."},
    {4406, 16, 1, "Update or insert of view or function '%1' failed because it contains a derived or constant field."},
    {4511, 16, 1, "Create View or Function failed because no column name was specified for column %1."},
    {4901, 16, 1, "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '%1' cannot be added to non-empty table '%2' because it does not satisfy these conditions."},
    {4924, 16, 1, "ALTER TABLE DROP COLUMN failed because column '%1' does not exist in table '%2'."},
    {4929, 16, 1, "Cannot alter the view '%1'."},
    {5120, 16, 1, "Unable to open the physical file \"%1\". %2"},
    {5123, 16, 1, "CREATE FILE encountered operating system error 5(Access is denied.) while attempting to open or create the physical file '%1'."},
    {5133, 16, 1, "Directory lookup for the file \"%1\" failed with the operating system error 3(The system cannot find the path specified.)."},
    {5170, 16, 1, "Cannot create file '%1' because it already exists. Change the file path or the file name, and retry the operation."},
    {6102, 14, 1, "User does not have permission to use the KILL statement."},
    {6104, 16, 1, "Cannot use KILL to kill your own process."},
    {6106, 16, 2, "Process ID %1 is not an active process ID."},
    {6401, 16, 1, "Cannot roll back %1. No transaction or savepoint of that name was found."},
    {8016, 16, 1, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. Parameter data type 0x%1%2 is unknown."},
    {8101, 16, 1, "An explicit value for the identity column in table '%1' can only be specified when a column list is used and IDENTITY_INSERT is ON."},
    {8102, 16, 1, "Cannot update identity column '%1'."},
    {8106, 16, 1, "Table '%1' does not have the identity property. Cannot perform SET operation."},
    {8110, 16, 1, "Cannot add multiple PRIMARY KEY constraints to table '%1'."},
    {8114, 16, 5, "Error converting data type %1 to %2."},
    {8115, 16, 2, "Arithmetic overflow error converting %1 to data type %2."},
    {8116, 16, 1, "Argument data type is invalid for argument 3 of convert function."},
    {8117, 16, 1, "Operand data type %1 is invalid for %2."},
    {8134, 16, 1, "Divide by zero error encountered."},
    {8144, 16, 2, "Procedure or function %1 has too many arguments specified."},
    {8145, 16, 1, "%1 is not a parameter for procedure %2."},
    {8152, 16, 14, "String or binary data would be truncated."},
    {8155, 16, 1, "No column name was specified for column %1 of '%2'."},
    {8162, 16, 1, "The formal parameter \"%1\" was not declared as an OUTPUT parameter, but the actual parameter passed in requested output."},
    {8169, 16, 2, "Conversion failed when converting from a character string to uniqueidentifier."},
    {8178, 16, 1, "The parameterized query expects the parameter '%1', which was not supplied."},
    {8179, 16, 1, "Could not find prepared statement with handle %1."},
    {8631, 17, 1, "Internal error: Server stack limit has been reached. Please look for potentially deep nesting in your query, and try to simplify it."},
    {15007, 16, 1, "'%1' is not a valid login or you do not have permission."},
    {15023, 16, 1, "User, group, or role '%1' already exists in the current database."},
    {15025, 16, 1, "The server principal '%1' already exists."},
    {15118, 16, 1, "Could not create a password salt."},
    {15151, 16, 1, "Cannot %1 the %2 '%3', because it does not exist or you do not have permission."},
    {15197, 16, 1, "There is no text for object '%1'."},
    {15247, 16, 1, "User does not have permission to perform this action."},
    {15250, 16, 1, "The database name component of the object qualifier must be the name of the current database."},
    {15405, 11, 1, "Cannot use the special principal 'sa'."},
    {15412, 11, 1, "'%1' is not a known fixed role."},
    {16945, 16, 1, "Server cursors are not supported by this server; use forward-only result sets."},
    {18456, 14, 1, "Login failed for user '%1'."},
    {40000, 16, 1, "%1 is not supported by the embedded engine."},
    {50000, 16, 1, "%1"},
};

}  // namespace

// The span views the static array directly, so it stays valid for the whole program and its size
// always matches the row count.
std::span<const ErrorEntry> errorCatalogue() { return kErrors; }

// Runs a binary search over the sorted table in logarithmic time. A linear scan would not need the
// ordering, but the lookup runs on every raise.
const ErrorEntry* findError(int number) {
  // The comparator takes an entry and a bare int, so no ErrorEntry has to be built for the search
  // key. lower_bound lands on the first row whose number is not below the one sought. For example,
  // 103 lands on the 104 row, and 60000 lands on end().
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), number,
                             [](const ErrorEntry& e, int n) { return e.number < n; });
  // Landing on a row is not a match by itself: the number must also be equal. So 103 returns null
  // even though lower_bound stopped at 104, and end() is checked first so it is never
  // dereferenced.
  return it != std::end(kErrors) && it->number == number ? it : nullptr;
}

// Makes a single left-to-right pass. Only a '%' directly followed by a digit from 1 to 9 is a
// placeholder, so at most nine arguments can be placed. Extra args are ignored, and argument text
// is copied without being scanned again, so an argument containing "%1" stays literal. For
// example, "Invalid column name '%1'." with {"x"} gives "Invalid column name 'x'.", and the
// adjacent "%1%2" with {"A", "B"} gives "AB".
std::string fillErrorText(std::string_view text, std::initializer_list<std::string> args) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bounds check stops a '%' in the last position from reading past the text; such a '%' is
    // copied as is. "%0", "%%" and "%a" fail the digit test and are copied as written. "%12" is
    // read as placeholder %1 followed by a literal '2'.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      // The pre-increment moves past the digit so the loop's own ++i then steps past it. The
      // placeholder number maps to a zero-based index, so %1 is args[0] and %3 is args[2].
      size_t k = static_cast<size_t>(text[++i] - '1');
      // A placeholder with no matching argument adds nothing. For example, "%1 to %2" with only
      // {"int"} gives "int to ".
      if (k < args.size()) out += *(args.begin() + k);
      // Skips the literal copy below, so the '%' and the digit never reach the output.
      continue;
    }
    // Every character outside a placeholder is copied one by one, including quotes around a
    // placeholder, as in '%1'.
    out += text[i];
  }
  return out;
}

}  // namespace quill::tsql
