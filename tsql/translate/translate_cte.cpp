// Common table expressions: the WITH list of a statement becomes SQLite's
// WITH RECURSIVE list in front of the translated query. A recursive one
// carries a hidden level column: its anchor rows are level 0 and every row
// its recursive members make is one more than the row it came from, which
// tsql_cte_level checks against MAXRECURSION (100 unless the statement
// says otherwise, 0 for none).

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

constexpr int kDefaultMaxRecursion = 100;

bool namesCte(const ObjectName& name, const std::string& cte) {
  return name.parts.size() == 1 && sameName(name.object(), cte);
}

bool refersTo(const TableRef& ref, const std::string& cte) {
  switch (ref.kind) {
    case TableRef::Kind::Named: return namesCte(ref.name, cte);
    case TableRef::Kind::Derived: return false;
    case TableRef::Kind::Join: return refersTo(*ref.left, cte) || refersTo(*ref.right, cte);
  }
  return false;
}

// Whether a member of the CTE's query names the CTE in its FROM clause.
bool isRecursiveMember(const Query& member, const std::string& cte) {
  if (member.kind != Query::Kind::Select) return false;
  for (const auto& ref : member.from)
    if (refersTo(*ref, cte)) return true;
  return false;
}

}  // namespace

const Translator::CteBinding* Translator::findCte(const ObjectName& name) const {
  for (auto it = ctes_.rbegin(); it != ctes_.rend(); ++it)
    if (namesCte(name, it->name)) return &*it;
  return nullptr;
}

std::string Translator::cteLevelColumn(const Query& q, const Scope& scope) {
  if (!cteMember_ || cteMember_ != &q) return {};
  for (const Source& src : scope.sources)
    if (src.recursiveCte)
      return ", tsql_cte_level(" + src.sqlAlias + ".\"__lvl\" + 1, " + std::to_string(cteMaxRecursion_) +
             ") AS \"__lvl\"";
  return {};
}

Translator::QueryOut Translator::query(const Query& q, Scope* outer, const std::vector<TypeInfo>* targets) {
  if (q.with.empty()) return queryBody(q, outer, targets);
  size_t bound = ctes_.size();
  int savedMax = cteMaxRecursion_;
  cteMaxRecursion_ = q.maxRecursion >= 0 ? q.maxRecursion : kDefaultMaxRecursion;
  std::string defs;
  bool anyRecursive = false;
  try {
    for (const CommonTableExpr& cte : q.with) {
      for (size_t k = bound; k < ctes_.size(); ++k)
        if (sameName(ctes_[k].name, cte.name))
          throw errors::raise(239, {cte.name});
      CteBinding binding = commonTable(cte);
      anyRecursive = anyRecursive || binding.recursive;
      defs += (defs.empty() ? "" : ", ") + binding.definition;
      ctes_.push_back(std::move(binding));
    }
    QueryOut body = queryBody(q, outer, targets);
    body.sql = std::string(anyRecursive ? "WITH RECURSIVE " : "WITH ") + defs + " " + body.sql;
    ctes_.resize(bound);
    cteMaxRecursion_ = savedMax;
    return body;
  } catch (...) {
    ctes_.resize(bound);
    cteMaxRecursion_ = savedMax;
    throw;
  }
}

Translator::CteBinding Translator::commonTable(const CommonTableExpr& cte) {
  // The members of "a UNION ALL b UNION ALL c", left to right.
  std::vector<const Query*> spine;
  const Query* n = cte.query.get();
  while (n->kind != Query::Kind::Select && n->orderBy.empty()) {
    spine.push_back(n);
    n = n->left.get();
  }
  std::vector<const Query*> members{n};
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) members.push_back((*it)->right.get());
  size_t firstRecursive = members.size();
  for (size_t m = 0; m < members.size(); ++m)
    if (isRecursiveMember(*members[m], cte.name)) {
      firstRecursive = m;
      break;
    }

  CteBinding b;
  b.name = cte.name;
  b.recursive = firstRecursive < members.size();
  // The anchor: the members before the first recursive one.
  const Query* anchor = !b.recursive ? cte.query.get()
                        : firstRecursive == 1 ? members[0]
                                              : spine[spine.size() - firstRecursive + 1];
  if (b.recursive) {
    if (firstRecursive == 0) throw errors::raise(246, {cte.name});
    for (size_t m = firstRecursive; m < members.size(); ++m)
      if (spine[spine.size() - m]->kind != Query::Kind::UnionAll)
        throw errors::raise(252, {cte.name});
  }
  QueryOut anchorOut = queryBody(*anchor, nullptr, nullptr);
  if (!cte.columns.empty() && cte.columns.size() != anchorOut.columns.size())
    throw errors::raise(cte.columns.size() < anchorOut.columns.size() ? 8158 : 8159, {cte.name});
  std::vector<TypeInfo> types;
  std::string columnList;
  for (size_t i = 0; i < anchorOut.columns.size(); ++i) {
    ResultColumn c = anchorOut.columns[i];
    if (!cte.columns.empty()) c.name = cte.columns[i];
    if (c.name.empty()) throw errors::raise(8155, {std::to_string(i + 1), cte.name});
    types.push_back(c.type);
    b.columns.push_back(c);
    b.columnSql.push_back("\"__c" + std::to_string(i + 1) + "\"");
    columnList += (i ? ", " : "") + b.columnSql.back();
  }
  std::string sql;
  if (!b.recursive) {
    sql = anchorOut.sql;
  } else {
    columnList += ", \"__lvl\"";
    sql = "SELECT *, 0 FROM (" + queryBody(*anchor, nullptr, &types).sql + ")";
    // Bound while its recursive members translate: they read the anchor's
    // columns and its level.
    ctes_.push_back(b);
    const Query* savedMember = cteMember_;
    try {
      for (size_t m = firstRecursive; m < members.size(); ++m) {
        cteMember_ = members[m];
        sql += " UNION ALL " + queryBody(*members[m], nullptr, &types).sql;
      }
    } catch (...) {
      cteMember_ = savedMember;
      ctes_.pop_back();
      throw;
    }
    cteMember_ = savedMember;
    ctes_.pop_back();
  }
  b.definition = quoteName(cte.name) + "(" + columnList + ") AS (" + sql + ")";
  return b;
}

}  // namespace quill::tsql
