#pragma once
// Field metadata of the data-access layer: the field-type codes that clients
// see in parameter arrays and data packets, parameter directions, and the
// provider flags that decide how updates are resolved.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::db {

// Codes are positions: clients send and receive these numbers.
enum class FieldType : int {
  ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd,
};
inline constexpr int kLastFieldType = static_cast<int>(FieldType::ftFMTBcd);

// One enumeration for parameter types and directions; the numbers are the same.
enum class ParamDirection : int {
  pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdReturnValue = 4,
};

enum ProviderFlag : unsigned {
  pfInUpdate = 1,
  pfInWhere = 2,
  pfInKey = 4,
  pfHidden = 8,
};
inline constexpr unsigned kDefaultProviderFlags = pfInUpdate | pfInWhere;

struct FieldDef {
  std::string name;
  FieldType type = FieldType::ftUnknown;
  int size = 0;       // characters of a string, bytes of ftBytes/ftVarBytes
  int precision = 0;  // ftBCD / ftFMTBcd
  int scale = 0;
  bool required = false;
  bool readOnly = false;
  unsigned providerFlags = kDefaultProviderFlags;
  // The table column the field comes from, when it comes straight from one.
  std::string baseTable;
  std::string baseColumn;
};

const char* fieldTypeName(FieldType type);  // "ftString", ...

// The position of the first of `fields` named `name`, letter case aside.
std::optional<size_t> findFieldDef(const std::vector<FieldDef>& fields, std::string_view name);

}  // namespace quill::db
