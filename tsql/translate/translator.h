#pragma once
// Translation of parsed T-SQL into SQLite SQL, with T-SQL typing. Names are
// resolved against the catalogue, every expression gets its declared type,
// and conversions follow SQL Server's precedence rules (explicitly, in the
// generated SQL, with the engine's SQL functions where SQLite's own
// behaviour differs). Variables and @@functions become bound parameters.
//
// The result of a translation is kept by the statement and reused: it holds
// no values, only the SQL text, what to bind and the result metadata.

#include <string>
#include <vector>

#include "tsql/parse/ast.h"
#include "tsql/catalog/catalog.h"
#include "tsql/result.h"
#include "tsql/types.h"

namespace quill::tsql {

struct MergeStmt;
struct MergeTranslation;

// What a bound parameter ?N takes at execution.
struct ParamRef {
  enum class Kind : uint8_t { Variable, System, Literal } kind = Kind::Variable;
  int slot = -1;  // Variable: slot; System: a SystemValue; Literal: index in SqlText::literals
};

enum class SystemValue : int {
  Error,
  RowCount,
  Identity,
  ScopeIdentity,
  TranCount,
  Spid,
  NestLevel,
  FetchStatus,
  ServerName,
  Version,
  ProcId,
  Language,
  DateFirst,
  MaxConnections,
  LockTimeout,
  Options,
  ServiceName,
  MicrosoftVersion,
  CursorRows,
  Count
};

// A conversion the translation applied to a literal (CAST, assignment).
struct LiteralStep {
  TypeInfo from, to;
  int style = -1;
  bool failOnTruncate = false;
};

// A literal of a statement with a shape, bound instead of written out: the
// statement's literal `ordinal` after `steps`, and the value it had in the
// statement translated.
struct LiftedLiteral {
  int ordinal = 0;
  std::vector<LiteralStep> steps;
  Value value;
};

// One SQLite statement of a translation.
struct SqlText {
  std::string sql;
  std::vector<ParamRef> params;  // ?1..?n in order
  std::vector<ResultColumn> columns;
  std::vector<int> assignSlots;  // SELECT @v = ... / UPDATE ... RETURNING: the slot of each column
  std::vector<LiftedLiteral> literals;
  // False when the text depends on a lifted literal's value (a folded
  // constant, an ORDER BY position): then no other statement may share it.
  bool shareable = true;
};

// A translated expression: SQLite text and its T-SQL type.
struct SqlExpr {
  std::string sql;
  TypeInfo type;
  bool nullable = true;
  bool constant = false;     // a literal: value holds it
  bool isNullLiteral = false;
  bool aggregate = false;
  Value value;
  int lifted = -1;  // a bound literal: its index in the translation's literals
  const ColumnMeta* column = nullptr;  // a plain column reference
  std::string table;                   // its table
  // A chain the next operator of its kind may continue in place, so that a
  // long chain stays flat for SQLite: '+' "(x + y - z)", '|' "(x || y)",
  // 'i' "tsql_ichain(bits, x, y, ..., 'ops')" of chainTerms terms; 'k' a
  // checked integer step "tsql_ichk(x op y, bits)"; 0 none.
  char chain = 0;
  int chainTerms = 0;
};

// A temporary table a translation resolved, with its signature then: the
// translation holds while the session's table of that name has the same.
struct TempDependency {
  std::string name;  // lower case
  uint64_t signature = 0;
};

// Source of the types of variables (the current module's slots).
struct TranslationContext {
  Catalog* catalog = nullptr;
  const std::vector<VariableInfo>* variables = nullptr;
  std::string databaseName;
  std::string identityInsertTable;  // SET IDENTITY_INSERT t ON
  std::vector<TempDependency>* temps = nullptr;  // where resolved #tables are noted
  const std::vector<TableMeta>* pseudoTables = nullptr;  // in a trigger: inserted and deleted
};

class Translator {
 public:
  explicit Translator(TranslationContext context);

