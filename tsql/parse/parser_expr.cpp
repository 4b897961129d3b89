// Expressions, SELECT queries and table sources.

#include <cstdlib>

#include "tsql/common/convert.h"
#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

ExprPtr Parser::expr() {
  DepthGuard guard(*this);
  return orExpr();
}

ExprPtr Parser::scalar() {
  DepthGuard guard(*this);
  return additive();
}

namespace {
ExprPtr binary(std::string op, ExprPtr a, ExprPtr b, uint32_t line) {
  auto e = std::make_unique<Expr>(ExprKind::Binary);
  e->op = std::move(op);
  e->line = line;
  e->args.push_back(std::move(a));
  e->args.push_back(std::move(b));
  return e;
}
}  // namespace

ExprPtr Parser::orExpr() {
  ExprPtr left = andExpr();
  while (isWord("or")) {
    uint32_t line = next().line;
    left = binary("or", std::move(left), andExpr(), line);
  }
  return left;
}

ExprPtr Parser::andExpr() {
  ExprPtr left = notExpr();
  while (isWord("and")) {
    uint32_t line = next().line;
    left = binary("and", std::move(left), notExpr(), line);
  }
  return left;
}

ExprPtr Parser::notExpr() {
  if (isWord("not")) {
    DepthGuard guard(*this);
    uint32_t line = next().line;
    auto e = std::make_unique<Expr>(ExprKind::Unary);
    e->op = "not";
    e->line = line;
    e->args.push_back(notExpr());
    return e;
  }
  return predicate();
}

ExprPtr Parser::predicate() {
  if (isWord("exists")) {
    uint32_t line = next().line;
    expectOp("(");
    auto e = std::make_unique<Expr>(ExprKind::Exists);
    e->line = line;
    e->query = queryExpr();
    expectOp(")");
    return e;
  }
  ExprPtr left = additive();
  for (;;) {
    const Token& t = peek();
    uint32_t line = t.line;
    if (t.kind == TokenKind::Operator &&
        (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" ||
         t.text == "<=" || t.text == ">=" || t.text == "!<" || t.text == "!>")) {
      std::string op(next().text);
      if (op == "!=") op = "<>";
      if (op == "!<") op = ">=";
      if (op == "!>") op = "<=";
      // "a < = b" written with a blank.
      if ((op == "<" || op == ">") && isOp("=")) {
        next();
        op += "=";
      } else if (op == "<" && isOp(">")) {
        next();
        op = "<>";
      }
      if (isWord("all") || isWord("any") || isWord("some")) fail();
      left = binary(op, std::move(left), additive(), line);
      continue;
    }
    bool negated = false;
    size_t save = pos_;
    if (isWord("not")) {
      next();
      negated = true;
    }
    if (isWord("is") && !negated) {
      next();
      auto e = std::make_unique<Expr>(ExprKind::IsNull);
      e->line = line;
      e->negated = acceptWord("not");
      expectWord("null");
      e->args.push_back(std::move(left));
      left = std::move(e);
      continue;
    }
    if (isWord("like")) {
      next();
      auto e = std::make_unique<Expr>(ExprKind::Like);
      e->line = line;
      e->negated = negated;
      e->args.push_back(std::move(left));
      e->args.push_back(additive());
      if (acceptWord("escape")) e->args.push_back(additive());
      left = std::move(e);
      continue;
    }
    if (isWord("between")) {
      next();
      auto e = std::make_unique<Expr>(ExprKind::Between);
      e->line = line;
      e->negated = negated;
      e->args.push_back(std::move(left));
      e->args.push_back(additive());
      expectWord("and");
      e->args.push_back(additive());
      left = std::move(e);
      continue;
    }
    if (isWord("in")) {
      next();
      expectOp("(");
      if (startsQuery()) {
        auto e = std::make_unique<Expr>(ExprKind::InQuery);
        e->line = line;
        e->negated = negated;
        e->args.push_back(std::move(left));
        e->query = queryExpr();
        expectOp(")");
        left = std::move(e);
      } else {
        auto e = std::make_unique<Expr>(ExprKind::InList);
        e->line = line;
        e->negated = negated;
        e->args.push_back(std::move(left));
        do {
          e->args.push_back(scalar());
        } while (acceptOp(","));
        expectOp(")");
        left = std::move(e);
      }
      continue;
    }
    pos_ = save;
    return left;
  }
}

