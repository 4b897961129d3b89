#pragma once
// A forward cursor over the rows of a data set: what data packets are written
// from and read into. The components of the data layer (queries, stored
// procedures, the in-memory data set) all offer it.
//
// Values of the current row are VARIANTs by field type: strings BStr (UTF-8),
// ftSmallint I2, ftInteger/ftAutoInc/ftWord I4, ftLargeint I8, ftBoolean Bool,
// ftFloat R8, ftCurrency CY, ftBCD/ftFMTBcd Decimal (R8 where the component
// delivers decimals as floats), dates Date, blobs and bytes ByteArray,
// ftGuid BStr; Null for NULL.
//
// A cursor is used by one thread at a time.

#include <cstddef>
#include <vector>

#include "core/variant.h"
#include "db/field.h"

namespace quill::db {

class RowCursor {
 public:
  virtual ~RowCursor() = default;

  virtual const std::vector<FieldDef>& fieldDefs() const = 0;
  // True when there is no current row (empty set, or moved past the last).
  virtual bool eof() const = 0;
  virtual void next() = 0;
  // Value of a field of the current row; precondition: !eof().
  virtual const Variant& value(size_t field) const = 0;
};

// Takes the rows of a result one at a time as they arrive, for a consumer
// that writes them on (a data packet) instead of keeping them. begin()
// comes once before the first row. Either may throw; the producer stops
// and reports the failure.
class RowStream {
 public:
  virtual ~RowStream() = default;
  virtual void begin(const std::vector<FieldDef>& fields) = 0;
  // The values of one row in the fields' order; valid during the call.
  virtual void row(const std::vector<Variant>& values) = 0;
};

}  // namespace quill::db
