// SELECT: sources, select lists, grouping, ordering and set operations.

#include <cctype>

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

const TableMeta& Translator::requireTable(const ObjectName& name) {
  std::string db = name.database();
  const std::string& object = name.object();
  if (name.parts.size() >= 2 && (sameName(name.parts[1], "INFORMATION_SCHEMA") || sameName(name.parts[1], "sys"))) {
    const TableMeta* v = ctx_.catalog->findTable(name.parts[1] + "." + object);
    if (!v) throw errors::invalidObject(name.display());
    return *v;
  }
  if (ctx_.pseudoTables && name.parts.size() == 1)
    for (const TableMeta& p : *ctx_.pseudoTables)
      if (sameName(p.name, object)) return p;
  if (!db.empty() && (sameName(object, "sysdatabases") || sameName(object, "syslogins"))) db.clear();
  bool tempName = !object.empty() && object[0] == '#';
  if (!db.empty() && !sameName(db, ctx_.databaseName) && !(tempName && sameName(db, "tempdb")))
    throw errors::invalidObject(name.display());
  const TableMeta* t = ctx_.catalog->findTable(object);
  if (!t) throw errors::invalidObject(name.display());
  if (tempName && ctx_.temps) {
    ctx_.temps->push_back({lowerAscii(object), t->signature});
  }
  return *t;
}

std::vector<ResultColumn> Translator::describe(const Query& q) { return describeIn(q, nullptr); }

std::vector<ResultColumn> Translator::describeIn(const Query& q, Scope* scope) {
  std::vector<ParamRef> saved = params_;
  bool savedAssign = assignTargets_;
  assignTargets_ = false;
  QueryOut out = query(q, scope, nullptr);
  params_ = std::move(saved);
  assignTargets_ = savedAssign;
  return out.columns;
}

std::string Translator::tableRef(const TableRef& ref, Scope& scope) {
  Nesting nest(*this);
  switch (ref.kind) {
    case TableRef::Kind::Named: {
      if (isStringSplit(ref)) return stringSplit(ref, scope);
      if (ref.isCall) return inlineFunction(ref, scope);
      if (const CteBinding* cte = findCte(ref.name)) {
        Source src;
        src.alias = ref.alias.empty() ? cte->name : ref.alias;
        src.sqlAlias = quoteName(src.alias);
        src.columns = cte->columns;
        src.columnSql = cte->columnSql;
        src.recursiveCte = cte->recursive;
        for (const Source& other : scope.sources)
          if (sameName(other.alias, src.alias))
            throw errors::raise(1013, {src.alias, other.alias});
        scope.sources.push_back(src);
        return quoteName(cte->name) + " AS " + src.sqlAlias;
      }
      const TableMeta& meta = requireTable(ref.name);
      Source src;
      src.alias = !ref.alias.empty() ? ref.alias
                  : ref.name.schemaInName ? meta.name.substr(ref.name.parts[1].size() + 1) : meta.name;
      src.sqlAlias = quoteName(src.alias);
      src.table = &meta;
      for (const Source& other : scope.sources)
        if (sameName(other.alias, src.alias))
          throw errors::raise(1013, {src.alias, other.alias});
      scope.sources.push_back(src);
      return meta.sqlName + " AS " + src.sqlAlias;
    }
    case TableRef::Kind::Derived: {
      if (ref.pivot) return pivotSource(ref, scope);
      QueryOut q = query(*ref.derived, scope.outer, nullptr);
      Source src;
      src.alias = ref.alias;
      src.sqlAlias = quoteName(ref.alias);
      for (size_t i = 0; i < q.columns.size(); ++i) {
        ResultColumn c = q.columns[i];
        if (i < ref.columnAliases.size()) c.name = ref.columnAliases[i];
        if (c.name.empty())
          throw errors::raise(8155, {std::to_string(i + 1), ref.alias});
        src.columns.push_back(c);
        src.columnSql.push_back(q.columnSql[i]);
      }
      scope.sources.push_back(src);
      return "(" + q.sql + ") AS " + src.sqlAlias;
    }
    case TableRef::Kind::Join: {
      if (ref.join == JoinKind::CrossApply || ref.join == JoinKind::OuterApply) return apply(ref, scope);
      std::string left = tableRef(*ref.left, scope);
      std::string right = tableRef(*ref.right, scope);
      const char* kind = "JOIN";
      switch (ref.join) {
        case JoinKind::Inner: kind = "JOIN"; break;
        case JoinKind::Left: kind = "LEFT JOIN"; break;
        case JoinKind::Right: kind = "RIGHT JOIN"; break;
        case JoinKind::Full: kind = "FULL JOIN"; break;
        case JoinKind::Cross: kind = "CROSS JOIN"; break;
        case JoinKind::CrossApply:
        case JoinKind::OuterApply: break;
      }
      std::string sql = left + " " + kind + " " + right;
      if (ref.on) sql += " ON " + predicate(*ref.on, &scope);
      return sql;
    }
  }
  return {};
}

