// Statements of a batch or procedure body.

#include "tsql/parse/parser.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "tsql/parse/batch_checks.h"
#include "tsql/parse/parser_impl.h"
#include "tsql/parse/statement_shape.h"
#include "tsql/common/stack_guard.h"

namespace quill::tsql {

Stmt::~Stmt() = default;

std::string ObjectName::display() const {
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    if (i == 1 && schemaInName) continue;
    out += parts[i];
    if (i) out += ".";
  }
  return out;
}

void ObjectName::foldSchema() {
  if (schemaInName || parts.size() < 2 || parts[1].empty() || parts[0].empty() || parts[0][0] == '#') return;
  const std::string& schema = parts[1];
  std::string lower = lowerAscii(schema);
  if (lower == "dbo" || lower == "sys" || lower == "information_schema") return;
  parts[0] = schema + "." + parts[0];
  schemaInName = true;
}

bool isReservedWord(std::string_view word) {
  static const std::unordered_set<std::string> kWords = {
      "add", "all", "alter", "and", "any", "as", "asc", "backup", "begin", "between", "break", "by",
      "cascade", "case", "check", "checkpoint", "close", "clustered", "column", "commit", "compute",
      "constraint", "continue", "convert", "create", "cross", "current", "cursor", "database",
      "deallocate", "declare", "default", "delete", "deny", "desc", "distinct", "drop", "else",
      "end", "escape", "except", "exec", "execute", "exists", "exit", "fetch", "for", "foreign",
      "from", "full", "function", "goto", "grant", "group", "having", "identity", "if", "in",
      "index", "inner", "insert", "intersect", "into", "is", "join", "key", "kill", "left", "like",
      "merge", "not", "null", "nullif", "of", "off", "on", "open", "option", "or", "order", "outer",
      "over", "percent", "pivot", "primary", "print", "proc", "procedure", "raiserror", "references",
      "restore", "return", "revoke", "right", "rollback", "save", "select", "set", "table", "then",
      "to", "top", "tran", "transaction", "truncate", "union", "unique", "update", "use", "values",
      "view", "waitfor", "when", "where", "while", "with", "coalesce", "case", "throw", "unpivot"};
  if (word.size() > 16) return false;
  return kWords.count(lowerAscii(word)) > 0;
}

Parser::Parser(std::string_view text, TokenList tokens)
    : text_(text), tokens_(std::move(tokens.tokens)), rewritten_(std::move(tokens.rewritten)) {}

const Token& Parser::peek(size_t ahead) const {
  size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
  return tokens_[i];
}

const Token& Parser::next() {
  const Token& t = tokens_[pos_];
  if (pos_ + 1 < tokens_.size()) ++pos_;
  return t;
}

