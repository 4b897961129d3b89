// Expressions: names, operators, conversions and literals.

#include "tsql/translate/translator.h"

#include <cmath>
#include <cstdio>

#include "tsql/common/convert.h"
#include "tsql/error.h"
#include "tsql/temporal.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

bool isStringType(const TypeInfo& t) { return t.repr() == Repr::Text; }
std::string collate(const std::string& sql) { return sql + " COLLATE \"TSQL\""; }

Translator::Translator(TranslationContext context) : ctx_(std::move(context)) {}

std::string Translator::bind(ParamRef ref) {
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].kind == ref.kind && params_[i].slot == ref.slot) return "?" + std::to_string(i + 1);
  params_.push_back(ref);
  return "?" + std::to_string(params_.size());
}

std::string Translator::literalSql(const Value& v) {
  switch (v.kind()) {
    case Repr::Null: return "NULL";
    case Repr::Integer:
    case Repr::Decimal: return std::to_string(v.asInteger());
    case Repr::Float:
    case Repr::DateTime: {
      double d = v.asDouble();
      if (!std::isfinite(d)) return "NULL";
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      std::string s = buf;
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return s;
    }
    case Repr::Text:
    case Repr::Guid: return quoteString(v.asString());
    case Repr::Temporal:
      return v.temporalType() == SqlType::DateTimeOffset ? quoteString(encodeOffsetValue(v)) : std::to_string(v.asInteger());
    case Repr::Binary: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string out = "X'";
      for (unsigned char c : v.asString()) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return out + "'";
    }
  }
  return "NULL";
}

SqlExpr Translator::literal(const Value& v, const TypeInfo& t) {
  SqlExpr e;
  e.sql = literalSql(v);
  e.type = t;
  e.constant = true;
  e.value = v;
  e.nullable = v.isNull();
  e.isNullLiteral = v.isNull();
  return e;
}

void Translator::begin() {
  params_.clear();
  lifted_.clear();
  shareable_ = true;
}

void Translator::finish(SqlText& t) {
  t.params = params_;
  t.literals = lifted_;
  t.shareable = shareable_;
}

SqlExpr Translator::liftedLiteral(const Expr& e) {
  LiftedLiteral l;
  l.ordinal = e.literalOrdinal;
  l.value = e.value;
  return boundLiteral(std::move(l), e.type);
}

SqlExpr Translator::boundLiteral(LiftedLiteral l, const TypeInfo& t) {
  // NULL and the floats SQLite has no literal for are written out as
  // literal() does; the text then holds this statement's value.
  bool plain = l.value.isNull();
  if ((l.value.kind() == Repr::Float || l.value.kind() == Repr::DateTime) && !std::isfinite(l.value.asDouble())) plain = true;
  if (plain) {
    shareable_ = false;
    return literal(l.value, t);
  }
  SqlExpr e;
  e.type = t;
  e.constant = true;
  e.value = l.value;
  e.nullable = false;
  e.lifted = static_cast<int>(lifted_.size());
  lifted_.push_back(std::move(l));
  e.sql = bind({ParamRef::Kind::Literal, e.lifted});
  return e;
}

SqlExpr Translator::variable(int slot) {
  SqlExpr e;
  e.sql = bind({ParamRef::Kind::Variable, slot});
  e.type = (*ctx_.variables)[slot].type;
  return e;
}

SqlExpr Translator::systemValue(SystemValue v, const TypeInfo& type) {
  SqlExpr e;
  e.sql = bind({ParamRef::Kind::System, static_cast<int>(v)});
  e.type = type;
  return e;
}