ExprPtr Parser::additive() {
  ExprPtr left = multiplicative();
  for (;;) {
    if (isOp("+") || isOp("-") || isOp("&") || isOp("|") || isOp("^")) {
      const Token& t = next();
      std::string op(t.text);
      left = binary(op, std::move(left), multiplicative(), t.line);
    } else {
      return left;
    }
  }
}

ExprPtr Parser::multiplicative() {
  ExprPtr left = unary();
  while (isOp("*") || isOp("/") || isOp("%")) {
    const Token& t = next();
    std::string op(t.text);
    left = binary(op, std::move(left), unary(), t.line);
  }
  return left;
}

ExprPtr Parser::unary() {
  if (isOp("-") || isOp("+") || isOp("~")) {
    DepthGuard guard(*this);
    const Token& t = next();
    std::string op(t.text);
    uint32_t line = t.line;
    ExprPtr operand = unary();
    // Fold a sign into a numeric literal so that -2147483648 stays an int.
    if (op == "-" && operand->kind == ExprKind::Literal && operand->type.isNumeric()) {
      Value& v = operand->value;
      if (v.kind() == Repr::Integer) {
        v = Value::integer(-v.asInteger());
        if (v.asInteger() >= INT32_MIN && operand->type.type == SqlType::BigInt && v.asInteger() == INT32_MIN)
          operand->type = TypeInfo::of(SqlType::Int);
      } else if (v.kind() == Repr::Decimal) {
        v = Value::decimal(-v.asInteger(), v.scale());
      } else if (v.kind() == Repr::Float) {
        v = Value::floating(-v.asDouble());
      }
      return operand;
    }
    if (op == "+") return operand;
    auto e = std::make_unique<Expr>(ExprKind::Unary);
    e->op = op;
    e->line = line;
    e->args.push_back(std::move(operand));
    return e;
  }
  return primary();
}

ExprPtr Parser::literalFromToken(const Token& t) {
  auto e = std::make_unique<Expr>(ExprKind::Literal);
  e->line = t.line;
  if (&t >= tokens_.data() && &t < tokens_.data() + tokens_.size()) e->literalToken = static_cast<int32_t>(&t - tokens_.data());
  switch (t.kind) {
    case TokenKind::String:
      e->value = Value::text(std::string(t.text));
      e->type = TypeInfo::varchar(std::max(1, storageLength(t.text, false)));
      break;
    case TokenKind::UnicodeString:
      e->value = Value::text(std::string(t.text));
      e->type = TypeInfo::nvarchar(std::max(1, storageLength(t.text, true)));
      break;
    case TokenKind::Integer: {
      errno = 0;
      unsigned long long v = std::strtoull(std::string(t.text).c_str(), nullptr, 10);
      if (errno || v > static_cast<unsigned long long>(INT64_MAX) + 1) {
        e->value = Value::floating(std::strtod(std::string(t.text).c_str(), nullptr));
        e->type = TypeInfo::of(SqlType::Float);
      } else if (v <= static_cast<unsigned long long>(INT32_MAX) + 1) {
        e->value = Value::integer(static_cast<int64_t>(v));
        e->type = TypeInfo::of(v <= INT32_MAX ? SqlType::Int : SqlType::BigInt);
      } else {
        e->value = Value::integer(static_cast<int64_t>(v));
        e->type = TypeInfo::of(SqlType::BigInt);
      }
      break;
    }
    case TokenKind::Decimal: {
      size_t dot = t.text.find('.');
      int scale = static_cast<int>(t.text.size() - dot - 1);
      std::string digits = std::string(t.text.substr(0, dot)).append(t.text.substr(dot + 1));
      size_t firstNonZero = digits.find_first_not_of('0');
      int precision = firstNonZero == std::string::npos ? 1 : static_cast<int>(digits.size() - firstNonZero);
      precision = std::max(precision, scale);
      int64_t scaled = 0;
      if (precision <= 38 && parseDecimal(t.text, scale, scaled)) {
        e->value = Value::decimal(scaled, scale);
        e->type = TypeInfo::decimal(std::max(precision, 1), scale);
      } else {
        e->value = Value::floating(std::strtod(std::string(t.text).c_str(), nullptr));
        e->type = TypeInfo::of(SqlType::Float);
      }
      break;
    }
    case TokenKind::Float:
      e->value = Value::floating(std::strtod(std::string(t.text).c_str(), nullptr));
      e->type = TypeInfo::of(SqlType::Float);
      break;
    case TokenKind::Binary:
      e->value = Value::binary(std::string(t.text));
      e->type = {SqlType::VarBinary, std::max<int32_t>(1, static_cast<int32_t>(t.text.size())), 0, 0};
      break;
    default: failAt(t);
  }
  return e;
}

