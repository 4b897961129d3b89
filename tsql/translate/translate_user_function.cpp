// Calls of scalar user functions (dbo.f(...)): the engine's SQL function
// tsql_udf runs the function's body in the interpreter.

#include "tsql/parse/parser.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

SqlExpr Translator::userFunction(const Expr& e, Scope* scope) {
  std::string display = e.qualifier[0] + "." + e.name;
  auto o = ctx_.catalog->findObject(sameName(e.qualifier[0], "dbo") ? e.name : display, "FN");
  if (!o) throw errors::raise(4121, {e.qualifier[0], display});
  // The stored text says the parameters and the result; it parsed when
  // the function was created.
  std::unique_ptr<Module> m = parseFunction(o->definition);
  if (e.args.size() < m->params.size()) throw errors::raise(313, {display});
  if (e.args.size() > m->params.size()) throw errors::tooManyArguments(display);
  std::string sql = "tsql_udf('";
  for (char ch : o->name) {
    sql += ch;
    if (ch == '\'') sql += '\'';
  }
  sql += "'";
  for (size_t i = 0; i < e.args.size(); ++i) {
    sql += ", ";
    sql += convert(expr(*e.args[i], scope), m->params[i].type).sql;
  }
  sql += ")";
  SqlExpr out;
  out.sql = std::move(sql);
  out.type = m->returnType;
  out.nullable = true;
  return out;
}

std::string Translator::inlineFunction(const TableRef& ref, Scope& scope) {
  std::string display = ref.name.display();
  auto o = ctx_.catalog->findObject(ref.name.object(), "IF");
  if (!o) throw errors::invalidObject(display);
  std::unique_ptr<Module> m = parseFunction(o->definition);
  if (ref.args.size() < m->params.size()) throw errors::raise(313, {display});
  if (ref.args.size() > m->params.size()) throw errors::tooManyArguments(display);
  inlineCalls_.push_back({&ref.args, scope.outer, m.get()});
  QueryOut q;
  try {
    q = query(*m->inlineQuery, nullptr, nullptr);
  } catch (...) {
    inlineCalls_.pop_back();
    throw;
  }
  inlineCalls_.pop_back();
  Source src;
  src.alias = ref.alias.empty() ? o->name : ref.alias;
  src.sqlAlias = quoteName(src.alias);
  for (const Source& other : scope.sources)
    if (sameName(other.alias, src.alias)) throw errors::raise(1013, {src.alias, other.alias});
  for (size_t i = 0; i < q.columns.size(); ++i) {
    ResultColumn c = q.columns[i];
    if (i < ref.columnAliases.size()) c.name = ref.columnAliases[i];
    if (c.name.empty()) throw errors::raise(4511, {std::to_string(i + 1)});
    src.columns.push_back(c);
    src.columnSql.push_back(q.columnSql[i]);
  }
  scope.sources.push_back(src);
  std::string sql = "(";
  sql += q.sql;
  sql += ") AS ";
  sql += src.sqlAlias;
  return sql;
}

SqlExpr Translator::inlineArgument(const Expr& parameter) {
  // The argument belongs to the caller: translated with the enclosing
  // expansion (if any) in force, not this one.
  InlineCall call = inlineCalls_.back();
  inlineCalls_.pop_back();
  try {
    SqlExpr x = convert(expr(*(*call.args)[static_cast<size_t>(parameter.slot)], call.scope),
                        call.function->params[static_cast<size_t>(parameter.slot)].type);
    inlineCalls_.push_back(call);
    return x;
  } catch (...) {
    inlineCalls_.push_back(call);
    throw;
  }
}

}  // namespace quill::tsql
