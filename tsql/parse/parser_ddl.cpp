// Definitions and instance statements: CREATE/ALTER/DROP of tables,
// procedures, views, indexes, databases and logins; USE, KILL, WAITFOR,
// BACKUP and RESTORE.

#include <cctype>

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

StmtPtr Parser::createStmt(bool alter) {
  const Token& start = next();
  uint32_t offset = start.offset, line = start.line;
  if (acceptWord("table")) {
    if (alter) return alterTable(line);
    return createTable(line);
  }
  if (isWord("procedure") || isWord("proc")) return createProcedure(offset, line, alter);
  if (isWord("function")) return createFunction(offset, line, alter);
  if (isWord("trigger")) return createTrigger(offset, line, alter);
  if (isWord("view")) return createView(offset, line, alter);
  if (!alter) {
    bool unique = acceptWord("unique");
    acceptWord("clustered");
    acceptWord("nonclustered");
    if (acceptWord("index")) return createIndex(line, unique);
    if (unique) fail();
  }
  if (isWord("database")) {
    next();
    auto s = std::make_unique<AdminStmt>(alter ? StmtKind::Empty : StmtKind::CreateDatabase);
    s->line = line;
    s->name = identifier();
    if (!alter) databaseFiles(*s);
    skipOptionalFileSpecs();
    return s;
  }
  if (isWord("login")) {
    next();
    auto s = std::make_unique<AdminStmt>(alter ? StmtKind::AlterLogin : StmtKind::CreateLogin);
    s->line = line;
    s->name = identifier();
    if (acceptWord("with")) {
      do {
        if (peek().kind != TokenKind::Identifier) fail();
        std::string key = lowerAscii(next().text);
        expectOp("=");
        ExprPtr value;
        if (peek().kind == TokenKind::Identifier || peek().kind == TokenKind::QuotedIdentifier) {
          value = std::make_unique<Expr>(ExprKind::Literal);
          value->value = Value::text(std::string(next().text));
          value->type = TypeInfo::nvarchar(128);
        } else {
          value = primary();
        }
        s->options.emplace_back(key, std::move(value));
        while (acceptWord("must_change") || acceptWord("hashed") || acceptWord("unlock")) {}
        // PASSWORD = 'new' OLD_PASSWORD = 'old' takes no comma.
      } while (acceptOp(",") || isWord("old_password"));
    } else if (alter && (acceptWord("enable") || acceptWord("disable"))) {
      // accepted, no effect
    } else if (!alter) {
      fail();
    }
    return s;
  }
  auto nameLiteral = [&](std::string text) {
    auto value = std::make_unique<Expr>(ExprKind::Literal);
    value->value = Value::text(std::move(text));
    value->type = TypeInfo::nvarchar(128);
    return value;
  };
  if (!alter && isWord("user")) {
    // CREATE USER name [{FOR | FROM} LOGIN login] [WITH DEFAULT_SCHEMA = s]
    next();
    auto s = std::make_unique<AdminStmt>(StmtKind::CreateUser);
    s->line = line;
    s->name = identifier();
    if (acceptWord("for") || acceptWord("from")) {
      expectWord("login");
      s->options.emplace_back("login", nameLiteral(identifier()));
    }
    if (acceptWord("with")) {
      expectWord("default_schema");
      expectOp("=");
      identifier();
    }
    return s;
  }
  if (!alter && isWord("schema")) {
    // CREATE SCHEMA name [AUTHORIZATION owner]
    next();
    auto s = std::make_unique<AdminStmt>(StmtKind::CreateSchema);
    s->line = line;
    s->name = identifier();
    if (acceptWord("authorization")) s->options.emplace_back("authorization", nameLiteral(identifier()));
    return s;
  }
  if (alter && isWord("server")) {
    // ALTER SERVER ROLE role {ADD | DROP} MEMBER login
    next();
    expectWord("role");
    auto s = std::make_unique<AdminStmt>(StmtKind::AlterServerRole);
    s->line = line;
    s->name = identifier();
    std::string action = acceptWord("add") ? "add" : (expectWord("drop"), "drop");
    expectWord("member");
    s->options.emplace_back(action, nameLiteral(identifier()));
    return s;
  }
  fail();
}

