#pragma once
// The parameter list of sp_executesql and sp_prepare, such as
// "@P1 int, @P2 nvarchar(10) OUTPUT, @P3 decimal(18,4)": names, types and
// which are OUTPUT. A list the engine cannot read throws tsql::SqlException
// (102 for a syntax error, 2715 for an unknown type).

#include <string>
#include <string_view>
#include <vector>

#include "tsql/types.h"

namespace quill::tds {

struct DeclaredParam {
  std::string name;  // with its '@'
  tsql::TypeInfo type;
  bool output = false;
};

std::vector<DeclaredParam> parseParamDeclarations(std::string_view text);

}  // namespace quill::tds
