// Statements of one shape share their translation: a new plan takes the
// prepared parts its shape already has, bound with the statement's own
// literals converted as the first translation converted them.

#include "tsql/common/convert.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/statement_cache.h"

namespace quill::tsql {
namespace {

// SET IDENTITY_INSERT changes what an INSERT translates to.
std::string_view keyOf(const Stmt& s, const std::string& identityInsert, std::string& buffer) {
  if (identityInsert.empty()) return s.shape;
  buffer = identityInsert;
  buffer.push_back('\0');
  buffer += s.shape;
  return buffer;
}

std::shared_ptr<PreparedSql> sharedPart(const std::shared_ptr<PreparedSql>& owner, const Stmt& s) {
  auto p = std::make_shared<PreparedSql>();
  p->owner = owner;
  p->stmt = owner->stmt;
  const SqlText& from = owner->text;
  p->text.params = from.params;
  p->text.columns = from.columns;
  p->text.assignSlots = from.assignSlots;
  p->text.literals.reserve(from.literals.size());
  for (const LiftedLiteral& l : from.literals) {
    const Expr& e = *s.literals.at(static_cast<size_t>(l.ordinal));
    Value v = e.value;
    for (const LiteralStep& step : l.steps) {
      ConvertOptions o;
      o.style = step.style;
      o.failOnTruncate = step.failOnTruncate;
      v = convertValue(v, step.from, step.to, o);
    }
    LiftedLiteral mine;
    mine.ordinal = l.ordinal;
    mine.value = std::move(v);
    p->text.literals.push_back(std::move(mine));
  }
  return p;
}

}  // namespace

void Interpreter::shareShape(const Stmt& s, StatementPlan& plan) {
  Connection& c = *state_.conn;
  if (!c.statements) c.statements = std::make_unique<StatementCache>();
  std::string buffer;
  std::string_view key = keyOf(s, state_.identityInsertTable, buffer);
  std::shared_ptr<CachedShape> entry = c.statements->find(key, plan.generation);
  if (!entry || !tempsUnchanged(entry->temps)) {
    plan.shape = c.statements->add(key, plan.generation);
    return;
  }
  plan.shape = entry;
  plan.temps = entry->temps;
  plan.parts.resize(entry->parts.size());
  for (size_t i = 0; i < entry->parts.size(); ++i)
    if (entry->parts[i]) plan.parts[i] = sharedPart(entry->parts[i], s);
}

void Interpreter::keepShared(StatementPlan& plan, size_t index, const std::shared_ptr<PreparedSql>& part) {
  if (!state_.conn->statements) return;
  plan.shape->temps = plan.temps;
  state_.conn->statements->keep(*plan.shape, index, part);
}

}  // namespace quill::tsql