std::string Translator::fromClause(const std::vector<TableRefPtr>& from, Scope& scope) {
  std::string sql;
  for (const auto& ref : from) {
    if (!sql.empty()) sql += ", ";
    sql += tableRef(*ref, scope);
  }
  return sql;
}

std::string Translator::limitClause(const Expr* top, Scope* scope) {
  if (!top) return {};
  return " LIMIT " + convert(expr(*top, scope), TypeInfo::of(SqlType::BigInt)).sql;
}

namespace {

ResultColumn resultOf(const SqlExpr& x, const std::string& name) {
  ResultColumn c;
  c.name = name;
  c.type = x.type;
  if (c.type.type == SqlType::Unknown) c.type = TypeInfo::of(SqlType::Int);
  c.nullable = x.nullable;
  if (x.column) {
    c.identity = x.column->identity;
    c.baseTable = x.table;
    c.baseColumn = x.column->name;
    c.key = x.column->primaryKey;
    c.readOnly = x.column->computed;
  } else {
    c.readOnly = true;
  }
  return c;
}

}  // namespace

Translator::QueryOut Translator::selectCore(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets,
                                            bool withOrder) {
  Scope scope;
  scope.outer = outer;
  std::string from = q.from.empty() ? std::string() : fromClause(q.from, scope);
  std::vector<SqlExpr> items;
  std::vector<std::string> names;
  QueryOut out;
  bool anyAssign = false, anyPlain = false;
  for (const SelectItem& item : q.items) {
    if (item.assignSlot >= 0) anyAssign = true;
    else anyPlain = true;
    if (item.expr->kind == ExprKind::Star) {
      bool matched = false;
      for (const Source& src : scope.sources) {
        if (!item.expr->qualifier.empty() && !sameName(src.alias, item.expr->qualifier[0]) &&
            !(src.table && sameName(src.table->name, item.expr->qualifier[0])))
          continue;
        matched = true;
        size_t n = src.table ? src.table->columns.size() : src.columns.size();
        for (size_t i = 0; i < n; ++i) {
          SqlExpr x;
          if (src.table) {
            const ColumnMeta& col = src.table->columns[i];
            x.sql = src.sqlAlias + "." + quoteName(col.name);
            x.type = col.type;
            x.nullable = col.nullable;
            x.column = &col;
            x.table = src.table->name;
            names.push_back(col.name);
          } else {
            x.sql = src.columnRef(i);
            x.type = src.columns[i].type;
            x.nullable = src.columns[i].nullable;
            names.push_back(src.columns[i].name);
          }
          items.push_back(std::move(x));
        }
      }
      if (!matched) {
        if (item.expr->qualifier.empty())
          throw errors::raise(263);
        throw errors::raise(4104, {item.expr->qualifier[0]});
      }
      continue;
    }
    SqlExpr x = expr(*item.expr, &scope);
    std::string name = item.alias;
    if (name.empty() && item.expr->kind == ExprKind::Column) name = item.expr->name;
    if (item.assignSlot >= 0) {
      x = convert(x, (*ctx_.variables)[item.assignSlot].type);
      out.columnSql.push_back({});
    }
    items.push_back(std::move(x));
    names.push_back(name);
  }
  if (anyAssign && anyPlain)
    throw errors::raise(141);
  out.columnSql.clear();
  if (targets && targets->size() != items.size())
    throw errors::raise(205);
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    SqlExpr x = items[i];
    if (targets) x = convert(x, (*targets)[i], -1, assignTargets_);
    bool duplicate = false;
    for (size_t k = 0; k < i; ++k)
      if (sameName(names[k], names[i])) duplicate = true;
    std::string alias = names[i].empty() || duplicate ? "\"__c" + std::to_string(i + 1) + "\"" : quoteName(names[i]);
    if (!list.empty()) list += ", ";
    // A computed string keeps the engine's collation for DISTINCT, UNION
    // and the comparisons of an outer query.
    list += (isStringType(x.type) && !x.column ? collate(x.sql) : x.sql) + " AS " + alias;
    out.columnSql.push_back(alias);
    ResultColumn rc = resultOf(x, names[i]);
    if (targets) {
      rc.type = (*targets)[i];
      if (!(items[i].type == rc.type)) rc.baseTable.clear(), rc.baseColumn.clear();
    }
    if (rc.type.type == SqlType::Unknown) rc.type = TypeInfo::of(SqlType::Int);
    out.columns.push_back(rc);
  }
  list += cteLevelColumn(q, scope);
  std::string sql = "SELECT ";
  if (q.distinct) sql += "DISTINCT ";
  sql += list;
  RowLimitShape shape;
  shape.listEnd = sql.size();
  shape.columns = out.columnSql;
  if (!from.empty()) sql += " FROM " + from;
  if (q.where) sql += " WHERE " + predicate(*q.where, &scope);
  if (!q.groupBy.empty()) {
    sql += " GROUP BY ";
    for (size_t i = 0; i < q.groupBy.size(); ++i) {
      SqlExpr g = expr(*q.groupBy[i], &scope);
      sql += (i ? ", " : "") + (isStringType(g.type) && !g.column ? collate(g.sql) : g.sql);
    }
  }
  if (q.having) sql += " HAVING " + predicate(*q.having, &scope);
  shape.orderAt = sql.size();
  if (withOrder && !q.orderBy.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < q.orderBy.size(); ++i) {
      const OrderItem& o = q.orderBy[i];
      std::string term;
      const Expr& oe = *o.expr;
      if (oe.kind == ExprKind::Literal && oe.value.kind() == Repr::Integer) {
        readsValue(oe);
        int64_t pos = oe.value.asInteger();
        if (pos < 1 || pos > static_cast<int64_t>(items.size()))
          throw errors::raise(108, {std::to_string(pos)});
        term = std::to_string(pos);
        if (isStringType(out.columns[pos - 1].type)) term = collate(term);
        shape.keys.push_back(items[pos - 1].sql);
        shape.stringKey.push_back(isStringType(out.columns[pos - 1].type));
      } else {
        int match = -1;
        if (oe.kind == ExprKind::Column && oe.qualifier.empty()) {
          for (size_t k = 0; k < names.size(); ++k)
            if (sameName(names[k], oe.name) && !q.items.empty()) {
              match = static_cast<int>(k);
              break;
            }
        }
        // ORDER BY names the select list's aliases first.
        if (match >= 0) {
          term = out.columnSql[match];
          if (isStringType(out.columns[match].type)) term = collate(term);
          shape.keys.push_back(items[match].sql);
          shape.stringKey.push_back(isStringType(out.columns[match].type));
        } else {
          SqlExpr x = expr(oe, &scope);
          term = isStringType(x.type) && !x.column ? collate(x.sql) : x.sql;
          shape.keys.push_back(x.sql);
          shape.stringKey.push_back(isStringType(x.type));
        }
      }
      shape.descending.push_back(o.descending);
      sql += (i ? ", " : "") + term + (o.descending ? " DESC" : "");
    }
  }
  out.sql = topClause(q, std::move(sql), shape, &scope);
  return out;
}

