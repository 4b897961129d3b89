#pragma once
// The parameter array (ParamArray) in which clients and server exchange
// procedure parameters: a zero-based VARIANT array of entries
// [name, value, data type code, direction code], and its conversion to and
// from the stored-procedure parameters of the data layer.
//
// Data type codes are db::FieldType positions, direction codes
// db::ParamDirection values; both pass through unchecked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/variant.h"

namespace quill::packet {

struct ParamEntry {
  std::string name;
  Variant value = Variant::null();
  int dataType = 0;   // ftUnknown when the entry does not carry it
  int direction = 0;  // pdUnknown when the entry does not carry it
};

// A client's list. Null, a non-array, or an array whose element 0 is not an
// array read as an empty list. Every entry needs its name and value; the
// data type is read when it has more than two elements, the direction when
// it has more than three; further elements (size, precision, scale) are
// ignored. An entry that is not an array, or has fewer than two elements,
// throws QuillError (DISP_E_BADINDEX).
std::vector<ParamEntry> readParamArray(const Variant& array);

// Four-element entries, type and direction as one-byte integers (VT_I1);
// Null when the list is empty.
Variant writeParamArray(const std::vector<ParamEntry>& entries);

// The parameters of a stored-procedure component as the conversions below
// see them: positions from 0 (the return value after a refresh). The data
// layer implements it over its own parameters; a setter that cannot take
// what it is given throws.
class ProcParams {
 public:
  virtual ~ProcParams() = default;
  virtual size_t count() const = 0;
  virtual std::string name(size_t position) const = 0;
  virtual Variant value(size_t position) const = 0;
  virtual int dataType(size_t position) const = 0;
  virtual int direction(size_t position) const = 0;
  virtual void setValue(size_t position, const Variant& value) = 0;
  virtual void setDataType(size_t position, int dataType) = 0;
  virtual void setDirection(size_t position, int direction) = 0;
};

// Every parameter, position 0 included, as a parameter array (Null when
// there is none). No type is changed.
Variant ProcParamsToArray(const ProcParams& params);

// Assigns a client's array to the parameters by position, not by name.
// Null or a non-array: nothing. Element 1 is read first: an array without
// it throws QuillError (DISP_E_BADINDEX); when it is no array, nothing is
// assigned. Element 0 is never used. Then for i from 1 to the last
// element, parameter i takes entry i's value, its data type (BCD 8 becomes
// float 6) and its direction, in that order. A failure at position i stops
// with kArrayToProcParamsMessage naming parameter i; parameters assigned
// before keep their new values. An entry past the last parameter throws
// QuillError (DISP_E_BADINDEX).
void ArrayToProcParams(const Variant& array, ProcParams& params);

inline constexpr const char* kArrayToProcParamsMessage =
    "执行存储过程失败。\r\r过程参数 '%s' 的数据类型与传入值的数据类型不一致。";

// DISP_E_BADINDEX: an array element that does not exist.
inline constexpr int32_t kDispEBadIndex = static_cast<int32_t>(0x8002000Bu);

}  // namespace quill::packet