namespace {

struct SystemVariableInfo {
  const char* name;
  SystemValue value;
  TypeInfo type;
};

const SystemVariableInfo* findSystemVariable(const std::string& name) {
  static const SystemVariableInfo kVars[] = {
      {"@@error", SystemValue::Error, TypeInfo::of(SqlType::Int)},
      {"@@rowcount", SystemValue::RowCount, TypeInfo::of(SqlType::Int)},
      {"@@identity", SystemValue::Identity, TypeInfo::decimal(38, 0)},
      {"@@trancount", SystemValue::TranCount, TypeInfo::of(SqlType::Int)},
      {"@@spid", SystemValue::Spid, TypeInfo::of(SqlType::SmallInt)},
      {"@@nestlevel", SystemValue::NestLevel, TypeInfo::of(SqlType::Int)},
      {"@@fetch_status", SystemValue::FetchStatus, TypeInfo::of(SqlType::Int)},
      {"@@cursor_rows", SystemValue::CursorRows, TypeInfo::of(SqlType::Int)},
      {"@@servername", SystemValue::ServerName, TypeInfo::nvarchar(128)},
      {"@@version", SystemValue::Version, TypeInfo::nvarchar(300)},
      {"@@procid", SystemValue::ProcId, TypeInfo::of(SqlType::Int)},
      {"@@language", SystemValue::Language, TypeInfo::nvarchar(128)},
      {"@@datefirst", SystemValue::DateFirst, TypeInfo::of(SqlType::TinyInt)},
      {"@@max_connections", SystemValue::MaxConnections, TypeInfo::of(SqlType::Int)},
      {"@@lock_timeout", SystemValue::LockTimeout, TypeInfo::of(SqlType::Int)},
      {"@@options", SystemValue::Options, TypeInfo::of(SqlType::Int)},
      {"@@servicename", SystemValue::ServiceName, TypeInfo::nvarchar(128)},
      {"@@microsoftversion", SystemValue::MicrosoftVersion, TypeInfo::of(SqlType::Int)},
  };
  for (const auto& v : kVars)
    if (name == v.name) return &v;
  return nullptr;
}

}  // namespace

SqlExpr Translator::expr(const Expr& e, Scope* scope) {
  Nesting nest(*this);
  switch (e.kind) {
    case ExprKind::Literal: return e.literalOrdinal >= 0 ? liftedLiteral(e) : literal(e.value, e.type);
    case ExprKind::Variable: {
      if (!inlineCalls_.empty()) return inlineArgument(e);
      if ((*ctx_.variables)[e.slot].isTable) throw errors::mustDeclare(e.name);
      return variable(e.slot);
    }
    case ExprKind::SystemVariable: {
      const SystemVariableInfo* info = findSystemVariable(e.name);
      if (!info) {
        SqlException ex = errors::mustDeclare(e.name);
        throw SqlException(ex.error(), false);
      }
      return systemValue(info->value, info->type);
    }
    case ExprKind::Column: return column(e, scope);
    case ExprKind::Star: throw errors::syntax("*");
    case ExprKind::Unary: {
      SqlExpr a = expr(*e.args[0], scope);
      SqlExpr out;
      if (e.op == "not") {
        out.sql = "(NOT " + predicate(*e.args[0], scope) + ")";
        out.type = TypeInfo::of(SqlType::Int);
        return out;
      }
      if (isStringType(a.type)) a = convert(a, TypeInfo::of(SqlType::Int));
      out.type = a.type;
      out.aggregate = a.aggregate;
      out.sql = "(" + e.op + a.sql + ")";
      if (a.type.type == SqlType::Bit || a.type.type == SqlType::TinyInt) out.type = TypeInfo::of(SqlType::Int);
      return out;
    }
    case ExprKind::Binary: return binary(e, scope);
    case ExprKind::IsNull: {
      SqlExpr a = expr(*e.args[0], scope);
      SqlExpr out;
      out.sql = "(" + a.sql + (e.negated ? " IS NOT NULL)" : " IS NULL)");
      out.type = TypeInfo::of(SqlType::Int);
      out.nullable = false;
      out.aggregate = a.aggregate;
      return out;
    }
    case ExprKind::Like: {
      SqlExpr a = convert(expr(*e.args[0], scope), TypeInfo::nvarchar(kMaxSize));
      SqlExpr p = convert(expr(*e.args[1], scope), TypeInfo::nvarchar(kMaxSize));
      std::string sql = "tsql_like(" + a.sql + ", " + p.sql;
      if (e.args.size() > 2) sql += ", " + convert(expr(*e.args[2], scope), TypeInfo::nvarchar(1)).sql;
      sql += ")";
      SqlExpr out;
      out.sql = e.negated ? "(NOT " + sql + ")" : sql;
      out.type = TypeInfo::of(SqlType::Int);
      return out;
    }
    case ExprKind::Between: {
      SqlExpr a = expr(*e.args[0], scope), lo = expr(*e.args[1], scope), hi = expr(*e.args[2], scope);
      TypeInfo t = commonType(commonType(a.type, lo.type), hi.type);
      a = convert(a, t);
      lo = convert(lo, t);
      hi = convert(hi, t);
      SqlExpr out;
      std::string left = isStringType(t) ? collate(a.sql) : a.sql;
      out.sql = "(" + left + (e.negated ? " NOT BETWEEN " : " BETWEEN ") + lo.sql + " AND " + hi.sql + ")";
      out.type = TypeInfo::of(SqlType::Int);
      return out;
    }
    case ExprKind::InList:
    case ExprKind::InQuery: return inExpr(e, scope);
    case ExprKind::Exists: {
      QueryOut q = query(*e.query, scope, nullptr);
      SqlExpr out;
      out.sql = "(EXISTS (" + q.sql + "))";
      out.type = TypeInfo::of(SqlType::Int);
      out.nullable = false;
      return out;
    }
    case ExprKind::Subquery: return subquery(*e.query, scope, nullptr);
    case ExprKind::Case: return caseExpr(e, scope);
    case ExprKind::Function: return function(e, scope);
    case ExprKind::Cast: {
      SqlExpr a = expr(*e.args[0], scope);
      int style = -1;
      if (e.args.size() > 1) {
        if (e.args[1]->kind != ExprKind::Literal || e.args[1]->value.kind() != Repr::Integer) {
          std::string n = expr(*e.args[1], scope).type.name();
          throw errors::raise(8116, {n.substr(0, n.find('(')), "3", "convert"});
        }
        readsValue(*e.args[1]);
        style = static_cast<int>(e.args[1]->value.asInteger());
      }
      TypeInfo to = e.type;
      // CAST to varchar without a length is varchar(30).
      if (e.name == "try") return tryConvert(std::move(a), to, style);
      return convert(a, to, style);
    }
  }
  throw errors::syntax("?");
}