void Parser::databaseFiles(AdminStmt& s) {
  // ON [PRIMARY] (NAME = n, FILENAME = 'f', SIZE = ...) [, (...)] [LOG ON (...)]:
  // the first data file and the first log file give the logical names
  // (data_name, log_name) and the data file its place (data_file).
  auto fileSpecs = [&](const char* prefix) {
    bool first = true;
    do {
      expectOp("(");
      do {
        if (peek().kind != TokenKind::Identifier) fail();
        std::string key = lowerAscii(next().text);
        expectOp("=");
        const Token& v = peek();
        if ((key == "name" || key == "filename") && first) {
          if (v.kind != TokenKind::Identifier && v.kind != TokenKind::QuotedIdentifier && v.kind != TokenKind::String &&
              v.kind != TokenKind::UnicodeString)
            fail();
          auto value = std::make_unique<Expr>(ExprKind::Literal);
          value->value = Value::text(std::string(next().text));
          value->type = TypeInfo::nvarchar(260);
          s.options.emplace_back(std::string(prefix) + (key == "name" ? "_name" : "_file"), std::move(value));
        } else {
          // SIZE = 10MB, MAXSIZE = UNLIMITED, FILEGROWTH = 10%: placement is ours.
          while (!atEnd() && !isOp(",") && !isOp(")")) next();
        }
      } while (acceptOp(","));
      expectOp(")");
      first = false;
    } while (acceptOp(","));
  };
  if (acceptWord("on")) {
    acceptWord("primary");
    fileSpecs("data");
  }
  if (isWord("log") && isWord("on", 1)) {
    pos_ += 2;
    fileSpecs("log");
  }
}

void Parser::skipOptionalFileSpecs() {
  // CREATE DATABASE x [ON (...) [LOG ON (...)]] [COLLATE c]: placement is ours.
  while (!atEnd() && !startsStatement() && !isOp(";")) {
    if (isOp("(")) skipParenthesized();
    else next();
  }
}

void Parser::columnDefinition(ColumnDef& col) {
  if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
  col.name = next().text;
  if (acceptWord("as")) {
    uint32_t start = peek().offset;
    col.computed = scalar();
    col.computedText = sourceFrom(start);
    col.type = TypeInfo::of(SqlType::Unknown);
    // PERSISTED keeps the value stored; the engine computes it on reading,
    // which gives the same values.
    if (acceptWord("persisted")) {
      if (acceptWord("not")) {
        expectWord("null");
        col.nullable = false;
      }
    }
    return;
  }
  col.type = dataType();
  std::string named;  // CONSTRAINT name, for the constraint that follows
  for (;;) {
    if (acceptWord("identity")) {
      col.identity = true;
      if (acceptOp("(")) {
        ExprPtr a = scalar();
        expectOp(",");
        ExprPtr b = scalar();
        expectOp(")");
        if (a->kind != ExprKind::Literal || b->kind != ExprKind::Literal) fail();
        col.identityStart = a->value.asInteger();
        col.identityStep = b->value.asInteger();
        if (a->value.kind() == Repr::Decimal) col.identityStart = a->value.asInteger() / pow10i(a->value.scale());
      }
      col.nullable = false;
    } else if (isWord("not") && isWord("null", 1)) {
      pos_ += 2;
      col.nullable = false;
    } else if (acceptWord("null")) {
      col.nullable = true;
      col.explicitNull = true;
    } else if (acceptWord("constraint")) {
      named = identifier();
      continue;
    } else if (acceptWord("default")) {
      col.defaultName = named;
      uint32_t offset = peek().offset;
      col.defaultValue = scalar();
      col.defaultText = sourceFrom(offset);
      while (!col.defaultText.empty() && std::isspace(static_cast<unsigned char>(col.defaultText.back())))
        col.defaultText.pop_back();
    } else if (isWord("primary") && isWord("key", 1)) {
      pos_ += 2;
      col.primaryKey = true;
      col.nullable = false;
      col.keyName = named;
      acceptWord("clustered") || acceptWord("nonclustered");
    } else if (acceptWord("unique")) {
      col.unique = true;
      col.uniqueName = named;
      acceptWord("clustered") || acceptWord("nonclustered");
    } else if (acceptWord("collate")) {
      identifier();
    } else if (acceptWord("rowguidcol")) {
    } else if (acceptWord("check")) {
      col.checks.emplace_back(named, checkCondition());
    } else if (isWord("references") || (isWord("foreign") && isWord("key", 1))) {
      if (acceptWord("foreign")) next();
      col.references.emplace_back(named, foreignKeyRef());
    } else {
      return;
    }
    named.clear();
  }
}

