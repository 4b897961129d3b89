#pragma once
// Shared pieces of the translator's source files. Internal to tsql/.

#include <string>
#include <vector>

#include "tsql/common/stack_guard.h"
#include "tsql/translate/translator.h"

namespace quill::tsql {

struct Translator::Source {
  std::string alias;    // the name that qualifies its columns
  std::string sqlAlias; // quoted, as used in the SQL text
  const TableMeta* table = nullptr;
  std::vector<ResultColumn> columns;  // derived tables: output columns
  std::vector<std::string> columnSql; // derived tables: their SQL names
  bool recursiveCte = false;          // a recursive CTE: has the hidden "__lvl"
  // Column i in SQL; without an sqlAlias columnSql holds whole expressions
  // (the columns of an APPLY).
  std::string columnRef(size_t i) const { return sqlAlias.empty() ? columnSql[i] : sqlAlias + "." + columnSql[i]; }
};

struct Translator::Scope {
  std::vector<Source> sources;
  Scope* outer = nullptr;
};

struct Translator::QueryOut {
  std::string sql;
  std::vector<ResultColumn> columns;
  std::vector<std::string> columnSql;  // output column aliases
};

// A SELECT's text as TOP ... PERCENT / WITH TIES rewrites it: where its
// select list ends and its ORDER BY starts, the ordering keys as
// expressions of the select, and the output column names.
struct Translator::RowLimitShape {
  size_t listEnd = 0;
  size_t orderAt = 0;
  std::vector<std::string> keys;
  std::vector<bool> descending;
  std::vector<bool> stringKey;
  std::vector<std::string> columns;
};

class Translator::Nesting {
 public:
  explicit Nesting(Translator& t) : t_(t) {
    if ((t_.depth_ & 3) == 0) checkStack();  // a few levels take a few KiB
    if (t_.depth_ >= kMaxTranslateDepth) throwNestedTooDeeply();
    ++t_.depth_;
  }
  ~Nesting() { --t_.depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

  // The parser allows 128 levels; table sources (a join is one more each)
  // add to them up to SQL Server's 256 tables of a query.
  static constexpr int kMaxTranslateDepth = 256;

 private:
  Translator& t_;
};

// Flags of tsql_cvt.
inline constexpr int kCvtAssign = 1;
inline constexpr int kCvtTry = 2;  // NULL instead of a conversion error

// The SQL for a constant integer power of ten.
inline std::string pow10Sql(int n) { return std::to_string(pow10i(n)); }

bool isStringType(const TypeInfo& t);
// FROM STRING_SPLIT(...) (translate_string_split.cpp).
bool isStringSplit(const TableRef& ref);
std::string collate(const std::string& sql);
// A column of an OUTPUT clause's rows (translate_output.cpp).
ResultColumn outputColumn(const SqlExpr& x, const std::string& name);

}  // namespace quill::tsql
