// MERGE (merge_translation.h). The rows come from
//   SELECT <row id>, <action>, ... FROM source LEFT JOIN target ON ...
// and, when a clause acts on target rows no source row matches,
//   UNION ALL SELECT ... FROM target WHERE NOT EXISTS (source ON ...)
// so that each clause sees the rows as they were before the statement.

#include <algorithm>

#include "tsql/error.h"
#include "tsql/parse/merge_ast.h"
#include "tsql/translate/merge_translation.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

constexpr const char* kTargetAlias = "\"__t\"";

ResultColumn targetColumn(const ColumnMeta& c) {
  ResultColumn r;
  r.name = c.name;
  r.type = c.type;
  return r;
}

}  // namespace

MergeTranslation Translator::merge(const MergeStmt& s) {
  begin();
  WithList with(*this, s.with);
  const TableMeta& meta = requireTable(s.target);
  if (meta.type != 'U') throw errors::raise(4406, {meta.name});
  MergeTranslation out;
  MergeLayout& layout = out.layout;
  layout.targetColumns = meta.columns.size();
  layout.output = s.output != nullptr;
  bool byTarget = false, bySource = false;
  for (const MergeAction& a : s.actions) {
    byTarget = byTarget || a.when == MergeAction::When::NotMatchedByTarget;
    bySource = bySource || a.when == MergeAction::When::NotMatchedBySource;
  }
  Source target;
  target.alias = s.targetAlias.empty() ? meta.name : s.targetAlias;
  target.sqlAlias = kTargetAlias;
  target.table = &meta;

  // The columns each action takes from the rows, and where.
  bool identityInsert = sameName(ctx_.identityInsertTable, meta.name);
  std::vector<std::vector<int>> actionColumns(s.actions.size());
  size_t at = 0;
  for (size_t k = 0; k < s.actions.size(); ++k) {
    const MergeAction& a = s.actions[k];
    std::vector<int>& cols = actionColumns[k];
    if (a.action == 'U') {
      for (const SetClause& c : a.sets) {
        int col = meta.findColumn(c.column);
        if (col < 0) throw errors::invalidColumn(c.column);
        if (meta.columns[col].identity) throw errors::raise(8102, {meta.columns[col].name});
        if (meta.columns[col].computed) throw errors::raise(271, {meta.columns[col].name});
        cols.push_back(col);
      }
    } else if (a.action == 'I' && !a.defaultValues) {
      if (a.columns.empty()) {
        if (identityInsert && meta.identityColumn() >= 0) throw errors::raise(8101, {meta.name});
        for (size_t i = 0; i < meta.columns.size(); ++i)
          if (!meta.columns[i].identity && !meta.columns[i].computed) cols.push_back(static_cast<int>(i));
      } else {
        for (const std::string& name : a.columns) {
          int col = meta.findColumn(name);
          if (col < 0) throw errors::invalidColumn(name);
          if (meta.columns[col].identity && !identityInsert) throw errors::raise(544, {meta.name});
          if (meta.columns[col].computed) throw errors::raise(271, {meta.columns[col].name});
          cols.push_back(col);
        }
      }
      if (a.values.size() != cols.size()) throw errors::raise(a.values.size() > cols.size() ? 110 : 109);
    }
    MergeLayout::Step step;
    step.action = a.action;
    step.matched = a.when == MergeAction::When::Matched;
    step.valueCount = cols.size();
    layout.steps.push_back(step);
  }

  // Which clause applies to a row of `when`, as a CASE.
  auto actionCase = [&](MergeAction::When when, Scope& scope) {
    std::string sql;
    for (size_t k = 0; k < s.actions.size(); ++k) {
      if (s.actions[k].when != when) continue;
      std::string cond = s.actions[k].condition ? predicate(*s.actions[k].condition, &scope) : std::string("1");
      sql += " WHEN " + cond + " THEN " + std::to_string(k + 1);
    }
    return sql.empty() ? std::string("0") : "(CASE" + sql + " ELSE 0 END)";
  };
  // The values of the actions of `whens` in scope, each only for the rows
  // its clause takes (a conversion fails only where a value is stored).
  auto actionValues = [&](const std::string& act, Scope& scope, bool matchedSide) {
    std::string sql;
    for (size_t k = 0; k < s.actions.size(); ++k) {
      const MergeAction& a = s.actions[k];
      bool here = (a.when == MergeAction::When::NotMatchedBySource) != matchedSide;
      const std::vector<int>& cols = actionColumns[k];
      for (size_t i = 0; i < cols.size(); ++i) {
        std::string v = "NULL";
        if (here) {
          const ColumnMeta& col = meta.columns[cols[i]];
          const Expr* e = a.action == 'U' ? a.sets[i].value.get() : a.values[i].get();
          if (!e) {
            v = defaultOrNull(meta, cols[i]);
          } else {
            SqlExpr x = expr(*e, &scope);
            if (a.action == 'U' && a.sets[i].op != '=') {
              SqlExpr cur;
              cur.sql = std::string(kTargetAlias) + "." + quoteName(col.name);
              cur.type = col.type;
              x = arithmetic(std::string(1, a.sets[i].op), cur, x);
            }
            v = convert(x, col.type, -1, true).sql;
          }
          v = "CASE WHEN " + act + " = " + std::to_string(k + 1) + " THEN " + v + " END";
        }
        sql += ", " + v;
      }
    }
    return sql;
  };

  // The columns of a FROM source, as SQL and as result columns.
  auto sourceColumns = [](const Source& src, std::vector<std::string>& sql, std::vector<ResultColumn>& cols) {
    if (src.table) {
      for (const ColumnMeta& c : src.table->columns) {
        sql.push_back(src.sqlAlias + "." + quoteName(c.name));
        cols.push_back(targetColumn(c));
      }
      return;
    }
    for (size_t i = 0; i < src.columns.size(); ++i) {
      sql.push_back(src.sqlAlias + "." + src.columnSql[i]);
      cols.push_back(src.columns[i]);
    }
  };

  std::vector<ResultColumn>& columns = out.rows.columns;
  ResultColumn rowId;
  rowId.type = TypeInfo::of(SqlType::BigInt);
  columns.push_back(rowId);
  ResultColumn action;
  action.type = TypeInfo::of(SqlType::Int);
  columns.push_back(action);
  if (layout.output)
    for (const ColumnMeta& c : meta.columns) columns.push_back(targetColumn(c));

  // Rows of the source, with the target row each matches.
  Scope matched;
  std::string source = tableRef(*s.source, matched);
  size_t sourceCount = matched.sources.size();
  for (const Source& src : matched.sources)
    if (sameName(src.alias, target.alias)) throw errors::raise(1013, {target.alias, src.alias});
  matched.sources.push_back(target);
  std::string on = predicate(*s.on, &matched);
  std::string act = byTarget ? "(CASE WHEN " + std::string(kTargetAlias) + ".rowid IS NULL THEN " +
                                   actionCase(MergeAction::When::NotMatchedByTarget, matched) + " ELSE " +
                                   actionCase(MergeAction::When::Matched, matched) + " END)"
                             : actionCase(MergeAction::When::Matched, matched);
  std::string sql = "SELECT " + std::string(kTargetAlias) + ".rowid, " + act;
  std::vector<std::string> sourceSql;
  if (layout.output) {
    for (const ColumnMeta& c : meta.columns) sql += ", " + std::string(kTargetAlias) + "." + quoteName(c.name);
    for (size_t i = 0; i < sourceCount; ++i) sourceColumns(matched.sources[i], sourceSql, columns);
    for (const std::string& c : sourceSql) sql += ", " + c;
    layout.sourceColumns = sourceSql.size();
  }
  sql += actionValues(act, matched, true);
  sql += " FROM " + source + (byTarget ? " LEFT JOIN " : " JOIN ") + meta.sqlName + " AS " + kTargetAlias + " ON " + on;

  // Target rows no source row matches.
  if (bySource) {
    Scope alone;
    alone.sources.push_back(target);
    Scope probe;
    probe.outer = &alone;
    std::string probeSource = tableRef(*s.source, probe);
    std::string probeOn = predicate(*s.on, &probe);
    std::string act2 = actionCase(MergeAction::When::NotMatchedBySource, alone);
    sql += " UNION ALL SELECT " + std::string(kTargetAlias) + ".rowid, " + act2;
    if (layout.output) {
      for (const ColumnMeta& c : meta.columns) sql += ", " + std::string(kTargetAlias) + "." + quoteName(c.name);
      for (size_t i = 0; i < layout.sourceColumns; ++i) sql += ", NULL";
    }
    sql += actionValues(act2, alone, false);
    sql += " FROM " + meta.sqlName + " AS " + kTargetAlias + " WHERE NOT EXISTS (SELECT 1 FROM " + probeSource +
           " WHERE " + probeOn + ")";
  }
  at = columns.size();
  for (size_t k = 0; k < s.actions.size(); ++k) {
    layout.steps[k].valuesAt = at;
    for (int col : actionColumns[k]) columns.push_back(targetColumn(meta.columns[col]));
    at = columns.size();
  }
  out.rows.sql = with.sql + sql;
  finish(out.rows);

  // The statements of the actions.
  std::string returning;
  if (layout.output) {
    for (const ColumnMeta& c : meta.columns) returning += (returning.empty() ? " RETURNING " : ", ") + quoteName(c.name);
  }
  for (size_t k = 0; k < s.actions.size(); ++k) {
    const MergeAction& a = s.actions[k];
    const std::vector<int>& cols = actionColumns[k];
    SqlText t;
    if (a.action == 'U') {
      t.sql = "UPDATE " + meta.sqlName + " SET ";
      for (size_t i = 0; i < cols.size(); ++i)
        t.sql += (i ? ", " : "") + quoteName(meta.columns[cols[i]].name) + " = ?" + std::to_string(i + 1);
      t.sql += " WHERE rowid = ?" + std::to_string(cols.size() + 1);
    } else if (a.action == 'D') {
      t.sql = "DELETE FROM " + meta.sqlName + " WHERE rowid = ?1";
    } else if (a.defaultValues) {
      InsertStmt ins;
      ins.table = s.target;
      ins.defaultValues = true;
      t = insert(ins);
    } else {
      InsertStmt ins;
      ins.table = s.target;
      std::vector<TypeInfo> types;
      for (int col : cols) {
        ins.columns.push_back(meta.columns[col].name);
        types.push_back(meta.columns[col].type);
      }
      t = insertValues(ins, types);
    }
    t.sql += returning;
    if (layout.output)
      for (const ColumnMeta& c : meta.columns) t.columns.push_back(targetColumn(c));
    out.steps.push_back(std::move(t));
  }
  if (!s.output) return out;

  // OUTPUT over one acted-on row at a time.
  begin();
  Scope scope;
  std::string from;
  auto pseudo = [&](const std::string& alias, const std::string& sqlAlias, const std::vector<ResultColumn>& cols,
                    char prefix) {
    Source src;
    src.alias = alias;
    src.sqlAlias = quoteName(sqlAlias);
    std::string select;
    for (size_t i = 0; i < cols.size(); ++i) {
      std::string name = quoteName("c" + std::to_string(i));
      select += (i ? ", :" : ":") + std::string(1, prefix) + std::to_string(i) + " AS " + name;
      src.columns.push_back(cols[i]);
      src.columnSql.push_back(name);
    }
    if (select.empty()) select = "NULL AS \"c\"";
    from += (from.empty() ? "" : ", ") + std::string("(SELECT ") + select + ") AS " + src.sqlAlias;
    scope.sources.push_back(src);
  };
  std::vector<ResultColumn> targetCols;
  for (const ColumnMeta& c : meta.columns) targetCols.push_back(targetColumn(c));
  pseudo("inserted", "inserted", targetCols, 'i');
  pseudo("deleted", "deleted", targetCols, 'd');
  size_t next = layout.sourceAt();
  char prefix = 's';
  for (size_t i = 0; i < sourceCount; ++i) {
    const Source& src = matched.sources[i];
    size_t n = src.table ? src.table->columns.size() : src.columns.size();
    std::vector<ResultColumn> cols(columns.begin() + static_cast<std::ptrdiff_t>(next),
                                   columns.begin() + static_cast<std::ptrdiff_t>(next + n));
    // Each source's parameters are numbered on from the previous one's.
    Source copy;
    std::string select;
    copy.alias = src.alias;
    copy.sqlAlias = quoteName("__s" + std::to_string(i));
    for (size_t j = 0; j < n; ++j) {
      std::string name = quoteName("c" + std::to_string(j));
      select += (j ? ", :" : ":") + std::string(1, prefix) + std::to_string(next - layout.sourceAt() + j) + " AS " + name;
      copy.columns.push_back(cols[j]);
      copy.columnSql.push_back(name);
    }
    if (select.empty()) select = "NULL AS \"c\"";
    from += ", (SELECT " + select + ") AS " + copy.sqlAlias;
    scope.sources.push_back(copy);
    next += n;
  }
  ResultColumn actionName;
  actionName.name = "$action";
  actionName.type = TypeInfo::nvarchar(10);
  pseudo("\x1fmerge", "__m", {actionName}, 'a');
  std::string list;
  auto add = [&](const SqlExpr& x, const std::string& name) {
    list += (list.empty() ? "" : ", ") + x.sql;
    out.output.columns.push_back(outputColumn(x, name));
  };
  for (const SelectItem& item : s.output->items) {
    const Expr& e = *item.expr;
    if (e.kind == ExprKind::Star) {
      if (e.qualifier.empty()) throw errors::raise(263);
      const Source* found = nullptr;
      for (const Source& src : scope.sources)
        if (sameName(src.alias, e.qualifier[0])) found = &src;
      if (!found) throw errors::raise(4104, {e.qualifier[0]});
      for (size_t i = 0; i < found->columns.size(); ++i) {
        SqlExpr x;
        x.sql = found->sqlAlias + "." + found->columnSql[i];
        x.type = found->columns[i].type;
        add(x, found->columns[i].name);
      }
      continue;
    }
    SqlExpr x = expr(e, &scope);
    add(x, !item.alias.empty() ? item.alias : e.kind == ExprKind::Column ? e.name : std::string());
  }
  out.output.sql = "SELECT " + list + " FROM " + from;
  finish(out.output);
  return out;
}

}  // namespace quill::tsql
