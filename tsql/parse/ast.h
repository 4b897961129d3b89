#pragma once
// The parsed form of T-SQL batches and procedure bodies. The parser builds
// it, resolving every @variable to a slot of the batch or procedure; the
// translator turns its data statements into SQLite SQL and the interpreter
// walks its control flow. A tree is used by one session at a time; each
// statement keeps the translated plan of its own (see executor.h).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tsql {

struct PivotClause;
struct Query;
struct StatementPlan;
struct WindowSpec;

// A name of up to four parts (server.database.schema.object); parts[0] is
// the object. Empty parts stand for omitted ones ("db..t").
// An object of a schema other than dbo is stored under "schema.object":
// foldSchema() makes parts[0] that stored name and keeps parts[1] as
// written, so that every lookup by object() finds it.
struct ObjectName {
  std::vector<std::string> parts;  // reversed: object, schema, database, server
  bool schemaInName = false;
  const std::string& object() const { return parts[0]; }
  std::string database() const { return parts.size() > 2 ? parts[2] : std::string(); }
  bool empty() const { return parts.empty(); }
  std::string display() const;  // as written, dots between
  std::string unqualified() const { return schemaInName ? parts[0].substr(parts[1].size() + 1) : parts[0]; }
  void foldSchema();
};

enum class ExprKind : uint8_t {
  Literal,
  Variable,
  SystemVariable,
  Column,
  Star,
  Unary,
  Binary,
  IsNull,
  Like,
  Between,
  InList,
  InQuery,
  Exists,
  Subquery,
  Case,
  Function,
  Cast,
};

struct Expr {
  ExprKind kind;
  uint32_t line = 0;
  // Literal: value and type. Cast: target type.
  Value value;
  TypeInfo type;
  // Variable: slot; SystemVariable: name in lower case ("@@error").
  int slot = -1;
  std::string name;  // Variable "@x", Function name (lower case), Column name, Star qualifier
  std::vector<std::string> qualifier;  // Column/Star: table alias or name parts (reversed)
  std::string op;    // Unary/Binary operator: "-", "+", "~", "not", "and", "or", "=", "<>", ...
  bool negated = false;   // NOT LIKE, NOT IN, NOT BETWEEN, IS NOT NULL
  bool distinct = false;  // aggregate(DISTINCT ...)
  bool starArg = false;   // count(*)
  std::vector<std::unique_ptr<Expr>> args;  // operands, IN list, CASE: operand? then when/then pairs, else
  bool hasCaseOperand = false;
  bool hasElse = false;
  std::unique_ptr<Query> query;  // InQuery, Exists, Subquery
  // Literal read from a token: the token's index in the batch; and, in a
  // statement with a shape (Stmt::shape), its place among the statement's
  // literals, which the translation binds instead of writing them out.
  int32_t literalToken = -1;
  int32_t literalOrdinal = -1;
  std::unique_ptr<WindowSpec> over;  // Function: OVER (...)

  explicit Expr(ExprKind k) : kind(k) {}
  ~Expr();
};
using ExprPtr = std::unique_ptr<Expr>;

// CrossApply/OuterApply: the right side is evaluated for each row of the left.
enum class JoinKind : uint8_t { Inner, Left, Right, Full, Cross, CrossApply, OuterApply };

struct TableRef {
  enum class Kind : uint8_t { Named, Derived, Join } kind = Kind::Named;
  ObjectName name;                 // Named
  std::string alias;
  std::unique_ptr<Query> derived;  // Derived
  bool isCall = false;             // Named: a table function called with args
  std::vector<std::unique_ptr<Expr>> args;
  std::vector<std::string> columnAliases;
  JoinKind join = JoinKind::Inner; // Join
  std::unique_ptr<TableRef> left, right;
  ExprPtr on;
  std::unique_ptr<PivotClause> pivot;  // Derived without a query: PIVOT or UNPIVOT

  TableRef() = default;
  ~TableRef();
};
using TableRefPtr = std::unique_ptr<TableRef>;

