// Calls of built-in functions: the entry of the function table
// (functions/function_table.h) builds the SQL; the translator hands it the
// call's arguments through a CallSite.

#include <optional>
#include <vector>

#include "tsql/error.h"
#include "tsql/functions/function_table.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

struct Translator::Call final : CallSite {
  Call(Translator& t, const Expr& e, Scope* scope) : t_(t), e_(e), scope_(scope), args_(e.args.size()) {}

  const std::string& name() const override { return e_.name; }
  size_t size() const override { return e_.args.size(); }
  bool star() const override { return e_.starArg; }
  bool distinct() const override { return e_.distinct; }

  const FunctionArg& arg(size_t i) override {
    translated(i);
    return args_[i]->second;
  }

  std::string as(size_t i, const TypeInfo& to) override { return t_.convert(translated(i), to).sql; }

  std::string word(size_t i) override {
    const Expr& a = *e_.args[i];
    if (a.kind == ExprKind::Column && a.qualifier.empty()) return a.name;
    if (a.kind == ExprKind::Literal && a.value.kind() == Repr::Text) {
      t_.readsValue(a);
      return a.value.asString();
    }
    if (a.kind == ExprKind::Literal && a.value.kind() == Repr::Integer) {
      t_.readsValue(a);
      return std::to_string(a.value.asInteger());
    }
    return {};
  }

  std::string equal(size_t i, size_t j) override {
    SqlExpr a = translated(i);
    return t_.comparison("=", a, translated(j)).sql;
  }

  std::string collated(size_t i) override {
    const SqlExpr& a = translated(i);
    return isStringType(a.type) && !a.column ? collate(a.sql) : a.sql;
  }

  std::string scopeIdentity() override {
    return t_.systemValue(SystemValue::ScopeIdentity, TypeInfo::decimal(38, 0)).sql;
  }

 private:
  const SqlExpr& translated(size_t i) {
    if (!args_[i]) {
      SqlExpr x = t_.expr(*e_.args[i], scope_);
      FunctionArg info{x.sql, x.type, x.isNullLiteral, x.column != nullptr};
      args_[i].emplace(std::move(x), std::move(info));
    }
    return args_[i]->first;
  }

  Translator& t_;
  const Expr& e_;
  Scope* scope_;
  std::vector<std::optional<std::pair<SqlExpr, FunctionArg>>> args_;
};

SqlExpr Translator::function(const Expr& e, Scope* scope) {
  if (isRankingFunction(e.name)) return rankingFunction(e, scope);
  if (!e.qualifier.empty()) return userFunction(e, scope);
  const BuiltinFunction* f = findBuiltin(e.name);
  if (!f) throw errors::unknownFunction(e.name);
  int n = static_cast<int>(e.args.size());
  if (n < f->minArgs || (f->maxArgs >= 0 && n > f->maxArgs))
    throw errors::raise(174, {e.name, std::to_string(f->minArgs)});
  Call call(*this, e, scope);
  FunctionSql r = f->translate(call);
  if (e.over) {
    if (!r.aggregate) throw errors::raise(4113, {e.name});
    r.sql = windowedAggregate(e, std::move(r.sql), scope);
    r.aggregate = false;
  }
  SqlExpr out;
  out.sql = std::move(r.sql);
  out.type = r.type;
  out.aggregate = r.aggregate;
  out.nullable = r.nullable;
  return out;
}

}  // namespace quill::tsql