std::string Translator::predicate(const Expr& e, Scope* scope) {
  SqlExpr c = expr(e, scope);
  return c.sql;
}

SqlExpr Translator::column(const Expr& e, Scope* scope) {
  if (e.name == kRowIdColumn) return rowId(e, scope);
  std::string display = e.name;
  if (!e.qualifier.empty()) display = e.qualifier[0] + "." + e.name;
  for (Scope* s = scope; s; s = s->outer) {
    const Source* found = nullptr;
    int index = -1;
    for (const Source& src : s->sources) {
      if (!e.qualifier.empty()) {
        bool match = sameName(src.alias, e.qualifier[0]) ||
                     (src.table && sameName(src.table->name, e.qualifier[0]));
        if (!match) continue;
      }
      int i = src.table ? src.table->findColumn(e.name) : -1;
      if (!src.table) {
        for (size_t k = 0; k < src.columns.size(); ++k)
          if (sameName(src.columns[k].name, e.name)) i = static_cast<int>(k);
      }
      if (i < 0) {
        if (!e.qualifier.empty() && sameName(src.alias, e.qualifier[0])) throw errors::invalidColumn(e.name);
        continue;
      }
      if (found) {
        if (!e.qualifier.empty()) continue;
        throw errors::ambiguousColumn(e.name);
      }
      found = &src;
      index = i;
    }
    if (!found) continue;
    SqlExpr out;
    if (found->table) {
      const ColumnMeta& col = found->table->columns[index];
      out.sql = (found->sqlAlias.empty() ? "" : found->sqlAlias + ".") + quoteName(col.name);
      out.type = col.type;
      out.nullable = col.nullable;
      out.column = &col;
      out.table = found->table->name;
    } else {
      out.sql = found->columnRef(static_cast<size_t>(index));
      out.type = found->columns[index].type;
      out.nullable = found->columns[index].nullable;
    }
    return out;
  }
  if (!e.qualifier.empty()) {
    bool known = false;
    for (Scope* s = scope; s && !known; s = s->outer)
      for (const Source& src : s->sources)
        if (sameName(src.alias, e.qualifier[0])) known = true;
    if (!known)
      throw errors::raise(4104, {display});
  }
  throw errors::invalidColumn(e.name);
}