  // SELECT as a result set, or SELECT @v = ... (columns converted to the
  // variables' types).
  SqlText select(const Query& query);
  // One scalar expression as "SELECT expr", converted to `to` unless it is
  // Unknown.
  SqlText scalar(const Expr& expr, const TypeInfo& to);
  // A condition (IF/WHILE) as "SELECT CASE WHEN cond THEN 1 ELSE 0 END".
  SqlText condition(const Expr& expr);
  SqlText insert(const InsertStmt& stmt);
  // INSERT of rows produced elsewhere (INSERT ... EXEC): one row of ?1..?n
  // in the given value types.
  SqlText insertValues(const InsertStmt& stmt, const std::vector<TypeInfo>& valueTypes);
  SqlText update(const UpdateStmt& stmt);
  SqlText remove(const DeleteStmt& stmt);
  MergeTranslation merge(const MergeStmt& stmt);  // translate_merge.cpp
  // OUTPUT as RETURNING on a translated statement of `kind` 'I', 'U' or 'D'
  // (translate_output.cpp); setColumns: the columns an UPDATE sets.
  void outputClause(const OutputClause& out, const TableMeta& meta, char kind,
                    const std::vector<std::string>& setColumns, SqlText& t);

  // The SQLite type of a column definition and its CREATE TABLE text.
  std::string columnDefinition(const ColumnMeta& column, bool soleIntegerKey);
  // A computed column among a table's columns: sets its type from its
  // expression and gives its SQLite definition (translate_computed.cpp).
  std::string computedColumn(const std::vector<ColumnMeta>& columns, ColumnMeta& column);
  // A default expression text (as stored) translated to SQLite, in the
  // column's representation.
  std::string defaultSql(const ColumnMeta& column);
  // Result columns of a query without producing SQL for execution (views,
  // SELECT INTO).
  std::vector<ResultColumn> describe(const Query& query);
  const TableMeta& requireTable(const ObjectName& name);
  // A CHECK constraint's condition (as stored) over one row of `table`,
  // its columns qualified by `rowAlias` ("NEW" in a trigger), in SQLite
  // form (translate_constraints.cpp).
  std::string checkCondition(const TableMeta& table, const std::string& text, const std::string& rowAlias);

 private:
  struct Source;
  struct Scope;
  struct QueryOut;
  struct Call;  // a built-in function's call (translate_functions.cpp)

  // A query with its WITH list (translate_cte.cpp) and without.
  QueryOut query(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets);
  QueryOut queryBody(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets);
  QueryOut selectCore(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets,
                      bool withOrder);
  std::string fromClause(const std::vector<TableRefPtr>& from, Scope& scope);
  std::string tableRef(const TableRef& ref, Scope& scope);
  std::string apply(const TableRef& ref, Scope& scope);  // CROSS/OUTER APPLY (translate_apply.cpp)
  std::string pivotSource(const TableRef& ref, Scope& scope);  // PIVOT/UNPIVOT (translate_pivot.cpp)
  SqlExpr expr(const Expr& e, Scope* scope);
  SqlExpr column(const Expr& e, Scope* scope);
  SqlExpr rowId(const Expr& e, Scope* scope);  // kRowIdColumn (translate_cursor.cpp)
  SqlExpr userFunction(const Expr& e, Scope* scope);  // dbo.f(...) (translate_user_function.cpp)
  // FROM f(...) of an inline table function: its query as a derived table
  // whose parameters are the call's arguments.
  std::string inlineFunction(const TableRef& ref, Scope& scope);
  std::string stringSplit(const TableRef& ref, Scope& scope);  // translate_string_split.cpp
  SqlExpr inlineArgument(const Expr& parameter);
  struct InlineCall {
    const std::vector<ExprPtr>* args;
    Scope* scope;  // where the arguments are translated
    const Module* function;
  };
  std::vector<InlineCall> inlineCalls_;  // the inline functions being expanded, innermost last
  SqlExpr binary(const Expr& e, Scope* scope);
  SqlExpr logical(const Expr& e, Scope* scope);
  SqlExpr integerStep(const std::string& op, SqlExpr a, SqlExpr b, const TypeInfo& rt);
  SqlExpr comparison(const std::string& op, SqlExpr a, SqlExpr b);
  SqlExpr arithmetic(const std::string& op, SqlExpr a, SqlExpr b);
  SqlExpr function(const Expr& e, Scope* scope);  // the function table's entry
  // Window functions (translate_window.cpp).
  static bool isRankingFunction(const std::string& name);
  SqlExpr rankingFunction(const Expr& e, Scope* scope);
  std::string windowedAggregate(const Expr& e, std::string sql, Scope* scope);
  std::string overSql(const WindowSpec& w, Scope* scope);
  SqlExpr caseExpr(const Expr& e, Scope* scope);
  SqlExpr inExpr(const Expr& e, Scope* scope);
  SqlExpr subquery(const Query& q, Scope* scope, const TypeInfo* to);
  SqlExpr variable(int slot);
  SqlExpr systemValue(SystemValue v, const TypeInfo& type);
  SqlExpr literal(const Value& v, const TypeInfo& t);
  std::string predicate(const Expr& e, Scope* scope);  // a condition in SQLite form