ExprPtr Parser::primary() {
  DepthGuard guard(*this);
  const Token& t = peek();
  switch (t.kind) {
    case TokenKind::String:
    case TokenKind::UnicodeString:
    case TokenKind::Integer:
    case TokenKind::Decimal:
    case TokenKind::Float:
    case TokenKind::Binary: return literalFromToken(next());
    case TokenKind::Variable: {
      auto e = std::make_unique<Expr>(ExprKind::Variable);
      e->line = t.line;
      e->slot = lookupVariable(t);
      e->name = t.text;
      next();
      return e;
    }
    case TokenKind::SystemVariable: {
      auto e = std::make_unique<Expr>(ExprKind::SystemVariable);
      e->line = t.line;
      e->name = lowerAscii(t.text);
      next();
      return e;
    }
    case TokenKind::Operator:
      if (t.text == "(") {
        next();
        if (startsQuery() && !groupStartsExpression()) {
          auto e = std::make_unique<Expr>(ExprKind::Subquery);
          e->line = t.line;
          e->query = queryExpr();
          expectOp(")");
          return e;
        }
        ExprPtr inner = expr();
        expectOp(")");
        return inner;
      }
      if (t.text == "*") fail();
      fail();
    case TokenKind::Identifier: {
      uint32_t line = t.line;
      if (isWord("null")) {
        next();
        auto e = std::make_unique<Expr>(ExprKind::Literal);
        e->line = line;
        return e;
      }
      if (isWord("case")) {
        next();
        return caseExpr(line);
      }
      if ((isWord("try_cast") || isWord("try_convert")) && isOp("(", 1)) {
        bool isConvert = isWord("try_convert");
        next();
        ExprPtr e = castExpr(isConvert, line);
        e->name = "try";  // NULL where the conversion fails
        return e;
      }
      if (isWord("cast") && isOp("(", 1)) {
        next();
        return castExpr(false, line);
      }
      if (isWord("convert") && isOp("(", 1)) {
        next();
        return castExpr(true, line);
      }
      if (isWord("current_timestamp")) {
        next();
        auto e = std::make_unique<Expr>(ExprKind::Function);
        e->name = "getdate";
        e->line = line;
        return e;
      }
      if (isWord("user") || isWord("system_user") || isWord("session_user") || isWord("current_user")) {
        std::string name = lowerAscii(next().text);
        auto e = std::make_unique<Expr>(ExprKind::Function);
        e->name = name == "user" || name == "current_user" ? "user_name" : "suser_sname";
        e->line = line;
        return e;
      }
      if (isWord("update") && isOp("(", 1)) {
        // UPDATE(column) in a trigger: a condition.
        next();
        next();
        auto call = std::make_unique<Expr>(ExprKind::Function);
        call->name = "update";
        call->line = line;
        auto column = std::make_unique<Expr>(ExprKind::Literal);
        column->value = Value::text(identifier());
        column->type = TypeInfo::nvarchar(128);
        call->args.push_back(std::move(column));
        expectOp(")");
        auto one = std::make_unique<Expr>(ExprKind::Literal);
        one->value = Value::integer(1);
        one->type = TypeInfo::of(SqlType::Int);
        auto test = std::make_unique<Expr>(ExprKind::Binary);
        test->op = "=";
        test->line = line;
        test->args.push_back(std::move(call));
        test->args.push_back(std::move(one));
        return test;
      }
      if (isOp("(", 1) && (!isReservedWord(t.text) || isWord("left") || isWord("right") ||
                           isWord("nullif") || isWord("coalesce") || isWord("identity"))) {
        std::string name = lowerAscii(next().text);
        return functionCall(name, line);
      }
      // dbo.fn(...) calls a user function: not supported, reported by name.
      return columnRef();
    }
    case TokenKind::QuotedIdentifier: return columnRef();
    case TokenKind::End: fail();
  }
  fail();
}