bool Parser::isWord(std::string_view word, size_t ahead) const {
  const Token& t = peek(ahead);
  if (t.kind != TokenKind::Identifier || t.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
  return true;
}

bool Parser::isOp(std::string_view op, size_t ahead) const {
  const Token& t = peek(ahead);
  return t.kind == TokenKind::Operator && t.text == op;
}

bool Parser::acceptWord(std::string_view word) {
  if (!isWord(word)) return false;
  next();
  return true;
}

bool Parser::acceptOp(std::string_view op) {
  if (!isOp(op)) return false;
  next();
  return true;
}

void Parser::expectWord(std::string_view word) {
  if (!acceptWord(word)) fail();
}

void Parser::expectOp(std::string_view op) {
  if (!acceptOp(op)) fail();
}

std::string Parser::tokenText(const Token& t) const { return std::string(text_.substr(t.offset, t.length)); }

void Parser::fail() const { failAt(peek()); }

void Parser::failAt(const Token& t) const {
  const Token* near = &t;
  if (t.kind == TokenKind::End) {
    if (pos_ == 0 || tokens_.size() < 2) {
      SqlException e = errors::syntaxAtEnd();
      e.error().line = t.line;
      throw e;
    }
    near = &tokens_[tokens_.size() - 2];
  }
  std::string text = near->kind == TokenKind::String || near->kind == TokenKind::UnicodeString
                         ? std::string(near->text)
                         : tokenText(*near);
  SqlException e = errors::syntax(text);
  e.error().line = near->line;
  throw e;
}

bool Parser::isNameToken(size_t ahead) const {
  const Token& t = peek(ahead);
  if (t.kind == TokenKind::QuotedIdentifier) return true;
  return t.kind == TokenKind::Identifier && !isReservedWord(t.text);
}

std::string Parser::identifier() {
  if (!isNameToken()) fail();
  return std::string(next().text);
}

ObjectName Parser::objectName(bool fold) {
  std::vector<std::string> parts;
  if (peek().kind == TokenKind::Variable) {
    // A table variable is a temporary table of the batch named after it.
    int slot = lookupVariable(peek());
    if (!module_->variables[slot].isTable) fail();
    ObjectName name;
    name.parts.push_back("#" + std::string(next().text));
    return name;
  }
  if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
  if (peek().kind == TokenKind::Identifier && isReservedWord(peek().text)) fail();
  parts.emplace_back(next().text);
  while (isOp(".") && parts.size() < 4) {
    next();
    if (isOp(".")) {
      parts.emplace_back();
      continue;
    }
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
    parts.emplace_back(next().text);
  }
  ObjectName name;
  name.parts.assign(parts.rbegin(), parts.rend());
  if (fold) name.foldSchema();
  return name;
}

std::string Parser::sourceFrom(uint32_t offset) const {
  uint32_t end = peek().kind == TokenKind::End ? static_cast<uint32_t>(text_.size()) : peek().offset;
  return std::string(text_.substr(offset, end - offset));
}

void Parser::enter() {
  // A few levels take a few KiB: every fourth level checks the stack.
  if ((depth_ & 3) == 0) checkStack();
  if (++depth_ > kMaxParseDepth) {
    --depth_;
    SqlException e = errors::raise(191);
    e.error().line = peek().line;
    throw SqlException(e.error(), true);
  }
}

int Parser::declareVariable(const std::string& name, const TypeInfo& type, bool isTable, uint32_t line) {
  std::string key = lowerAscii(name);
  if (variables_.count(key)) {
    SqlException e = errors::alreadyDeclared(name);
    e.error().line = line ? line : peek().line;
    throw e;
  }
  int slot = static_cast<int>(module_->variables.size());
  module_->variables.push_back({name, type, isTable});
  variables_[key] = slot;
  return slot;
}

int Parser::lookupVariable(const Token& t) const {
  auto it = variables_.find(lowerAscii(t.text));
  if (it == variables_.end()) {
    SqlException e = errors::mustDeclare(std::string(t.text));
    e.error().line = t.line;
    throw e;
  }
  return it->second;
}

std::unique_ptr<Module> Parser::parseBatch(const ParseOptions& options) {
  auto module = std::make_unique<Module>();
  module_ = module.get();
  for (const auto& v : options.predeclared) declareVariable(v.name, v.type, v.isTable);
  // A batch that starts with a procedure name runs it ("sp_who" alone).
  bool triggerState = (isWord("enable") || isWord("disable")) && isWord("trigger", 1);
  if (isNameToken() && !isReservedWord(peek().text) && !isOp(":", 1) && !triggerState) {
    size_t save = pos_;
    objectName();
    bool call = !isOp("=") && !isOp(".");
    pos_ = save;
    if (call && !isWord("create") && !isWord("alter")) {
      auto s = execStmt(false);
      module->statements.push_back(std::move(s));
    }
  }
  while (!atEnd()) {
    if (acceptOp(";")) continue;
    module->statements.push_back(statement());
  }
  checkLabels();
  return module;
}

void Parser::checkLabels() const {
  for (const auto& [label, line] : gotos_) {
    if (labels_.count(lowerAscii(label))) continue;
    SqlException e = errors::raise(133, {label});
    e.error().line = line;
    throw e;
  }
}

ExprPtr Parser::standaloneExpression() {
  Module module;
  module_ = &module;
  ExprPtr e = expr();
  if (!atEnd()) fail();
  return e;
}

std::unique_ptr<Module> Parser::parseProcedureText() {
  auto module = std::make_unique<Module>();
  module_ = module.get();
  module->isProcedure = true;
  if (!acceptWord("create")) expectWord("alter");
  if (!acceptWord("procedure")) expectWord("proc");
  ObjectName name = objectName();
  module->procedureName = name.object();
  if (acceptOp(";")) {
    if (peek().kind != TokenKind::Integer) fail();
    next();
  }
  procedureParameters(module->params);
  for (auto& p : module->params) {
    p.slot = declareVariable(p.name, p.type);
    module->variables[p.slot].isCursor = p.isCursor;
  }
  moduleOptions();
  if (acceptWord("for")) expectWord("replication");
  expectWord("as");
  while (!atEnd()) {
    if (acceptOp(";")) continue;
    module->statements.push_back(statement());
  }
  checkLabels();
  return module;
}

// WITH EXECUTE AS ..., ENCRYPTION, RECOMPILE of a procedure or trigger:
// accepted, without effect.
void Parser::moduleOptions() {
  if (!acceptWord("with")) return;
  do {
    if (acceptWord("execute") || acceptWord("exec")) {
      expectWord("as");
      next();
    } else {
      identifier();
    }
  } while (acceptOp(","));
}

void Parser::procedureParameters(std::vector<ProcParam>& params) {
  bool paren = acceptOp("(");
  if (paren && acceptOp(")")) return;
  if (peek().kind != TokenKind::Variable) {
    if (paren) fail();
    return;
  }
  do {
    if (peek().kind != TokenKind::Variable) fail();
    ProcParam p;
    p.name = next().text;
    acceptWord("as");
    if (acceptWord("cursor")) p.isCursor = true;
    else p.type = dataType();
    acceptWord("varying");
    if (acceptOp("=")) {
      p.hasDefault = true;
      p.defaultValue = scalar();
    }
    if (acceptWord("output") || acceptWord("out")) p.output = true;
    acceptWord("readonly");
    params.push_back(std::move(p));
  } while (acceptOp(","));
  if (paren) expectOp(")");
}

bool Parser::startsStatement() const {
  static const char* const kStarters[] = {
      "select", "insert", "update", "delete", "declare", "set", "if", "while", "begin", "commit",
      "rollback", "save", "return", "break", "continue", "exec", "execute", "raiserror", "print",
      "create", "alter", "drop", "truncate", "use", "backup", "restore", "kill", "waitfor", "goto",
      "open", "fetch", "close", "deallocate", "merge"};
  for (const char* w : kStarters)
    if (isWord(w)) return true;
  return false;
}

StmtPtr Parser::statement() {
  DepthGuard guard(*this);
  uint32_t line = peek().line;
  size_t begin = pos_;
  StmtPtr s = statementInner();
  if (s->line == 0) s->line = line;
  if (s->kind != StmtKind::If && s->kind != StmtKind::While) shapeStatement(*s, tokens_, begin, pos_, *module_, variables_);
  return s;
}

StmtPtr Parser::statementInner() {
  const Token& t = peek();
  if (t.kind == TokenKind::Operator && t.text == "(" && startsQuery()) {
    auto s = std::make_unique<SelectStmt>();
    s->line = t.line;
    s->query = queryExpr();
    return s;
  }
  if (t.kind != TokenKind::Identifier) fail();
  std::string w = lowerAscii(t.text);
  if (isOp(":", 1) && !isReservedWord(t.text)) {
    // label:
    auto s = std::make_unique<LabelStmt>(StmtKind::Label);
    s->line = t.line;
    s->label = next().text;
    next();
    if (!labels_.insert(lowerAscii(s->label)).second) {
      SqlException e = errors::raise(132, {s->label});
      e.error().line = s->line;
      throw e;
    }
    return s;
  }
  if (w == "goto") {
    auto s = std::make_unique<LabelStmt>(StmtKind::Goto);
    s->line = next().line;
    if (peek().kind != TokenKind::Identifier) fail();
    s->label = next().text;
    gotos_.emplace_back(s->label, s->line);
    return s;
  }
  if (w == "select") {
    auto s = std::make_unique<SelectStmt>();
    s->line = t.line;
    s->query = queryExpr();
    return s;
  }
  if (w == "with") return withStmt();
  if (w == "insert") return insertStmt();
  if (w == "update") return updateStmt();
  if (w == "delete") return deleteStmt();
  if (w == "merge") return mergeStmt();
  if (w == "declare") return declareStmt();
  if (w == "set") return setStmt();
  if (w == "if") return ifStmt();
  if (w == "while") return whileStmt();
  if (w == "begin") return beginStmt();
  if (w == "commit") return tranStmt(StmtKind::CommitTran);
  if (w == "rollback") return tranStmt(StmtKind::RollbackTran);
  if (w == "save") return tranStmt(StmtKind::SaveTran);
  if (w == "return") return returnStmt();
  if (w == "break" || w == "continue") {
    next();
    return std::make_unique<Stmt>(w == "break" ? StmtKind::Break : StmtKind::Continue);
  }
  if (w == "exec" || w == "execute") {
    next();
    return execStmt(true);
  }
  if (w == "raiserror") return raiseErrorStmt();
  if (w == "print") return printStmt();
  if (w == "create") {
    return createStmt(false);
  }
  if (w == "alter") return createStmt(true);
  if (w == "drop") return dropStmt();
  if (w == "truncate") {
    next();
    expectWord("table");
    auto s = std::make_unique<TruncateStmt>();
    s->table = objectName();
    return s;
  }
  if (w == "use" || w == "backup" || w == "restore" || w == "kill" || w == "waitfor") return adminStmt();
  if (w == "open") return cursorStmt(StmtKind::OpenCursor);
  if (w == "fetch") return cursorStmt(StmtKind::FetchCursor);
  if (w == "close") return cursorStmt(StmtKind::CloseCursor);
  if (w == "deallocate") return cursorStmt(StmtKind::DeallocateCursor);
  if ((w == "enable" || w == "disable") && isWord("trigger", 1)) {
    next();
    return triggerState(w == "enable", {});
  }
  fail();
}

TypeInfo Parser::dataType() {
  const Token& t = peek();
  if (t.kind != TokenKind::Identifier && t.kind != TokenKind::QuotedIdentifier) fail();
  std::string name(next().text);
  if (lowerAscii(name) == "dbo" && acceptOp(".")) name = next().text;
  if (lowerAscii(name) == "double" && acceptWord("precision")) name = "float";
  if ((lowerAscii(name) == "char" || lowerAscii(name) == "character") && acceptWord("varying")) name = "varchar";
  if (lowerAscii(name) == "national") {
    std::string n2 = lowerAscii(next().text);
    name = n2 == "text" ? "ntext" : (acceptWord("varying") ? "nvarchar" : "nchar");
  }
  int a1 = -1, a2 = -1;
  lastTypeHadLength_ = isOp("(");
  if (acceptOp("(")) {
    if (acceptWord("max")) {
      a1 = kMaxArgument;
    } else {
      if (peek().kind != TokenKind::Integer) fail();
      a1 = std::stoi(std::string(next().text.substr(0, 9)));
      if (acceptOp(",")) {
        if (peek().kind != TokenKind::Integer) fail();
        a2 = std::stoi(std::string(next().text.substr(0, 9)));
      }
    }
    expectOp(")");
  }
  auto type = typeFromName(name, a1, a2);
  if (!type) {
    SqlException e = errors::raise(2715, {"1", name});
    e.error().line = t.line;
    throw SqlException(e.error(), true);
  }
  if (type->repr() == Repr::Decimal && (type->precision < 1 || type->precision > 38 || type->scale > type->precision))
    fail();
  if (type->repr() == Repr::Text && type->size == 0) fail();
  if (type->repr() == Repr::Temporal && type->scale > 7) {
    SqlException e = errors::raise(1002, {std::to_string(t.line), std::to_string(type->scale)});
    e.error().line = t.line;
    throw SqlException(e.error(), true);
  }
  return *type;
}

StmtPtr Parser::declareStmt() {
  auto s = std::make_unique<DeclareStmt>();
  s->line = next().line;
  if (isNameToken()) {
    CursorRef target;
    target.name = next().text;
    return declareCursor(s->line, std::move(target));
  }
  do {
    if (peek().kind != TokenKind::Variable) fail();
    VarInit v;
    uint32_t varLine = peek().line;
    v.name = next().text;
    acceptWord("as");
    if (acceptWord("table")) {
      v.isTable = true;
      expectOp("(");
      do {
        if (isWord("primary") || isWord("unique") || isWord("constraint") || isWord("check")) {
          std::vector<TableConstraint> ignored;
          tableConstraint(ignored);
        } else {
          ColumnDef col;
          columnDefinition(col);
          v.tableColumns.push_back(std::move(col));
        }
      } while (acceptOp(","));
      expectOp(")");
    } else {
      if (acceptWord("cursor")) v.isCursor = true;
      else v.type = dataType();
      if (!v.isCursor && acceptOp("=")) v.init = scalar();
    }
    v.slot = declareVariable(v.name, v.type, v.isTable, varLine);
    module_->variables[v.slot].isCursor = v.isCursor;
    s->vars.push_back(std::move(v));
  } while (acceptOp(","));
  return s;
}

StmtPtr Parser::setStmt() {
  uint32_t line = next().line;
  if (peek().kind == TokenKind::Variable) {
    auto s = std::make_unique<SetVariableStmt>();
    s->line = line;
    s->name = peek().text;
    s->slot = lookupVariable(peek());
    next();
    if (isOp("=")) s->op = '=';
    else if (isOp("+=") || isOp("-=") || isOp("*=") || isOp("/=")) s->op = peek().text[0];
    else fail();
    next();
    if (s->op == '=' && isWord("cursor")) {
      if (!module_->variables[s->slot].isCursor) {
        SqlException e = errors::raise(16948, {s->name});
        e.error().line = line;
        throw e;
      }
      CursorRef target;
      target.name = s->name;
      target.slot = s->slot;
      return declareCursor(line, std::move(target));
    }
    s->value = scalar();
    if (s->op != '=') {
      auto var = std::make_unique<Expr>(ExprKind::Variable);
      var->slot = s->slot;
      var->name = s->name;
      var->line = line;
      auto bin = std::make_unique<Expr>(ExprKind::Binary);
      bin->op = std::string(1, s->op);
      bin->line = line;
      bin->args.push_back(std::move(var));
      bin->args.push_back(std::move(s->value));
      s->value = std::move(bin);
      s->op = '=';
    }
    return s;
  }
  auto s = std::make_unique<SetOptionStmt>();
  s->line = line;
  if (peek().kind != TokenKind::Identifier) fail();
  s->option = lowerAscii(next().text);
  if (s->option == "transaction") {
    expectWord("isolation");
    expectWord("level");
    std::string level;
    while (peek().kind == TokenKind::Identifier && !startsStatement()) level += lowerAscii(next().text) + " ";
    s->value = level;
    return s;
  }
  if (s->option == "identity_insert") {
    ObjectName table = objectName();
    s->expr = std::make_unique<Expr>(ExprKind::Literal);
    s->expr->value = Value::text(table.object());
  }
  while (acceptOp(",")) {
    if (peek().kind != TokenKind::Identifier) fail();
    s->moreOptions.push_back(lowerAscii(next().text));  // they share the value
  }
  const Token& v = peek();
  if (v.kind == TokenKind::Identifier && (isWord("on") || isWord("off"))) {
    s->value = lowerAscii(next().text);
  } else if (v.kind == TokenKind::Integer || (v.kind == TokenKind::Operator && v.text == "-")) {
    s->expr = scalar();
  } else if (v.kind == TokenKind::Variable) {
    s->expr = scalar();
  } else if (v.kind == TokenKind::Identifier && !startsStatement()) {
    s->value = lowerAscii(next().text);
  } else {
    fail();
  }
  return s;
}

StmtPtr Parser::ifStmt() {
  auto s = std::make_unique<IfStmt>();
  size_t begin = pos_;
  s->line = next().line;
  s->condition = expr();
  shapeStatement(*s, tokens_, begin, pos_, *module_, variables_);
  if (atEnd()) fail();
  s->thenStmt = statement();
  while (acceptOp(";")) {}
  if (acceptWord("else")) {
    if (atEnd()) fail();
    s->elseStmt = statement();
  }
  return s;
}

StmtPtr Parser::whileStmt() {
  auto s = std::make_unique<WhileStmt>();
  size_t begin = pos_;
  s->line = next().line;
  s->condition = expr();
  shapeStatement(*s, tokens_, begin, pos_, *module_, variables_);
  if (atEnd()) fail();
  s->body = statement();
  return s;
}

StmtPtr Parser::beginStmt() {
  uint32_t line = next().line;
  if (isWord("tran") || isWord("transaction")) {
    next();
    auto s = std::make_unique<TranStmt>(StmtKind::BeginTran);
    s->line = line;
    if (isNameToken() || peek().kind == TokenKind::Variable) s->name = next().text;
    if (acceptWord("with")) {
      expectWord("mark");
      if (peek().kind == TokenKind::String) next();
    }
    return s;
  }
  if (isWord("distributed")) fail();
  if (acceptWord("try")) {
    auto t = std::make_unique<TryStmt>();
    t->line = line;
    auto body = [&](const char* word, std::vector<StmtPtr>& out) {
      while (!(isWord("end") && isWord(word, 1))) {
        if (atEnd()) fail();
        if (acceptOp(";")) continue;
        out.push_back(statement());
      }
      pos_ += 2;
    };
    body("try", t->tryBody);
    while (acceptOp(";")) {}
    expectWord("begin");
    expectWord("catch");
    body("catch", t->catchBody);
    return t;
  }
  auto s = std::make_unique<BlockStmt>();
  s->line = line;
  while (!isWord("end")) {
    if (atEnd()) fail();
    if (acceptOp(";")) continue;
    s->body.push_back(statement());
  }
  next();
  return s;
}

StmtPtr Parser::tranStmt(StmtKind kind) {
  auto s = std::make_unique<TranStmt>(kind);
  s->line = next().line;
  bool keyword = acceptWord("tran") || acceptWord("transaction");
  if (!keyword && kind != StmtKind::SaveTran) acceptWord("work");
  if (kind == StmtKind::SaveTran && !keyword) fail();
  if (keyword && (isNameToken() || peek().kind == TokenKind::Variable)) s->name = next().text;
  if (kind == StmtKind::SaveTran && s->name.empty()) fail();
  return s;
}

StmtPtr Parser::returnStmt() {
  auto s = std::make_unique<ReturnStmt>();
  s->line = next().line;
  const Token& t = peek();
  bool hasValue = t.kind != TokenKind::End && !(t.kind == TokenKind::Operator && t.text == ";") &&
                  !(t.kind == TokenKind::Identifier && (startsStatement() || isWord("end") || isWord("else")));
  if (hasValue) s->value = scalar();
  return s;
}

StmtPtr Parser::execStmt(bool keywordSeen) {
  uint32_t line = peek().line;
  if (keywordSeen && isOp("(")) {
    next();
    auto s = std::make_unique<ExecStringStmt>();
    s->line = line;
    do {
      s->parts.push_back(scalar());
    } while (acceptOp("+"));
    expectOp(")");
    if (isWord("as")) fail();
    return s;
  }
  auto s = std::make_unique<ExecStmt>();
  s->line = line;
  if (peek().kind == TokenKind::Variable && isOp("=", 1)) {
    s->returnSlot = lookupVariable(peek());
    next();
    next();
  }
  if (peek().kind == TokenKind::Variable) {
    s->procedureSlot = lookupVariable(peek());
    next();
  } else {
    s->procedure = objectName();
  }
  if (isOp(";") && peek(1).kind == TokenKind::Integer) {
    next();
    next();
  }
  // Arguments: [@name =] value [OUTPUT] | DEFAULT, comma separated.
  auto startsArgument = [&] {
    const Token& a = peek();
    switch (a.kind) {
      case TokenKind::Variable:
      case TokenKind::String:
      case TokenKind::UnicodeString:
      case TokenKind::Integer:
      case TokenKind::Decimal:
      case TokenKind::Float:
      case TokenKind::Binary: return true;
      case TokenKind::Operator: return a.text == "-" || a.text == "+";
      case TokenKind::Identifier: return isWord("default") || isWord("null") || !isReservedWord(a.text);
      case TokenKind::QuotedIdentifier: return true;
      default: return false;
    }
  };
  if (startsArgument() && !(peek().kind == TokenKind::Identifier && startsStatement())) {
    do {
      ExecArg arg;
      if (peek().kind == TokenKind::Variable && isOp("=", 1)) {
        arg.name = next().text;
        next();
      }
      if (acceptWord("default")) {
        // value stays null
      } else if (peek().kind == TokenKind::Identifier && !isWord("null") && !isOp("(", 1)) {
        // An unquoted word is a string argument.
        auto lit = std::make_unique<Expr>(ExprKind::Literal);
        lit->line = peek().line;
        lit->value = Value::text(std::string(next().text));
        lit->type = TypeInfo::nvarchar(static_cast<int32_t>(lit->value.asString().size()) + 1);
        arg.value = std::move(lit);
      } else if (peek().kind == TokenKind::QuotedIdentifier) {
        auto lit = std::make_unique<Expr>(ExprKind::Literal);
        lit->value = Value::text(std::string(next().text));
        lit->type = TypeInfo::nvarchar(static_cast<int32_t>(lit->value.asString().size()) + 1);
        arg.value = std::move(lit);
      } else if (isOp("-") || isOp("+")) {
        // A signed number; EXEC takes no other expressions.
        if (peek(1).kind != TokenKind::Integer && peek(1).kind != TokenKind::Decimal && peek(1).kind != TokenKind::Float) {
          next();
          fail();
        }
        arg.value = unary();
      } else {
        arg.value = primary();
        if (arg.value->kind != ExprKind::Literal && arg.value->kind != ExprKind::Variable &&
            arg.value->kind != ExprKind::SystemVariable && arg.value->kind != ExprKind::Function)
          fail();
      }
      if (acceptWord("output") || acceptWord("out")) arg.output = true;
      s->args.push_back(std::move(arg));
    } while (acceptOp(","));
  }
  if (acceptWord("with")) {
    if (!acceptWord("recompile")) fail();
  }
  return s;
}

StmtPtr Parser::raiseErrorStmt() {
  auto s = std::make_unique<RaiseErrorStmt>();
  s->line = next().line;
  expectOp("(");
  s->message = scalar();
  expectOp(",");
  s->severity = scalar();
  expectOp(",");
  s->state = scalar();
  while (acceptOp(",")) s->args.push_back(scalar());
  expectOp(")");
  if (acceptWord("with")) {
    do {
      if (acceptWord("log")) s->withLog = true;
      else if (acceptWord("nowait")) s->withNoWait = true;
      else if (acceptWord("seterror")) s->withSetError = true;
      else fail();
    } while (acceptOp(","));
  }
  return s;
}

StmtPtr Parser::printStmt() {
  auto s = std::make_unique<PrintStmt>();
  s->line = next().line;
  s->value = scalar();
  return s;
}

void Parser::skipParenthesized() {
  expectOp("(");
  int depth = 1;
  while (depth > 0) {
    if (atEnd()) fail();
    if (isOp("(")) ++depth;
    else if (isOp(")")) --depth;
    next();
  }
}


std::unique_ptr<Module> parseBatch(std::string_view text, const ParseOptions& options) {
  Parser parser(text, tokenize(text));
  std::unique_ptr<Module> m = parser.parseBatch(options);
  checkModule(*m);
  return m;
}

ExprPtr parseExpression(std::string_view text) {
  Parser parser(text, tokenize(text));
  return parser.standaloneExpression();
}

std::unique_ptr<Module> parseProcedure(std::string_view createText) {
  Parser parser(createText, tokenize(createText));
  std::unique_ptr<Module> m = parser.parseProcedureText();
  try {
    checkModule(*m);
  } catch (SqlException& e) {
    e.error().procedure = m->procedureName;
    throw;
  }
  return m;
}

}  // namespace quill::tsql