namespace {

// Terms of one chain that are not constants: past this many SQLite could not
// take the chain whatever its form, so the translation stops early.
constexpr int kMaxChainTerms = 4096;
// Terms of one tsql_ichain call: SQLite passes at most 127 arguments.
constexpr int kIntegerChainTerms = 120;

bool isComparison(const std::string& op) {
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// "(t0 op t1 op ...)" as a balanced tree: the depth SQLite sees grows with
// the logarithm of the number of terms.
std::string joinBalanced(std::vector<std::string>& terms, size_t from, size_t to, const char* op) {
  if (to - from == 1) return std::move(terms[from]);
  size_t mid = from + (to - from) / 2;
  std::string left = joinBalanced(terms, from, mid, op);
  std::string right = joinBalanced(terms, mid, to, op);
  std::string out;
  out.reserve(left.size() + right.size() + 8);
  out.append("(").append(left).append(op).append(right).append(")");
  return out;
}

// Continues the flat chain "(x op y)" of `a` with op and b in place.
void extendFlat(SqlExpr& out, std::string&& chainSql, const std::string& op, const std::string& b) {
  out.sql = std::move(chainSql);
  out.sql.pop_back();
  out.sql.append(" ").append(op).append(" ").append(b).append(")");
}

}  // namespace

SqlExpr Translator::binary(const Expr& e, Scope* scope) {
  if (e.op == "and" || e.op == "or") return logical(e, scope);
  // "a + b - c ..." leans left as deep as the chain is long: walk down its
  // left side, then combine the terms upwards, left to right.
  std::vector<const Expr*> spine;
  const Expr* n = &e;
  while (n->kind == ExprKind::Binary && n->op != "and" && n->op != "or") {
    spine.push_back(n);
    n = n->args[0].get();
  }
  SqlExpr acc = expr(*n, scope);
  int open = 0;
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const std::string& op = (*it)->op;
    SqlExpr b = expr(*(*it)->args[1], scope);
    acc = isComparison(op) ? comparison(op, std::move(acc), std::move(b)) : arithmetic(op, std::move(acc), std::move(b));
    if (!acc.constant && ++open > kMaxChainTerms) throwNestedTooDeeply();
  }
  return acc;
}

SqlExpr Translator::logical(const Expr& e, Scope* scope) {
  // A run of the same operator (a OR b OR c ...): its terms side by side.
  std::vector<const Expr*> spine;
  const Expr* n = &e;
  while (n->kind == ExprKind::Binary && n->op == e.op) {
    spine.push_back(n);
    n = n->args[0].get();
  }
  std::vector<std::string> terms;
  terms.reserve(spine.size() + 1);
  SqlExpr out;
  auto add = [&](const Expr& term) {
    SqlExpr x = expr(term, scope);
    out.aggregate = out.aggregate || x.aggregate;
    terms.push_back(std::move(x.sql));
  };
  add(*n);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) add(*(*it)->args[1]);
  out.sql = joinBalanced(terms, 0, terms.size(), e.op == "and" ? " AND " : " OR ");
  out.type = TypeInfo::of(SqlType::Int);
  return out;
}

SqlExpr Translator::comparison(const std::string& op, SqlExpr a, SqlExpr b) {
  TypeInfo t = commonType(a.type, b.type);
  bool agg = a.aggregate || b.aggregate;
  a = convert(a, t);
  b = convert(b, t);
  SqlExpr out;
  std::string right = isStringType(t) ? collate(b.sql) : b.sql;
  out.sql = "(" + a.sql + " " + (op == "<>" ? "<>" : op) + " " + right + ")";
  out.type = TypeInfo::of(SqlType::Int);
  out.aggregate = agg;
  return out;
}