ExprPtr Parser::columnRef() {
  // a, a.b, a.b.c, a.*, a..b
  std::vector<std::string> parts;
  uint32_t line = peek().line;
  if (!isNameToken()) fail();
  parts.emplace_back(next().text);
  while (isOp(".")) {
    next();
    if (isOp("*")) {
      next();
      auto e = std::make_unique<Expr>(ExprKind::Star);
      e->line = line;
      e->qualifier.assign(parts.rbegin(), parts.rend());
      return e;
    }
    if (isOp(".")) {
      parts.emplace_back();
      continue;
    }
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
    parts.emplace_back(next().text);
  }
  if (isOp("(")) {
    // schema-qualified function call
    std::string name = parts.back();
    if (parts.size() == 2 && lowerAscii(parts[0]) != "sys") {
      // A user function: the translator looks for it among the database's
      // objects, under "schema.name" when the schema is not dbo.
      ExprPtr call = functionCall(lowerAscii(name), line);
      call->qualifier.push_back(parts[0]);
      return call;
    }
    fail();
  }
  auto e = std::make_unique<Expr>(ExprKind::Column);
  e->line = line;
  e->name = parts.back();
  for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) e->qualifier.push_back(*it);
  return e;
}

ExprPtr Parser::functionCall(const std::string& name, uint32_t line) {
  if (name == "iif" || name == "choose" || name == "trim") return shorthandCall(name, line);
  expectOp("(");
  auto e = std::make_unique<Expr>(ExprKind::Function);
  e->name = name;
  e->line = line;
  if (isOp("*")) {
    next();
    e->starArg = true;
  } else if (!isOp(")")) {
    if (acceptWord("distinct")) e->distinct = true;
    else acceptWord("all");
    do {
      e->args.push_back(scalar());
    } while (acceptOp(","));
  }
  expectOp(")");
  if (isWord("over")) overClause(*e);
  return e;
}

ExprPtr Parser::castExpr(bool isConvert, uint32_t line) {
  expectOp("(");
  auto e = std::make_unique<Expr>(ExprKind::Cast);
  e->line = line;
  auto defaultLength = [&] {
    // CAST and CONVERT to a character type without a length give 30.
    if (!lastTypeHadLength_ && (e->type.repr() == Repr::Text || e->type.repr() == Repr::Binary) &&
        e->type.size != kMaxSize)
      e->type.size = 30;
  };
  if (isConvert) {
    e->type = dataType();
    defaultLength();
    expectOp(",");
    e->args.push_back(scalar());
    if (acceptOp(",")) e->args.push_back(scalar());
  } else {
    e->args.push_back(scalar());
    expectWord("as");
    e->type = dataType();
    defaultLength();
  }
  expectOp(")");
  return e;
}

ExprPtr Parser::caseExpr(uint32_t line) {
  auto e = std::make_unique<Expr>(ExprKind::Case);
  e->line = line;
  if (!isWord("when")) {
    e->hasCaseOperand = true;
    e->args.push_back(scalar());
  }
  if (!isWord("when")) fail();
  while (acceptWord("when")) {
    e->args.push_back(expr());
    expectWord("then");
    e->args.push_back(scalar());
  }
  if (acceptWord("else")) {
    e->hasElse = true;
    e->args.push_back(scalar());
  }
  expectWord("end");
  return e;
}

bool Parser::groupStartsExpression() const {
  if (!isOp("(")) return false;
  size_t i = 0;
  for (int depth = 0;; ++i) {
    if (peek(i).kind == TokenKind::End) return false;
    if (isOp("(", i)) ++depth;
    else if (isOp(")", i) && --depth == 0) break;
  }
  ++i;
  return !(isOp(")", i) || isWord("union", i) || isWord("except", i) || isWord("intersect", i) ||
           isWord("order", i) || isWord("option", i) || isWord("for", i) || peek(i).kind == TokenKind::End);
}

bool Parser::startsQuery() const {
  size_t i = 0;
  while (isOp("(", i)) ++i;
  return isWord("select", i);
}