// source PIVOT (aggregate(value) FOR column IN ([a], [b], ...)) AS alias, or
// source UNPIVOT (value FOR column IN (a, b, ...)) AS alias.
struct PivotClause {
  bool unpivot = false;
  TableRefPtr source;
  ExprPtr aggregate;        // PIVOT: the aggregate call
  std::string valueColumn;  // UNPIVOT: the column of the values
  std::string forColumn;
  std::vector<std::string> values;
};

struct SelectItem {
  ExprPtr expr;
  std::string alias;     // AS alias, alias = expr, or 'alias'
  int assignSlot = -1;   // SELECT @v = expr
  std::string assignName;
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

// OUTPUT <columns of inserted/deleted> [INTO table [(columns)]].
struct OutputClause {
  std::vector<SelectItem> items;
  ObjectName into;
  std::vector<std::string> intoColumns;
};

// OVER (PARTITION BY ... ORDER BY ... [ROWS|RANGE ...]).
struct WindowSpec {
  std::vector<ExprPtr> partitionBy;
  std::vector<OrderItem> orderBy;
  std::string frame;  // the frame clause in SQLite's words, or empty
};

// WITH name [(columns)] AS (query): one common table expression.
struct CommonTableExpr {
  std::string name;
  std::vector<std::string> columns;
  std::unique_ptr<Query> query;

  CommonTableExpr() = default;
  CommonTableExpr(CommonTableExpr&&) noexcept;
  CommonTableExpr& operator=(CommonTableExpr&&) noexcept;
  ~CommonTableExpr();
};

// One SELECT ... FROM ... or a set operation of two queries.
struct Query {
  enum class Kind : uint8_t { Select, Union, UnionAll, Except, Intersect } kind = Kind::Select;
  std::unique_ptr<Query> left, right;  // set operations
  // Select:
  bool distinct = false;
  ExprPtr top;
  bool topPercent = false;
  std::vector<SelectItem> items;
  ObjectName into;  // SELECT ... INTO
  std::vector<TableRefPtr> from;
  ExprPtr where;
  std::vector<ExprPtr> groupBy;
  ExprPtr having;
  // Applies to the whole query:
  std::vector<OrderItem> orderBy;
  uint32_t line = 0;
  bool topWithTies = false;
  ExprPtr offset, fetch;              // ORDER BY ... OFFSET n ROWS FETCH NEXT m ROWS ONLY
  std::vector<CommonTableExpr> with;  // the statement's WITH list (its outermost query)
  int maxRecursion = -1;              // OPTION (MAXRECURSION n); -1 when not given