SqlExpr Translator::arithmetic(const std::string& op, SqlExpr a, SqlExpr b) {
  bool agg = a.aggregate || b.aggregate;
  SqlExpr out;
  out.aggregate = agg;
  Repr ra = a.type.repr(), rb = b.type.repr();
  if (a.isNullLiteral || b.isNullLiteral) {
    out.sql = "NULL";
    out.type = a.isNullLiteral ? b.type : a.type;
    if (out.type.type == SqlType::Unknown) out.type = TypeInfo::of(SqlType::Int);
    return out;
  }
  if (op == "+" && ((ra == Repr::Text && rb == Repr::Text) || (ra == Repr::Binary && rb == Repr::Binary))) {
    out.type = commonType(a.type, b.type);
    if (out.type.size != kMaxSize && a.type.size != kMaxSize && b.type.size != kMaxSize)
      out.type.size = std::min(8000, a.type.size + b.type.size);
    else
      out.type.size = kMaxSize;
    if (a.constant && b.constant) {
      readsValue(a);
      readsValue(b);
      std::string joined = a.value.asString() + b.value.asString();
      return literal(ra == Repr::Text ? Value::text(std::move(joined)) : Value::binary(std::move(joined)), out.type);
    }
    if (a.chain == '|') {
      extendFlat(out, std::move(a.sql), "||", b.sql);
      out.chainTerms = a.chainTerms + 1;
    } else {
      out.sql = "(" + a.sql + " || " + b.sql + ")";
      out.chainTerms = 2;
    }
    out.chain = '|';
    return out;
  }
  // The 100 ns types take no arithmetic: DATEADD and DATEDIFF do it.
  if (ra == Repr::Temporal || rb == Repr::Temporal) {
    auto bare = [](const TypeInfo& t) {
      std::string n = t.name();
      return n.substr(0, n.find('('));
    };
    if (ra != rb) throw errors::raise(206, {bare(a.type), bare(b.type)});
    const char* verb = op == "+" ? "add" : op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo";
    throw errors::raise(8117, {bare(a.type), std::string(verb) + " operator"});
  }
  // Datetime plus or minus a number of days.
  if ((ra == Repr::DateTime || rb == Repr::DateTime) && (op == "+" || op == "-")) {
    SqlExpr d = ra == Repr::DateTime ? a : b;
    SqlExpr n = ra == Repr::DateTime ? b : a;
    if (n.type.repr() == Repr::Text) n = convert(n, TypeInfo::of(SqlType::DateTime));
    if (n.type.repr() == Repr::DateTime) {
      out.sql = "(" + a.sql + " " + op + " " + b.sql + (op == "-" ? " + 2.0)" : " - 2.0)");
    } else {
      n = convert(n, TypeInfo::of(SqlType::Float));
      out.sql = ra == Repr::DateTime ? "(" + d.sql + " " + op + " " + n.sql + ")" : "(" + n.sql + " + " + d.sql + ")";
    }
    out.type = TypeInfo::of(SqlType::DateTime);
    return out;
  }
  // A string meets a number: the number's type wins.
  if (ra == Repr::Text && b.type.isNumeric()) a = convert(a, b.type), ra = a.type.repr();
  if (rb == Repr::Text && a.type.isNumeric()) b = convert(b, a.type), rb = b.type.repr();
  if (ra == Repr::Text && rb == Repr::Text) {
    throw errors::raise(402, {a.type.name(), b.type.name(), (op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo")});
  }
  if (!a.type.isNumeric() || !b.type.isNumeric()) {
    throw errors::raise(402, {a.type.name(), b.type.name(), (op == "+" ? "add" : op)});
  }
  if (op == "&" || op == "|" || op == "^") {
    a = convert(a, TypeInfo::of(SqlType::BigInt));
    b = convert(b, TypeInfo::of(SqlType::BigInt));
    out.type = arithmeticType('+', a.type, b.type);
    if (op == "^") out.sql = "((" + a.sql + " | " + b.sql + ") - (" + a.sql + " & " + b.sql + "))";
    else out.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
    return out;
  }
  TypeInfo rt = arithmeticType(op[0], a.type, b.type);
  out.type = rt;
  if (b.constant) readsValue(b);
  bool divisorSafe = b.constant && !b.value.isNull() && b.value.toDouble() != 0.0;
  switch (rt.repr()) {
    case Repr::Float: {
      a = convert(std::move(a), rt);
      b = convert(std::move(b), rt);
      if (a.constant && b.constant && (op == "+" || op == "-" || op == "*")) {
        readsValue(a);
        readsValue(b);
      }
      if (a.constant && b.constant && !a.value.isNull() && !b.value.isNull() && (op == "+" || op == "-" || op == "*")) {
        double x = a.value.toDouble(), y = b.value.toDouble();
        double r = op == "+" ? x + y : op == "-" ? x - y : x * y;
        if (std::isfinite(r)) return literal(Value::floating(r), rt);
      }
      if ((op == "+" || op == "-") && a.chain == '+') {
        extendFlat(out, std::move(a.sql), op, b.sql);
        out.chain = '+';
        return out;
      }
      if ((op == "/" || op == "%") && !divisorSafe)
        out.sql = std::string(op == "/" ? "tsql_fdiv(" : "tsql_fmod(") + a.sql + ", " + b.sql + ")";
      else if (op == "%")
        out.sql = "tsql_fmod(" + a.sql + ", " + b.sql + ")";
      else
        out.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
      if (op == "+" || op == "-") out.chain = '+';
      return out;
    }
    case Repr::Integer: return integerStep(op, std::move(a), std::move(b), rt);
    default: break;
  }
  // Decimal arithmetic on scaled integers.
  TypeInfo da = asDecimal(a.type), db = asDecimal(b.type);
  if (a.type.repr() == Repr::Decimal) da.scale = a.type.scale;
  if (b.type.repr() == Repr::Decimal) db.scale = b.type.scale;
  if (op == "+" || op == "-" || op == "%") {
    int s = std::max(da.scale, db.scale);
    TypeInfo ta = TypeInfo::decimal(std::min(38, da.precision + (s - da.scale)), s);
    TypeInfo tb = TypeInfo::decimal(std::min(38, db.precision + (s - db.scale)), s);
    a = convert(std::move(a), ta);
    b = convert(std::move(b), tb);
    if (op != "%" && a.constant && b.constant && rt.scale == s) {
      readsValue(a);
      readsValue(b);
    }
    if (op != "%" && a.constant && b.constant && !a.value.isNull() && !b.value.isNull() && rt.scale == s) {
      Int128 r = op == "+" ? Int128(a.value.asInteger()) + b.value.asInteger()
                           : Int128(a.value.asInteger()) - b.value.asInteger();
      if (r >= INT64_MIN && r <= INT64_MAX && decimalFits(static_cast<int64_t>(r), rt.precision))
        return literal(Value::decimal(static_cast<int64_t>(r), s), rt);
    }
    if (op != "%" && rt.scale == s && a.chain == '+') {
      extendFlat(out, std::move(a.sql), op, b.sql);
      out.chain = '+';
      return out;
    }
    std::string sql = op == "%" ? "tsql_imod(" + a.sql + ", " + b.sql + ")" : "(" + a.sql + " " + op + " " + b.sql + ")";
    if (rt.scale != s) sql = "tsql_dround(" + sql + ", " + std::to_string(s - rt.scale) + ")";
    else if (op != "%") out.chain = '+';
    out.sql = std::move(sql);
    return out;
  }
  a = convert(a, TypeInfo::decimal(da.precision, da.scale));
  b = convert(b, TypeInfo::decimal(db.precision, db.scale));
  if (op == "*") {
    out.sql = "tsql_dmul(" + a.sql + ", " + b.sql + ", " + std::to_string(da.scale + db.scale - rt.scale) + ")";
  } else {
    out.sql = "tsql_ddiv(" + a.sql + ", " + std::to_string(da.scale) + ", " + b.sql + ", " +
              std::to_string(db.scale) + ", " + std::to_string(rt.scale) + ")";
  }
  return out;
}

SqlExpr Translator::integerStep(const std::string& op, SqlExpr a, SqlExpr b, const TypeInfo& rt) {
  SqlExpr out;
  out.aggregate = a.aggregate || b.aggregate;
  out.type = rt;
  a = convert(std::move(a), rt);
  b = convert(std::move(b), rt);
  if (b.constant) readsValue(b);
  bool divisorSafe = b.constant && !b.value.isNull() && b.value.asInteger() != 0;
  bool bigint = rt.type == SqlType::BigInt;
  if (op == "/" || op == "%") {
    if (!divisorSafe)
      out.sql = std::string(op == "/" ? "tsql_idiv(" : "tsql_imod(") + a.sql + ", " + b.sql + ")";
    else
      out.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
    return out;
  }
  if (a.constant && b.constant) {
    readsValue(a);
    readsValue(b);
  }
  if (a.constant && b.constant && !a.value.isNull() && !b.value.isNull()) {
    int64_t x = a.value.asInteger(), y = b.value.asInteger();
    Int128 r = op == "+" ? Int128(x) + y : op == "-" ? Int128(x) - y : Int128(x) * y;
    if (bigint ? (r >= INT64_MIN && r <= INT64_MAX) : (r >= INT32_MIN && r <= INT32_MAX))
      return literal(Value::integer(static_cast<int64_t>(r)), rt);
  }
  // SQLite computes in 64 bits (and turns to REAL past them): each step is
  // checked against the T-SQL type's range. A longer chain checks its steps
  // left to right inside one tsql_ichain call, so that it stays flat.
  const char* bits = bigint ? "64" : "32";
  std::string prefix = std::string("tsql_ichain(") + bits + ", ";
  if (a.chain == 'i' && a.chainTerms < kIntegerChainTerms && a.sql.compare(0, prefix.size(), prefix) == 0) {
    size_t opsAt = a.sql.rfind(", '");
    std::string ops = a.sql.substr(opsAt + 3, a.sql.size() - opsAt - 5) + op;
    out.sql = std::move(a.sql);
    out.sql.resize(opsAt);
    out.sql.append(", ").append(b.sql).append(", '").append(ops).append("')");
    out.chain = 'i';
    out.chainTerms = a.chainTerms + 1;
  } else if (a.chain == 'k' || a.chain == 'i') {
    out.sql = prefix + a.sql + ", " + b.sql + ", '" + op + "')";
    out.chain = 'i';
    out.chainTerms = 2;
  } else {
    out.sql = "tsql_ichk(" + a.sql + " " + op + " " + b.sql + ", " + bits + ")";
    out.chain = 'k';
  }
  return out;
}

SqlExpr Translator::convert(SqlExpr e, const TypeInfo& to, int style, bool assign) {
  if (to.type == SqlType::Unknown) return e;
  const TypeInfo from = e.type;
  if (e.isNullLiteral || from.type == SqlType::Unknown) {
    SqlExpr out;
    out.sql = "NULL";
    out.type = to;
    out.isNullLiteral = e.isNullLiteral;
    out.constant = e.constant;
    return out;
  }
  if (e.constant) {
    ConvertOptions o;
    o.style = style;
    o.failOnTruncate = assign;
    Value v = convertValue(e.value, from, to, o);
    if (e.lifted < 0) return literal(v, to);
    // A bound literal stays bound: the conversion is done again on the
    // value of each statement that shares the translation.
    LiftedLiteral next = lifted_[static_cast<size_t>(e.lifted)];
    next.steps.push_back(LiteralStep{from, to, style, assign});
    next.value = std::move(v);
    return boundLiteral(std::move(next), to);
  }
  SqlExpr out = std::move(e);
  out.type = to;
  out.constant = false;
  out.column = nullptr;
  if (from == to && style < 0) return out;
  out.chain = 0;  // a chain of another type, or text that changes: the next step starts afresh
  Repr rf = from.repr(), rt = to.repr();
  auto generic = [&](bool forceAssign) {
    int flags = (assign || forceAssign) ? kCvtAssign : 0;
    out.sql = "tsql_cvt(" + out.sql + ", " + std::to_string(packType(from)) + ", " + std::to_string(packType(to)) +
              ", " + std::to_string(style) + ", " + std::to_string(flags) + ")";
    return out;
  };
  if (style >= 0 && (rf == Repr::DateTime || rf == Repr::Float || rf == Repr::Binary || rt == Repr::Binary)) return generic(false);
  switch (rf) {
    case Repr::Integer:
      if (rt == Repr::Integer) {
        if (to.type == SqlType::Bit) {
          out.sql = "(" + out.sql + " <> 0)";
          return out;
        }
        if (typePrecedence(to.type) >= typePrecedence(from.type) || to.type == SqlType::BigInt) return out;
        return generic(false);
      }
      if (rt == Repr::Decimal) {
        if (to.precision - to.scale < 19 && (to.precision - to.scale) < TypeInfo::of(from.type).precision) return generic(false);
        out.sql = to.scale ? "(" + out.sql + " * " + pow10Sql(to.scale) + ")" : out.sql;
        return out;
      }
      if (rt == Repr::Float) {
        out.sql = "CAST(" + out.sql + " AS REAL)";
        return out;
      }
      break;
    case Repr::Decimal:
      if (rt == Repr::Decimal) {
        bool narrower = (to.precision - to.scale) < (from.precision - from.scale);
        if (narrower) return generic(false);
        if (to.scale > from.scale) out.sql = "(" + out.sql + " * " + pow10Sql(to.scale - from.scale) + ")";
        else if (to.scale < from.scale) out.sql = "tsql_dround(" + out.sql + ", " + std::to_string(from.scale - to.scale) + ")";
        return out;
      }
      if (rt == Repr::Integer && (to.type == SqlType::Int || to.type == SqlType::BigInt)) {
        if (to.type == SqlType::Int && from.precision - from.scale > 9) return generic(false);
        out.sql = from.scale ? "(" + out.sql + " / " + pow10Sql(from.scale) + ")" : out.sql;
        return out;
      }
      if (rt == Repr::Float) {
        out.sql = from.scale ? "(CAST(" + out.sql + " AS REAL) / " + pow10Sql(from.scale) + ")" : "CAST(" + out.sql + " AS REAL)";
        return out;
      }
      break;
    case Repr::Float:
      if (rt == Repr::Float) return out;
      break;
    case Repr::Text:
      if (rt == Repr::Text) {
        bool fits = to.size == kMaxSize || (from.size != kMaxSize && from.size <= to.size);
        bool pad = to.type == SqlType::Char || to.type == SqlType::NChar;
        if (fits && !pad) return out;
        return generic(false);
      }
      break;
    case Repr::DateTime:
      if (rt == Repr::DateTime && to.type == SqlType::DateTime) return out;
      break;
    case Repr::Guid:
      if (rt == Repr::Text && (to.size == kMaxSize || to.size >= 36)) return out;
      break;
    case Repr::Temporal:
      // Same ticks: a date or a narrower datetime2 as datetime2.
      if (to.type == SqlType::DateTime2 && from.type == SqlType::Date) return out;
      if (to.type == from.type && from.scale <= to.scale) return out;
      break;
    default: break;
  }
  return generic(false);
}

SqlExpr Translator::inExpr(const Expr& e, Scope* scope) {
  SqlExpr a = expr(*e.args[0], scope);
  SqlExpr out;
  out.type = TypeInfo::of(SqlType::Int);
  if (e.kind == ExprKind::InQuery) {
    std::vector<ResultColumn> cols = describeIn(*e.query, scope);
    if (cols.size() != 1)
      throw errors::raise(116);
    TypeInfo t = commonType(a.type, cols[0].type);
    std::vector<TypeInfo> targets{t};
    a = convert(a, t);
    QueryOut q = query(*e.query, scope, &targets);
    std::string left = isStringType(t) ? collate(a.sql) : a.sql;
    out.sql = "(" + left + (e.negated ? " NOT IN (" : " IN (") + q.sql + "))";
    return out;
  }
  std::vector<SqlExpr> items;
  TypeInfo t = a.type;
  for (size_t i = 1; i < e.args.size(); ++i) {
    items.push_back(expr(*e.args[i], scope));
    t = commonType(t, items.back().type);
  }
  a = convert(a, t);
  std::string list;
  for (auto& item : items) {
    if (!list.empty()) list += ", ";
    list += convert(item, t).sql;
  }
  std::string left = isStringType(t) ? collate(a.sql) : a.sql;
  out.sql = "(" + left + (e.negated ? " NOT IN (" : " IN (") + list + "))";
  out.aggregate = a.aggregate;
  return out;
}

namespace {

// A query that cannot return two rows: no FROM, TOP 1, or aggregates
// alone without GROUP BY.
bool atMostOneRow(const Query& q) {
  if (q.kind != Query::Kind::Select) return false;
  if (q.from.empty()) return true;
  if (q.top && q.top->kind == ExprKind::Literal && !q.topPercent && q.top->value.kind() == Repr::Integer &&
      q.top->value.asInteger() <= 1)
    return true;
  if (!q.groupBy.empty() || q.items.empty()) return false;
  for (const SelectItem& item : q.items) {
    const Expr* e = item.expr.get();
    if (!e || e->kind != ExprKind::Function) return false;
    if (e->name != "count" && e->name != "count_big" && e->name != "sum" && e->name != "avg" && e->name != "min" &&
        e->name != "max")
      return false;
  }
  return true;
}

}  // namespace

SqlExpr Translator::subquery(const Query& q, Scope* scope, const TypeInfo* to) {
  std::vector<ResultColumn> cols = describeIn(q, scope);
  if (cols.size() != 1)
    throw errors::raise(116);
  std::vector<TypeInfo> targets{to ? *to : cols[0].type};
  QueryOut out = query(q, scope, &targets);
  SqlExpr e;
  // A second row is an error (512), not the first row's value.
  e.sql = atMostOneRow(q) ? "(" + out.sql + ")"
                          : "(WITH tsql_sq(v) AS (" + out.sql + ") SELECT tsql_single(v) FROM tsql_sq)";
  e.type = targets[0];
  return e;
}

SqlExpr Translator::caseExpr(const Expr& e, Scope* scope) {
  size_t i = 0;
  SqlExpr operand;
  if (e.hasCaseOperand) operand = expr(*e.args[i++], scope);
  std::vector<std::pair<SqlExpr, SqlExpr>> whens;
  size_t end = e.args.size() - (e.hasElse ? 1 : 0);
  TypeInfo resultType;
  for (; i + 1 < end + 1 && i < end; i += 2) {
    SqlExpr w = expr(*e.args[i], scope);
    SqlExpr t = expr(*e.args[i + 1], scope);
    resultType = commonType(resultType, t.type);
    whens.emplace_back(std::move(w), std::move(t));
  }
  SqlExpr elseExpr;
  if (e.hasElse) {
    elseExpr = expr(*e.args.back(), scope);
    resultType = commonType(resultType, elseExpr.type);
  }
  if (resultType.type == SqlType::Unknown) resultType = TypeInfo::of(SqlType::Int);
  std::string sql = "CASE";
  bool agg = false;
  for (auto& [w, t] : whens) {
    std::string cond;
    if (e.hasCaseOperand) cond = comparison("=", operand, w).sql;
    else cond = w.sql;
    agg = agg || w.aggregate || t.aggregate;
    sql += " WHEN " + cond + " THEN " + convert(t, resultType).sql;
  }
  if (e.hasElse) sql += " ELSE " + convert(elseExpr, resultType).sql;
  sql += " END";
  SqlExpr out;
  out.sql = sql;
  out.type = resultType;
  out.aggregate = agg || operand.aggregate || elseExpr.aggregate;
  return out;
}

}  // namespace quill::tsql