QueryPtr Parser::queryExpr() {
  DepthGuard guard(*this);
  QueryPtr left = queryTerm();
  for (;;) {
    Query::Kind kind;
    if (isWord("union")) {
      next();
      kind = acceptWord("all") ? Query::Kind::UnionAll : Query::Kind::Union;
    } else if (isWord("except")) {
      next();
      kind = Query::Kind::Except;
    } else if (isWord("intersect")) {
      next();
      kind = Query::Kind::Intersect;
    } else {
      break;
    }
    auto q = std::make_unique<Query>();
    q->kind = kind;
    q->line = left->line;
    q->left = std::move(left);
    q->right = queryTerm();
    left = std::move(q);
  }
  if (isWord("order") && isWord("by", 1)) {
    pos_ += 2;
    do {
      OrderItem item;
      item.expr = scalar();
      if (acceptWord("desc")) item.descending = true;
      else acceptWord("asc");
      left->orderBy.push_back(std::move(item));
    } while (acceptOp(","));
  }
  if (isWord("offset")) offsetFetch(*left);
  if (isWord("option") && isOp("(", 1)) queryOptions(*left);
  return left;
}

QueryPtr Parser::queryTerm() {
  DepthGuard guard(*this);
  if (isOp("(")) {
    next();
    QueryPtr q = queryExpr();
    expectOp(")");
    return q;
  }
  return selectCore();
}

QueryPtr Parser::selectCore() {
  auto q = std::make_unique<Query>();
  q->line = peek().line;
  expectWord("select");
  if (acceptWord("distinct")) q->distinct = true;
  else acceptWord("all");
  if (acceptWord("top")) {
    if (acceptOp("(")) {
      q->top = scalar();
      expectOp(")");
    } else {
      q->top = literalFromToken(peek().kind == TokenKind::Integer ? next() : (fail(), peek()));
    }
    if (acceptWord("percent")) q->topPercent = true;
    if (isWord("with") && isWord("ties", 1)) {
      pos_ += 2;
      q->topWithTies = true;
    }
  }
  selectItems(*q);
  if (acceptWord("into")) {
    q->into = objectName();
  }
  if (acceptWord("from")) q->from = fromClause();
  if (acceptWord("where")) q->where = expr();
  if (isWord("group") && isWord("by", 1)) {
    pos_ += 2;
    do {
      q->groupBy.push_back(scalar());
    } while (acceptOp(","));
  }
  if (acceptWord("having")) q->having = expr();
  return q;
}

void Parser::selectItems(Query& q) {
  do {
    SelectItem item;
    const Token& t = peek();
    if (t.kind == TokenKind::Variable && (isOp("=", 1) || isOp("+=", 1) || isOp("-=", 1))) {
      item.assignSlot = lookupVariable(t);
      item.assignName = t.text;
      next();
      std::string op(next().text);
      item.expr = scalar();
      if (op != "=") {
        auto var = std::make_unique<Expr>(ExprKind::Variable);
        var->slot = item.assignSlot;
        var->name = item.assignName;
        item.expr = binary(op.substr(0, 1), std::move(var), std::move(item.expr), t.line);
      }
    } else if (isOp("*")) {
      next();
      item.expr = std::make_unique<Expr>(ExprKind::Star);
      item.expr->line = t.line;
    } else if ((isNameToken() || t.kind == TokenKind::String) && isOp("=", 1)) {
      item.alias = next().text;
      next();
      item.expr = scalar();
    } else {
      item.expr = scalar();
      if (item.expr->kind != ExprKind::Star) {
        if (acceptWord("as")) {
          if (peek().kind == TokenKind::String || peek().kind == TokenKind::QuotedIdentifier ||
              peek().kind == TokenKind::Identifier)
            item.alias = next().text;
          else
            fail();
        } else if (isNameToken() || peek().kind == TokenKind::String) {
          item.alias = next().text;
        }
      }
    }
    q.items.push_back(std::move(item));
  } while (acceptOp(","));
}

std::vector<TableRefPtr> Parser::fromClause() {
  std::vector<TableRefPtr> out;
  do {
    out.push_back(tableSource());
  } while (acceptOp(","));
  return out;
}