 public:
  // e converted to type `to` (CAST/CONVERT, assignment when assign is set).
  SqlExpr convert(SqlExpr e, const TypeInfo& to, int style = -1, bool assign = false);
  // TRY_CAST / TRY_CONVERT: NULL where convert would fail (translate_try.cpp).
  SqlExpr tryConvert(SqlExpr e, const TypeInfo& to, int style);
  static std::string literalSql(const Value& v);

 private:
  // Counts the nesting of the translation under way (expressions, queries,
  // table sources) and checks the stack: SQL Server's 191 past the limit.
  class Nesting;

  std::string bind(ParamRef ref);
  // A statement literal bound as a parameter (Expr::literalOrdinal).
  SqlExpr liftedLiteral(const Expr& e);
  SqlExpr boundLiteral(LiftedLiteral l, const TypeInfo& t);
  // The translation reads the value of e (a constant): it may not be shared
  // when that value was a bound literal's.
  void readsValue(const SqlExpr& e) {
    if (e.lifted >= 0) shareable_ = false;
  }
  void readsValue(const Expr& e) {
    if (e.literalOrdinal >= 0) shareable_ = false;
  }
  // Starts a translation / hands its parameters and literals to t.
  void begin();
  void finish(SqlText& t);

  std::vector<ResultColumn> describeIn(const Query& q, Scope* scope);
  std::string fromWithTarget(const std::vector<TableRefPtr>& from, const TableMeta& meta, const std::string& targetName,
                             Scope& scope, std::string& targetAlias);
  std::string identityCall(const TableMeta& meta, int column);
  std::string defaultOrNull(const TableMeta& meta, int column);
  std::string conflictClause(const TableMeta& meta);
  std::string limitClause(const Expr* top, Scope* scope);
  // TOP, OFFSET and FETCH (translate_limit.cpp).
  struct RowLimitShape;
  std::string rowCount(const Expr& e, Scope* scope, char kind);
  std::string offsetClause(const Query& q, Scope* scope);
  std::string topClause(const Query& q, std::string sql, const RowLimitShape& shape, Scope* scope);

  // Common table expressions in scope, innermost last (translate_cte.cpp).
  struct CteBinding {
    std::string name;
    bool recursive = false;
    std::vector<ResultColumn> columns;
    std::vector<std::string> columnSql;
    std::string definition;  // name(columns) AS (query)
  };
  const CteBinding* findCte(const ObjectName& name) const;
  CteBinding commonTable(const CommonTableExpr& cte);
  std::string cteLevelColumn(const Query& q, const Scope& scope);
  // WITH lists of UPDATE, DELETE and MERGE (translate_cte_dml.cpp): binds
  // the list and gives its SQL prefix; the statement of a CTE target.
  std::string bindWith(const std::vector<CommonTableExpr>& with);
  // A statement's WITH list bound while the statement translates.
  struct WithList {
    WithList(Translator& t, const std::vector<CommonTableExpr>& with) : t_(t), mark_(t.ctes_.size()) {
      try {
        sql = t.bindWith(with);
      } catch (...) {
        t.ctes_.resize(mark_);
        throw;
      }
    }
    ~WithList() { t_.ctes_.resize(mark_); }
    WithList(const WithList&) = delete;
    WithList& operator=(const WithList&) = delete;
    std::string sql;

   private:
    Translator& t_;
    size_t mark_;
  };
  static const CommonTableExpr* targetCte(const std::vector<CommonTableExpr>& with, const ObjectName& target);
  SqlText cteDml(const CommonTableExpr& cte, const std::vector<SetClause>* sets, const Expr* where, const Expr* top,
                 bool output);
  std::vector<CteBinding> ctes_;
  const Query* cteMember_ = nullptr;  // the recursive member under translation
  int cteMaxRecursion_ = 0;

  TranslationContext ctx_;
  int depth_ = 0;
  bool assignTargets_ = false;
  std::vector<ParamRef> params_;
  std::vector<LiftedLiteral> lifted_;
  bool shareable_ = true;
};

}  // namespace quill::tsql