bool Parser::tableConstraint(std::vector<TableConstraint>& out) {
  TableConstraint c;
  if (acceptWord("constraint")) c.name = identifier();
  if (isWord("primary") && isWord("key", 1)) {
    pos_ += 2;
    c.kind = TableConstraint::Kind::PrimaryKey;
  } else if (acceptWord("unique")) {
    c.kind = TableConstraint::Kind::Unique;
  } else if (acceptWord("check")) {
    c.kind = TableConstraint::Kind::Check;
    c.exprText = checkCondition();
    out.push_back(std::move(c));
    return true;
  } else if (isWord("foreign") && isWord("key", 1)) {
    pos_ += 2;
    c.kind = TableConstraint::Kind::ForeignKey;
    c.columns = columnList();
    c.ref = foreignKeyRef();
    out.push_back(std::move(c));
    return true;
  } else if (acceptWord("default")) {
    c.kind = TableConstraint::Kind::Default;
    uint32_t offset = peek().offset;
    c.expr = scalar();
    c.exprText = sourceFrom(offset);
    expectWord("for");
    c.column = identifier();
    out.push_back(std::move(c));
    return true;
  } else if (!c.name.empty()) {
    SqlException e = errors::raise(142, {"TABLE"});
    e.error().line = static_cast<int>(peek().line);
    throw e;
  } else {
    fail();
  }
  acceptWord("clustered") || acceptWord("nonclustered");
  expectOp("(");
  do {
    c.columns.emplace_back(next().text);
    acceptWord("asc") || acceptWord("desc");
  } while (acceptOp(","));
  expectOp(")");
  if (isWord("with") && isOp("(", 1)) {
    next();
    skipParenthesized();
  }
  if (acceptWord("on")) next();
  out.push_back(std::move(c));
  return true;
}

ForeignKeyRef Parser::foreignKeyRef() {
  ForeignKeyRef r;
  expectWord("references");
  r.table = objectName();
  if (isOp("(")) r.columns = columnList();
  while (isWord("on") && (isWord("delete", 1) || isWord("update", 1))) {
    next();  // ON
    bool onDelete = acceptWord("delete");
    if (!onDelete) expectWord("update");
    std::string& action = onDelete ? r.onDelete : r.onUpdate;
    if (acceptWord("cascade")) {
      action = "cascade";
    } else if (acceptWord("no")) {
      expectWord("action");
      action = "no action";
    } else {
      expectWord("set");
      if (acceptWord("null")) action = "set null";
      else {
        expectWord("default");
        action = "set default";
      }
    }
  }
  if (acceptWord("not")) {
    expectWord("for");
    expectWord("replication");
  }
  return r;
}

std::string Parser::checkCondition() {
  if (acceptWord("not")) {
    expectWord("for");
    expectWord("replication");
  }
  expectOp("(");
  uint32_t offset = peek().offset;
  uint32_t line = peek().line;
  ExprPtr condition = expr();
  // A constraint judges one row: no subquery (1046), refused with the batch.
  std::vector<const Expr*> pending{condition.get()};
  while (!pending.empty()) {
    const Expr* x = pending.back();
    pending.pop_back();
    if (x->query) {
      SqlException e(errors::raise(1046).error(), true);
      e.error().line = static_cast<int>(line);
      throw e;
    }
    for (const auto& a : x->args)
      if (a) pending.push_back(a.get());
  }
  std::string text = sourceFrom(offset);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  expectOp(")");
  return text;
}

StmtPtr Parser::createTable(uint32_t line) {
  auto s = std::make_unique<CreateTableStmt>();
  s->line = line;
  s->table = objectName();
  expectOp("(");
  do {
    if (isOp(")")) break;  // trailing comma
    if (isWord("constraint") || (isWord("primary") && isWord("key", 1)) || isWord("unique") ||
        isWord("check") || (isWord("foreign") && isWord("key", 1))) {
      tableConstraint(s->constraints);
    } else {
      ColumnDef col;
      columnDefinition(col);
      s->columns.push_back(std::move(col));
    }
  } while (acceptOp(","));
  expectOp(")");
  while (acceptWord("on") || acceptWord("textimage_on")) next();
  return s;
}

