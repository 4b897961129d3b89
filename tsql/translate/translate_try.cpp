// TRY_CAST and TRY_CONVERT: a conversion whose failure gives NULL. A
// constant is converted here; anything else goes through tsql_cvt, which
// turns the conversion's error into NULL when asked.

#include "tsql/common/convert.h"
#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

SqlExpr Translator::tryConvert(SqlExpr e, const TypeInfo& to, int style) {
  if (e.isNullLiteral || e.type.type == SqlType::Unknown) return convert(std::move(e), to, style);
  if (e.constant) {
    ConvertOptions o;
    o.style = style;
    try {
      return literal(convertValue(e.value, e.type, to, o), to);
    } catch (const SqlException&) {
      return convert(literal(Value(), TypeInfo()), to);
    }
  }
  SqlExpr out = std::move(e);
  out.sql = "tsql_cvt(" + out.sql + ", " + std::to_string(packType(out.type)) + ", " + std::to_string(packType(to)) +
            ", " + std::to_string(style) + ", " + std::to_string(kCvtTry) + ")";
  out.type = to;
  out.constant = false;
  out.column = nullptr;
  out.chain = 0;
  out.nullable = true;
  return out;
}

}  // namespace quill::tsql