namespace {

// Members of one SQLite compound SELECT: SQLite takes at most 500.
constexpr size_t kCompoundMembers = 250;

}  // namespace

Translator::QueryOut Translator::queryBody(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets) {
  Nesting nest(*this);
  if (q.kind == Query::Kind::Select) return selectCore(q, outer, targets, true);
  // "q1 UNION ALL q2 UNION ..." leans left as deep as it is long: its
  // members side by side, left to right (a member with an ORDER BY of its
  // own stays one member).
  std::vector<const Query*> spine;
  const Query* n = &q;
  while (n->kind != Query::Kind::Select && (n == &q || n->orderBy.empty())) {
    spine.push_back(n);
    n = n->left.get();
  }
  std::vector<const Query*> members{n};
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) members.push_back((*it)->right.get());
  std::vector<TypeInfo> common;
  if (targets) {
    common = *targets;
  } else {
    for (size_t m = 0; m < members.size(); ++m) {
      std::vector<ResultColumn> cols = describeIn(*members[m], outer);
      if (m == 0) {
        for (const ResultColumn& c : cols) common.push_back(c.type);
        continue;
      }
      if (cols.size() != common.size())
        throw errors::raise(205);
      for (size_t i = 0; i < cols.size(); ++i) common[i] = commonType(common[i], cols[i].type);
    }
  }
  auto memberSql = [](const Query& m, QueryOut&& o) {
    if (m.kind == Query::Kind::Select && m.orderBy.empty() && !m.top) return std::move(o.sql);
    return "SELECT * FROM (" + o.sql + ")";
  };
  QueryOut first = query(*members[0], outer, &common);
  QueryOut out;
  out.columnSql = first.columnSql;
  for (size_t i = 0; i < first.columns.size(); ++i) {
    ResultColumn c;
    c.name = first.columns[i].name;
    c.type = common[i];
    c.readOnly = true;
    out.columns.push_back(c);
  }
  out.sql = memberSql(*members[0], std::move(first));
  for (size_t m = 1; m < members.size(); ++m) {
    const Query& node = *spine[spine.size() - m];
    const char* op = node.kind == Query::Kind::Union ? " UNION " : node.kind == Query::Kind::UnionAll ? " UNION ALL "
                     : node.kind == Query::Kind::Except ? " EXCEPT " : " INTERSECT ";
    // Left to right, so the members so far may become one subquery.
    if (m % kCompoundMembers == 0) out.sql = "SELECT * FROM (" + out.sql + ")";
    out.sql += op;
    out.sql += memberSql(*members[m], query(*members[m], outer, &common));
  }
  if (!q.orderBy.empty()) {
    out.sql += " ORDER BY ";
    for (size_t i = 0; i < q.orderBy.size(); ++i) {
      const Expr& oe = *q.orderBy[i].expr;
      int pos = -1;
      if (oe.kind == ExprKind::Literal && oe.value.kind() == Repr::Integer) {
        readsValue(oe);
        pos = static_cast<int>(oe.value.asInteger());
      }
      else if (oe.kind == ExprKind::Column)
        for (size_t k = 0; k < out.columns.size(); ++k)
          if (sameName(out.columns[k].name, oe.name)) pos = static_cast<int>(k + 1);
      if (pos < 1 || pos > static_cast<int>(out.columns.size()))
        throw errors::raise(104);
      std::string term = std::to_string(pos);
      if (isStringType(out.columns[pos - 1].type)) term = collate(term);
      out.sql += (i ? ", " : "") + term + (q.orderBy[i].descending ? " DESC" : "");
    }
  }
  out.sql += offsetClause(q, outer);
  return out;
}

SqlText Translator::select(const Query& q) {
  begin();
  QueryOut out = query(q, nullptr, nullptr);
  SqlText t;
  t.sql = std::move(out.sql);
  finish(t);
  t.columns = std::move(out.columns);
  if (q.kind == Query::Kind::Select)
    for (const auto& item : q.items)
      if (item.assignSlot >= 0) t.assignSlots.push_back(item.assignSlot);
  return t;
}

SqlText Translator::scalar(const Expr& e, const TypeInfo& to) {
  begin();
  SqlExpr x = convert(expr(e, nullptr), to);
  SqlText t;
  t.sql = "SELECT " + x.sql;
  finish(t);
  ResultColumn c;
  c.type = to.type == SqlType::Unknown ? x.type : to;
  t.columns.push_back(c);
  return t;
}

SqlText Translator::condition(const Expr& e) {
  begin();
  SqlExpr x = expr(e, nullptr);
  SqlText t;
  t.sql = "SELECT CASE WHEN " + x.sql + " THEN 1 ELSE 0 END";
  finish(t);
  ResultColumn c;
  c.type = TypeInfo::of(SqlType::Int);
  t.columns.push_back(c);
  return t;
}

}  // namespace quill::tsql