  Query() = default;
  ~Query();
};
using QueryPtr = std::unique_ptr<Query>;

// REFERENCES table [(columns)] [ON DELETE ...] [ON UPDATE ...]; the actions
// "no action", "cascade", "set null" or "set default".
struct ForeignKeyRef {
  ObjectName table;
  std::vector<std::string> columns;  // empty: the referenced table's primary key
  std::string onDelete = "no action", onUpdate = "no action";
};

struct ColumnDef {
  std::string name;
  TypeInfo type;
  bool nullable = true;
  bool explicitNull = false;
  bool identity = false;
  int64_t identityStart = 1;
  int64_t identityStep = 1;
  ExprPtr defaultValue;
  std::string defaultText;
  bool primaryKey = false;
  bool unique = false;
  ExprPtr computed;  // AS expr
  std::string computedText;  // the expression as written
  // CONSTRAINT names given to the column's DEFAULT, PRIMARY KEY, UNIQUE.
  std::string defaultName, keyName, uniqueName;
  std::vector<std::pair<std::string, std::string>> checks;  // CHECK: (name or empty, condition text)
  std::vector<std::pair<std::string, ForeignKeyRef>> references;  // REFERENCES: (name or empty, target)
};

struct TableConstraint {
  enum class Kind : uint8_t { PrimaryKey, Unique, Check, ForeignKey, Default } kind;
  std::string name;
  std::vector<std::string> columns;
  std::string column;  // DEFAULT ... FOR column
  ExprPtr expr;
  std::string exprText;
  ForeignKeyRef ref;  // FOREIGN KEY
};

struct ProcParam {
  std::string name;  // with '@'
  TypeInfo type;
  ExprPtr defaultValue;
  bool hasDefault = false;
  bool output = false;
  bool isCursor = false;  // @c CURSOR VARYING OUTPUT
  int slot = -1;
};

struct ExecArg {
  std::string name;  // "@p" for named arguments, else empty
  ExprPtr value;     // null for DEFAULT
  bool output = false;
};

enum class StmtKind : uint8_t {
  Declare,
  SetVariable,
  SetOption,
  Select,
  Insert,
  Update,
  Delete,
  Truncate,
  If,
  While,
  Block,
  Break,
  Continue,
  Return,
  Goto,
  Label,
  Exec,
  ExecString,
  RaiseError,
  Print,
  BeginTran,
  CommitTran,
  RollbackTran,
  SaveTran,
  CreateTable,
  AlterTable,
  DropObjects,
  CreateProcedure,
  CreateView,
  CreateIndex,
  DropIndex,
  Use,
  CreateDatabase,
  DropDatabase,
  Backup,
  Restore,
  Kill,
  CreateLogin,
  AlterLogin,
  DropLogin,
  CreateUser,
  DropUser,
  AlterServerRole,
  Waitfor,
  Try,
  Empty,
  DeclareCursor,
  OpenCursor,
  FetchCursor,
  CloseCursor,
  DeallocateCursor,
  CreateFunction,
  CreateTrigger,
  TriggerState,
  CreateSchema,
  DropSchema,
  Merge,
};

// Deletes a plan; defined where StatementPlan is complete.
struct PlanDeleter {
  void operator()(StatementPlan* plan) const;
};

struct Stmt {
  StmtKind kind;
  uint32_t line = 0;
  explicit Stmt(StmtKind k) : kind(k) {}
  virtual ~Stmt();
  mutable std::unique_ptr<StatementPlan, PlanDeleter> plan;  // the translation, made on first run
  // The statement's text with its literals lifted out (statement_shape.h):
  // statements of one shape share a translation. Empty: none is shared.
  std::string shape;
  std::vector<const Expr*> literals;  // by Expr::literalOrdinal
};
using StmtPtr = std::unique_ptr<Stmt>;

struct VarInit {
  std::string name;
  int slot = -1;
  TypeInfo type;
  ExprPtr init;
  std::vector<ColumnDef> tableColumns;  // DECLARE @t TABLE (...)
  bool isTable = false;
  bool isCursor = false;  // DECLARE @c CURSOR
};
struct DeclareStmt : Stmt {
  DeclareStmt() : Stmt(StmtKind::Declare) {}
  std::vector<VarInit> vars;
};
struct SetVariableStmt : Stmt {
  SetVariableStmt() : Stmt(StmtKind::SetVariable) {}
  std::string name;
  int slot = -1;
  char op = '=';  // '=', or '+', '-', '*', '/' for +=, -=, ...
  ExprPtr value;
};
struct SetOptionStmt : Stmt {
  SetOptionStmt() : Stmt(StmtKind::SetOption) {}
  std::string option;  // lower case
  std::vector<std::string> moreOptions;  // SET a, b, c ON: b and c, lower case
  std::string value;   // "on", "off" or the value text
  ExprPtr expr;
};
struct SelectStmt : Stmt {
  SelectStmt() : Stmt(StmtKind::Select) {}
  QueryPtr query;
};
struct InsertStmt : Stmt {
  InsertStmt() : Stmt(StmtKind::Insert) {}
  ObjectName table;
  std::vector<std::string> columns;
  std::vector<std::vector<ExprPtr>> rows;  // VALUES
  QueryPtr query;                          // INSERT ... SELECT
  std::unique_ptr<Stmt> exec;              // INSERT ... EXEC
  bool defaultValues = false;
  std::unique_ptr<OutputClause> output;
};
struct SetClause {
  std::string column;  // empty when only a variable is set
  int slot = -1;       // SET @v = ... or SET @v = col = ...
  ExprPtr value;
  char op = '=';
};
// A cursor as a statement names it: by name (GLOBAL forces the session's
// one of that name) or by cursor variable.
struct CursorRef {
  std::string name;  // as written; "@c" for a variable
  int slot = -1;     // cursor variable
  bool global = false;
  bool empty() const { return name.empty(); }
};
// The column the translator reads as the row id of a FROM table: a cursor's
// hidden last column and the test of WHERE CURRENT OF.
inline constexpr const char* kRowIdColumn = "\x1frowid";
// The column the parser adds to the query of a common table expression
// that an UPDATE or DELETE names: its table's row id.
inline constexpr const char* kCteRowIdColumn = "\x1frid";

struct UpdateStmt : Stmt {
  UpdateStmt() : Stmt(StmtKind::Update) {}
  CursorRef currentOf;  // WHERE CURRENT OF: `where` tests the row id in currentOfSlot
  int currentOfSlot = -1;
  ExprPtr top;
  ObjectName target;
  std::vector<SetClause> sets;
  std::vector<TableRefPtr> from;
  ExprPtr where;
  std::unique_ptr<OutputClause> output;
  std::vector<CommonTableExpr> with;  // WITH ... UPDATE
};
struct DeleteStmt : Stmt {
  DeleteStmt() : Stmt(StmtKind::Delete) {}
  CursorRef currentOf;
  int currentOfSlot = -1;
  ExprPtr top;
  ObjectName target;
  std::vector<TableRefPtr> from;
  ExprPtr where;
  std::unique_ptr<OutputClause> output;
  std::vector<CommonTableExpr> with;  // WITH ... DELETE
};
struct TruncateStmt : Stmt {
  TruncateStmt() : Stmt(StmtKind::Truncate) {}
  ObjectName table;
};
struct IfStmt : Stmt {
  IfStmt() : Stmt(StmtKind::If) {}
  ExprPtr condition;
  StmtPtr thenStmt, elseStmt;
};
struct WhileStmt : Stmt {
  WhileStmt() : Stmt(StmtKind::While) {}
  ExprPtr condition;
  StmtPtr body;
};
struct BlockStmt : Stmt {
  BlockStmt() : Stmt(StmtKind::Block) {}
  std::vector<StmtPtr> body;
};
struct TryStmt : Stmt {  // BEGIN TRY ... END TRY BEGIN CATCH ... END CATCH
  TryStmt() : Stmt(StmtKind::Try) {}
  std::vector<StmtPtr> tryBody, catchBody;
};
struct ReturnStmt : Stmt {
  ReturnStmt() : Stmt(StmtKind::Return) {}
  ExprPtr value;
};
struct LabelStmt : Stmt {  // Goto and Label
  explicit LabelStmt(StmtKind k) : Stmt(k) {}
  std::string label;
};
struct ExecStmt : Stmt {
  ExecStmt() : Stmt(StmtKind::Exec) {}
  int returnSlot = -1;
  ObjectName procedure;
  int procedureSlot = -1;  // EXEC @procname
  std::vector<ExecArg> args;
};
struct ExecStringStmt : Stmt {
  ExecStringStmt() : Stmt(StmtKind::ExecString) {}
  std::vector<ExprPtr> parts;  // concatenated
};
struct RaiseErrorStmt : Stmt {
  RaiseErrorStmt() : Stmt(StmtKind::RaiseError) {}
  ExprPtr message, severity, state;
  std::vector<ExprPtr> args;
  bool withLog = false, withNoWait = false, withSetError = false;
};
struct PrintStmt : Stmt {
  PrintStmt() : Stmt(StmtKind::Print) {}
  ExprPtr value;
};
struct TranStmt : Stmt {  // BEGIN/COMMIT/ROLLBACK/SAVE
  explicit TranStmt(StmtKind k) : Stmt(k) {}
  std::string name;
};
struct CreateTableStmt : Stmt {
  CreateTableStmt() : Stmt(StmtKind::CreateTable) {}
  ObjectName table;
  std::vector<ColumnDef> columns;
  std::vector<TableConstraint> constraints;
};
struct AlterTableStmt : Stmt {
  AlterTableStmt() : Stmt(StmtKind::AlterTable) {}
  ObjectName table;
  std::vector<ColumnDef> addColumns;
  std::vector<TableConstraint> addConstraints;
  std::vector<std::string> dropColumns;
  std::vector<std::string> dropConstraints;
  ColumnDef alterColumn;
  bool hasAlterColumn = false;
  bool noCheck = false;  // WITH NOCHECK: added constraints leave the existing rows unchecked
  bool withCheck = false;  // WITH CHECK written out: CHECK CONSTRAINT checks the existing rows
  // CHECK CONSTRAINT (1) or NOCHECK CONSTRAINT (-1) of the names, or of ALL when none.
  int switchConstraints = 0;
  std::vector<std::string> switchNames;
};
struct DropObjectsStmt : Stmt {
  DropObjectsStmt() : Stmt(StmtKind::DropObjects) {}
  char objectType = 'U';  // 'U' table, 'P' procedure, 'V' view, 'F' function, 'T' trigger
  bool ifExists = false;
  std::vector<ObjectName> names;
};
struct CreateProcedureStmt : Stmt {
  CreateProcedureStmt() : Stmt(StmtKind::CreateProcedure) {}
  ObjectName name;
  bool alter = false;
  std::string text;  // the whole CREATE statement as written
};
struct CreateViewStmt : Stmt {
  CreateViewStmt() : Stmt(StmtKind::CreateView) {}
  ObjectName name;
  bool alter = false;
  std::vector<std::string> columnAliases;
  QueryPtr query;
  std::string text;
};
struct CreateIndexStmt : Stmt {
  CreateIndexStmt() : Stmt(StmtKind::CreateIndex) {}
  bool unique = false;
  std::string name;
  ObjectName table;
  std::vector<std::string> columns;
  std::vector<bool> descending;
};
struct DropIndexStmt : Stmt {
  DropIndexStmt() : Stmt(StmtKind::DropIndex) {}
  std::vector<std::pair<ObjectName, std::string>> indexes;  // table, index
};
// USE, CREATE/DROP DATABASE, BACKUP, RESTORE, KILL, logins, WAITFOR.
struct AdminStmt : Stmt {
  explicit AdminStmt(StmtKind k) : Stmt(k) {}
  std::string name;                 // database, login, user or server role
  ExprPtr target;                   // KILL n, BACKUP/RESTORE disk, WAITFOR delay
  // WITH options, lower-case keys; CREATE USER: "login"; ALTER SERVER ROLE:
  // "add" or "drop" with the member.
  std::vector<std::pair<std::string, ExprPtr>> options;
  std::vector<std::pair<ExprPtr, ExprPtr>> moves;        // RESTORE ... MOVE 'a' TO 'b'
  bool fileListOnly = false;        // RESTORE FILELISTONLY
  bool headerOnly = false;
};

// A parsed batch or procedure.
struct VariableInfo {
  std::string name;  // "@x"
  TypeInfo type;
  bool isTable = false;
  bool isCursor = false;
};

struct Module {
  std::vector<StmtPtr> statements;
  std::vector<VariableInfo> variables;  // slots
  std::vector<ProcParam> params;        // procedures: parameters in order (slots 0..n-1)
  std::string procedureName;            // empty for a batch
  bool isProcedure = false;
  // A function: 'S' scalar (its RETURN gives a value of returnType), 'I'
  // inline table function; 0 for batches and procedures.
  char functionKind = 0;
  TypeInfo returnType;
  std::unique_ptr<Query> inlineQuery;  // 'I' inline table function: RETURN (query)
};

}  // namespace quill::tsql