TableRefPtr Parser::tableSource() {
  DepthGuard guard(*this);
  TableRefPtr left = tablePrimary();
  for (;;) {
    JoinKind kind;
    if (isWord("join")) {
      kind = JoinKind::Inner;
    } else if (isWord("inner") && isWord("join", 1)) {
      next();
      kind = JoinKind::Inner;
    } else if (isWord("left") || isWord("right") || isWord("full")) {
      std::string w = lowerAscii(peek().text);
      size_t ahead = isWord("outer", 1) ? 2 : 1;
      if (!isWord("join", ahead)) break;
      pos_ += ahead;
      kind = w == "left" ? JoinKind::Left : w == "right" ? JoinKind::Right : JoinKind::Full;
    } else if (isWord("cross") && isWord("join", 1)) {
      next();
      kind = JoinKind::Cross;
    } else if ((isWord("cross") || isWord("outer")) && isWord("apply", 1)) {
      auto j = std::make_unique<TableRef>();
      j->kind = TableRef::Kind::Join;
      j->join = isWord("cross") ? JoinKind::CrossApply : JoinKind::OuterApply;
      pos_ += 2;
      j->left = std::move(left);
      j->right = tablePrimary();
      left = std::move(j);
      continue;
    } else {
      break;
    }
    expectWord("join");
    auto j = std::make_unique<TableRef>();
    j->kind = TableRef::Kind::Join;
    j->join = kind;
    j->left = std::move(left);
    j->right = tablePrimary();
    // A nested join written without parentheses: a JOIN b JOIN c ON .. ON ..
    if (kind != JoinKind::Cross) {
      if (!isWord("on")) {
        j->right = [&] {
          TableRefPtr inner = std::move(j->right);
          for (;;) {
            JoinKind k2;
            if (isWord("join")) k2 = JoinKind::Inner;
            else if (isWord("inner") && isWord("join", 1)) { next(); k2 = JoinKind::Inner; }
            else if ((isWord("left") || isWord("right")) && (isWord("join", 1) || (isWord("outer", 1) && isWord("join", 2)))) {
              k2 = isWord("left") ? JoinKind::Left : JoinKind::Right;
              next();
              acceptWord("outer");
            } else break;
            expectWord("join");
            auto j2 = std::make_unique<TableRef>();
            j2->kind = TableRef::Kind::Join;
            j2->join = k2;
            j2->left = std::move(inner);
            j2->right = tablePrimary();
            expectWord("on");
            j2->on = expr();
            inner = std::move(j2);
          }
          return inner;
        }();
      }
      expectWord("on");
      j->on = expr();
    }
    left = std::move(j);
  }
  return left;
}

TableRefPtr Parser::tablePrimary() {
  auto ref = std::make_unique<TableRef>();
  if (isOp("(")) {
    if (startsQuery()) {
      next();
      ref->kind = TableRef::Kind::Derived;
      ref->derived = queryExpr();
      expectOp(")");
      ref->alias = optionalAlias();
      if (ref->alias.empty()) fail();
      if (isOp("(")) ref->columnAliases = columnList();
      return pivoted(std::move(ref));
    }
    next();
    TableRefPtr inner = tableSource();
    expectOp(")");
    return inner;
  }
  ref->name = objectName();
  tableHints();
  if (acceptOp("(")) {
    // A table function's arguments.
    ref->isCall = true;
    if (!acceptOp(")")) {
      do ref->args.push_back(scalar());
      while (acceptOp(","));
      expectOp(")");
    }
  }
  ref->alias = optionalAlias();
  tableHints();
  return pivoted(std::move(ref));
}

void Parser::tableHints() {
  if (isWord("with") && isOp("(", 1)) {
    next();
    skipParenthesized();
  } else if (isOp("(") && (isWord("nolock", 1) || isWord("rowlock", 1) || isWord("updlock", 1) ||
                           isWord("holdlock", 1) || isWord("readpast", 1) || isWord("tablock", 1) ||
                           isWord("index", 1))) {
    skipParenthesized();
  }
}

std::string Parser::optionalAlias() {
  if (acceptWord("as")) {
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
    return std::string(next().text);
  }
  if (isNameToken()) return std::string(next().text);
  return {};
}

}  // namespace quill::tsql