StmtPtr Parser::alterTable(uint32_t line) {
  auto s = std::make_unique<AlterTableStmt>();
  s->line = line;
  s->table = objectName();
  if ((isWord("enable") || isWord("disable")) && isWord("trigger", 1)) {
    bool enable = isWord("enable");
    next();
    StmtPtr state = triggerState(enable, s->table);
    state->line = line;
    return state;
  }
  if (acceptWord("with")) {
    if (acceptWord("nocheck")) {
      s->noCheck = true;
    } else {
      expectWord("check");
      s->withCheck = true;
    }
  }
  if (acceptWord("add")) {
    do {
      if (isWord("constraint") || (isWord("primary") && isWord("key", 1)) || isWord("unique") ||
          isWord("check") || isWord("foreign") || isWord("default")) {
        tableConstraint(s->addConstraints);
      } else {
        ColumnDef col;
        columnDefinition(col);
        s->addColumns.push_back(std::move(col));
      }
    } while (acceptOp(","));
  } else if (acceptWord("drop")) {
    do {
      if (acceptWord("constraint")) s->dropConstraints.push_back(identifier());
      else {
        acceptWord("column");
        s->dropColumns.emplace_back(next().text);
      }
    } while (acceptOp(","));
  } else if (acceptWord("alter")) {
    expectWord("column");
    columnDefinition(s->alterColumn);
    s->hasAlterColumn = true;
  } else if (isWord("nocheck") || isWord("check")) {
    s->switchConstraints = isWord("check") ? 1 : -1;
    next();
    expectWord("constraint");
    if (!acceptWord("all")) {
      do s->switchNames.push_back(identifier());
      while (acceptOp(","));
    }
  } else {
    fail();
  }
  return s;
}

StmtPtr Parser::createProcedure(uint32_t startOffset, uint32_t line, bool alter) {
  auto s = std::make_unique<CreateProcedureStmt>();
  s->line = line;
  s->alter = alter;
  next();  // PROC or PROCEDURE
  s->name = objectName();
  // The body runs to the end of the batch; parse it now to report syntax
  // errors at creation, as SQL Server does.
  s->text = std::string(text_.substr(startOffset));
  try {
    parseProcedure(s->text);
  } catch (SqlException& e) {
    e.error().line += line - 1;
    if (e.error().procedure.empty()) e.error().procedure = s->name.object();  // as SQL Server names it
    throw;
  }
  while (!atEnd()) next();
  return s;
}

StmtPtr Parser::createView(uint32_t startOffset, uint32_t line, bool alter) {
  auto s = std::make_unique<CreateViewStmt>();
  s->line = line;
  s->alter = alter;
  next();  // VIEW
  s->name = objectName();
  if (isOp("(")) s->columnAliases = columnList();
  if (acceptWord("with")) identifier();
  expectWord("as");
  std::vector<CommonTableExpr> ctes;
  if (isWord("with")) ctes = cteList();
  s->query = queryExpr();
  s->query->with = std::move(ctes);
  s->text = std::string(text_.substr(startOffset, (atEnd() ? text_.size() : peek().offset) - startOffset));
  while (acceptOp(";")) {}
  if (!atEnd()) fail();
  return s;
}

StmtPtr Parser::createIndex(uint32_t line, bool unique) {
  auto s = std::make_unique<CreateIndexStmt>();
  s->line = line;
  s->unique = unique;
  s->name = identifier();
  expectWord("on");
  s->table = objectName();
  expectOp("(");
  do {
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
    s->columns.emplace_back(next().text);
    bool desc = acceptWord("desc");
    if (!desc) acceptWord("asc");
    s->descending.push_back(desc);
  } while (acceptOp(","));
  expectOp(")");
  if (isWord("include") && isOp("(", 1)) {
    next();
    skipParenthesized();
  }
  if (isWord("with")) {
    next();
    if (isOp("(")) skipParenthesized();
    else identifier();
  }
  if (acceptWord("on")) next();
  return s;
}

