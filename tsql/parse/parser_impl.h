#pragma once
// The recursive-descent parser shared by parser.cpp (statements) and
// parser_expr.cpp (expressions and queries). Internal to tsql/.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tsql/parse/ast.h"
#include "tsql/error.h"
#include "tsql/parse/lexer.h"
#include "tsql/parse/parser.h"
#include "tsql/parse/trigger_ast.h"

namespace quill::tsql {

class Parser {
 public:
  Parser(std::string_view text, TokenList tokens);

  std::unique_ptr<Module> parseBatch(const ParseOptions& options);
  std::unique_ptr<Module> parseProcedureText();
  std::unique_ptr<Module> parseFunctionText();  // parser_function.cpp
  ParsedTrigger parseTriggerText();             // parser_trigger.cpp
  ExprPtr standaloneExpression();

 private:
  friend class DepthGuard;
  // Tokens.
  const Token& peek(size_t ahead = 0) const;
  const Token& next();
  bool atEnd() const { return peek().kind == TokenKind::End; }
  bool isWord(std::string_view word, size_t ahead = 0) const;  // unquoted identifier, case ignored
  bool isOp(std::string_view op, size_t ahead = 0) const;
  bool acceptWord(std::string_view word);
  bool acceptOp(std::string_view op);
  void expectWord(std::string_view word);
  void expectOp(std::string_view op);
  [[noreturn]] void fail() const;
  [[noreturn]] void failAt(const Token& t) const;
  std::string tokenText(const Token& t) const;
  std::string identifier();           // a name (plain or quoted); fails on a keyword
  bool isNameToken(size_t ahead = 0) const;  // identifier that is no reserved keyword, or quoted
  ObjectName objectName(bool fold = true);  // fold: foldSchema()
  std::string sourceFrom(uint32_t offset) const;  // text from offset to the current token
  int declareVariable(const std::string& name, const TypeInfo& type, bool isTable = false, uint32_t line = 0);
  int lookupVariable(const Token& t) const;
  void enter();
  void leave() { --depth_; }

  // Statements (parser.cpp).
  StmtPtr statement();
  StmtPtr statementInner();
  bool startsStatement() const;
  StmtPtr declareStmt();
  StmtPtr setStmt();
  StmtPtr ifStmt();
  StmtPtr whileStmt();
  StmtPtr beginStmt();
  StmtPtr tranStmt(StmtKind kind);
  StmtPtr returnStmt();
  StmtPtr execStmt(bool keywordSeen);
  StmtPtr raiseErrorStmt();
  StmtPtr printStmt();
  StmtPtr insertStmt();
  StmtPtr updateStmt();
  StmtPtr deleteStmt();
  StmtPtr createStmt(bool alter);
  StmtPtr createTable(uint32_t line);
  StmtPtr createProcedure(uint32_t startOffset, uint32_t line, bool alter);
  StmtPtr createFunction(uint32_t startOffset, uint32_t line, bool alter);  // parser_function.cpp
  StmtPtr createTrigger(uint32_t startOffset, uint32_t line, bool alter);   // parser_trigger.cpp
  StmtPtr triggerState(bool enable, ObjectName table);                      // parser_trigger.cpp
  StmtPtr createView(uint32_t startOffset, uint32_t line, bool alter);
  StmtPtr createIndex(uint32_t line, bool unique);
  StmtPtr alterTable(uint32_t line);
  StmtPtr dropStmt();
  StmtPtr adminStmt();
  void columnDefinition(ColumnDef& col);
  bool tableConstraint(std::vector<TableConstraint>& out);
  std::vector<std::string> columnList();
  TypeInfo dataType();
  void skipParenthesized();
  void skipOptionalFileSpecs();
  void databaseFiles(AdminStmt& s);
  void procedureParameters(std::vector<ProcParam>& params);
  void moduleOptions();  // WITH ... of a procedure or trigger
  void checkLabels() const;  // Msg 133 for a GOTO without its label

  // Cursors (parser_cursor.cpp).
  CursorRef cursorRef();
  StmtPtr declareCursor(uint32_t line, CursorRef target);
  StmtPtr cursorStmt(StmtKind kind);
  ExprPtr currentOf(CursorRef& ref, int& slot);  // WHERE CURRENT OF: the row test

  // Expressions and queries (parser_expr.cpp).
 public:
  ExprPtr expr();    // a condition or a value
  ExprPtr scalar();  // a value: no comparison, AND/OR/NOT, LIKE, IN, ...
 private:
  ExprPtr orExpr();
  ExprPtr andExpr();
  ExprPtr notExpr();
  ExprPtr predicate();
  ExprPtr additive();
  ExprPtr multiplicative();
  ExprPtr unary();
  ExprPtr primary();
  ExprPtr literalFromToken(const Token& t);
  ExprPtr functionCall(const std::string& name, uint32_t line);
  ExprPtr castExpr(bool isConvert, uint32_t line);
  ExprPtr caseExpr(uint32_t line);
  ExprPtr columnRef();
  QueryPtr queryExpr();
  QueryPtr queryTerm();
  QueryPtr selectCore();
  void selectItems(Query& q);
  std::vector<TableRefPtr> fromClause();
  TableRefPtr tableSource();
  TableRefPtr tablePrimary();
  void tableHints();
  std::string optionalAlias();
  bool startsQuery() const;
  // After "(": does a parenthesised group open an expression rather than
  // a query, as in "((select count(*) from t) = 0 and 1 = 1)"?
  bool groupStartsExpression() const;
  // CHECK [NOT FOR REPLICATION] (condition): the condition's text.
  std::string checkCondition();
  ForeignKeyRef foreignKeyRef();  // from REFERENCES on
  // parser_query.cpp
  void overClause(Expr& e);
  void offsetFetch(Query& q);
  void queryOptions(Query& q);
  StmtPtr withStmt();
  std::vector<CommonTableExpr> cteList();  // WITH name AS (query), ...
  // parser_merge.cpp
  StmtPtr mergeStmt();
  void mergeSetList(std::vector<SetClause>& sets);
  // parser_shorthand.cpp: IIF, CHOOSE, TRIM(... FROM ...)
  ExprPtr shorthandCall(const std::string& name, uint32_t line);
  // parser_output.cpp
  std::unique_ptr<OutputClause> outputClause();
  // parser_pivot.cpp: a table source's PIVOT or UNPIVOT, if any
  TableRefPtr pivoted(TableRefPtr source);

  std::string_view text_;
  std::vector<Token> tokens_;
  std::deque<std::string> rewritten_;  // what tokens_ view besides the text
  size_t pos_ = 0;
  int depth_ = 0;
  bool lastTypeHadLength_ = false;
  Module* module_ = nullptr;
  std::unordered_map<std::string, int> variables_;  // lower-case name -> slot
  std::unordered_set<std::string> labels_;            // lower-case label names
  std::vector<std::pair<std::string, uint32_t>> gotos_;  // GOTO targets and their lines
};

class DepthGuard {
 public:
  explicit DepthGuard(Parser& p) : p_(p) { p_.enter(); }
  ~DepthGuard() { p_.leave(); }

 private:
  Parser& p_;
};

}  // namespace quill::tsql
