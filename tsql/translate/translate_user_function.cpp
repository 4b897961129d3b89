// Calls of scalar user functions (dbo.f(...)): the engine's SQL function
// tsql_udf runs the function's body in the interpreter.

#include "tsql/parse/parser.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

SqlExpr Translator::userFunction(const Expr& e, Scope* scope) {
  std::string display = e.qualifier[0] + "." + e.name;
  auto o = ctx_.catalog->findObject(e.name, "FN");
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

}  // namespace quill::tsql
