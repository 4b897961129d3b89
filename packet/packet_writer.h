#pragma once
// Writes data packets (PACKET.md) straight from a row cursor into one byte
// buffer: no tree of objects, no per-value allocation on the common paths
// (values in their field's VARIANT type, see db/data_set.h). Values of other
// types are converted by the VARIANT rules; a value that does not convert
// fails the packet with QuillError naming the field.
//
// Memo fields (bin.hex SUBTYPE Text/Formatted) given as text are written as
// Base64 of the text in the narrow code page, as memo blobs hold it; given
// as bytes they are written as they are.
//
// A writer is used by one thread; the cursor is only read (and advanced by
// writeRows).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/variant.h"
#include "db/data_set.h"
#include "db/field.h"
#include "db/memory_data_set.h"

namespace quill::packet {

// The locale id written into PARAMS (Chinese, PRC).
inline constexpr int kPacketLcid = 2052;

class PacketWriter {
 public:
  // Starts a packet of these fields: METADATA when `metadata` (always for a
  // delta), DATASET_DELTA="1" and a RowState on every row when `delta`.
  // Throws QuillError for a field type that packets do not carry.
  PacketWriter(const std::vector<db::FieldDef>& fields, bool metadata, bool delta = false);
  ~PacketWriter();
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  // Appends the current row of a cursor over the writer's fields. RowState
  // is written in a delta and for every state other than rsUnmodified; in an
  // rsModified row Empty values (unchanged) are left out and Null values are
  // listed in NULLFIELDS.
  void writeRow(const db::RowCursor& cursor, db::RowState state = db::RowState::rsUnmodified);
  void writeRow(const std::vector<Variant>& values, db::RowState state = db::RowState::rsUnmodified);
  // Writes rows from where the cursor stands, advancing it: all of them
  // (limit < 0) or at most limit. Returns the number written.
  int64_t writeRows(db::RowCursor& cursor, int64_t limit = -1);

  // Closes the packet and hands over its bytes; the writer is spent.
  std::vector<uint8_t> finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct WriteOptions {
  bool metadata = true;   // include METADATA (grMetaData)
  int64_t rowLimit = -1;  // -1: all rows; n >= 0: at most n rows
};

// A packet of the rows from where the cursor stands (the cursor advances);
// rowsWritten, when given, receives their number.
std::vector<uint8_t> writePacket(db::RowCursor& cursor, const WriteOptions& options = {},
                                 int64_t* rowsWritten = nullptr);

// Every row of an in-memory data set with its RowState: a delta (with
// DATASET_DELTA) or an error packet. The set's position is left alone.
std::vector<uint8_t> writeDataSetPacket(const db::MemoryDataSet& set, bool delta);

}  // namespace quill::packet