StmtPtr Parser::dropStmt() {
  uint32_t line = next().line;
  char type = 0;
  if (acceptWord("table")) type = 'U';
  else if (acceptWord("procedure") || acceptWord("proc")) type = 'P';
  else if (acceptWord("view")) type = 'V';
  else if (acceptWord("function")) type = 'F';
  else if (acceptWord("trigger")) type = 'T';
  if (type) {
    auto s = std::make_unique<DropObjectsStmt>();
    s->line = line;
    s->objectType = type;
    if (isWord("if") && isWord("exists", 1)) {
      pos_ += 2;
      s->ifExists = true;
    }
    do {
      s->names.push_back(objectName());
    } while (acceptOp(","));
    return s;
  }
  if (acceptWord("index")) {
    auto s = std::make_unique<DropIndexStmt>();
    s->line = line;
    do {
      ObjectName n = objectName(false);
      if (acceptWord("on")) {
        ObjectName table = objectName();
        s->indexes.emplace_back(table, n.object());
      } else {
        if (n.parts.size() < 2) fail();
        std::string index = n.parts[0];
        n.parts.erase(n.parts.begin());
        n.foldSchema();
        s->indexes.emplace_back(n, index);
      }
    } while (acceptOp(","));
    return s;
  }
  if (acceptWord("database")) {
    auto s = std::make_unique<AdminStmt>(StmtKind::DropDatabase);
    s->line = line;
    s->name = identifier();
    while (acceptOp(",")) {
      // One database per statement here; further names become more statements is not T-SQL's way.
      fail();
    }
    return s;
  }
  if (acceptWord("schema")) {
    auto s = std::make_unique<AdminStmt>(StmtKind::DropSchema);
    s->line = line;
    if (isWord("if") && isWord("exists", 1)) {
      pos_ += 2;
      s->options.emplace_back("if exists", nullptr);
    }
    s->name = identifier();
    return s;
  }
  bool login = acceptWord("login");
  if (login || acceptWord("user")) {
    auto s = std::make_unique<AdminStmt>(login ? StmtKind::DropLogin : StmtKind::DropUser);
    s->line = line;
    s->name = identifier();
    return s;
  }
  fail();
}

StmtPtr Parser::adminStmt() {
  const Token& t = next();
  uint32_t line = t.line;
  std::string w = lowerAscii(t.text);
  if (w == "use") {
    auto s = std::make_unique<AdminStmt>(StmtKind::Use);
    s->line = line;
    s->name = identifier();
    return s;
  }
  if (w == "kill") {
    auto s = std::make_unique<AdminStmt>(StmtKind::Kill);
    s->line = line;
    s->target = primary();
    return s;
  }
  if (w == "waitfor") {
    auto s = std::make_unique<AdminStmt>(StmtKind::Waitfor);
    s->line = line;
    if (!acceptWord("delay")) expectWord("time");
    s->target = primary();
    return s;
  }
  // BACKUP DATABASE x TO DISK = 'f' [WITH ...] / RESTORE DATABASE x FROM DISK = 'f' [WITH ...]
  auto s = std::make_unique<AdminStmt>(w == "backup" ? StmtKind::Backup : StmtKind::Restore);
  s->line = line;
  if (w == "restore" && (acceptWord("filelistonly") || isWord("headeronly") || isWord("verifyonly"))) {
    if (isWord("headeronly") || isWord("verifyonly")) {
      next();
      s->headerOnly = true;
    } else {
      s->fileListOnly = true;
    }
  } else {
    if (!acceptWord("database")) expectWord("log");
    if (peek().kind == TokenKind::Variable) {
      s->target = nullptr;
      s->name = next().text;
    } else {
      s->name = identifier();
    }
  }
  expectWord(w == "backup" ? "to" : "from");
  expectWord("disk");
  expectOp("=");
  s->target = primary();
  if (acceptWord("with")) {
    do {
      if (peek().kind != TokenKind::Identifier) fail();
      std::string key = lowerAscii(next().text);
      if (key == "move") {
        ExprPtr from = primary();
        expectWord("to");
        ExprPtr to = primary();
        s->moves.emplace_back(std::move(from), std::move(to));
        continue;
      }
      ExprPtr value;
      if (acceptOp("=")) value = primary();
      s->options.emplace_back(key, std::move(value));
    } while (acceptOp(","));
  }
  return s;
}

}  // namespace quill::tsql
