#pragma once
// Reads data packets (PACKET.md) with an XML parser into an in-memory data
// set: fields from METADATA (names, types, sizes, read-only and required
// flags, provider flags, PRIMARY_KEY as pfInKey), rows in packet order with
// their RowState, values in their field's VARIANT type, NULL for a missing
// attribute. In a modification row (RowState 8) a missing attribute is
// Empty (unchanged) and the fields named in NULLFIELDS are Null.
//
// Any input is safe to read: a packet that is not well-formed or breaks the
// format fails with QuillError "Invalid data packet: ..." (the message names
// the field, never a value).
//
// Memo values (bin.hex SUBTYPE Text/Formatted) are read as narrow code page
// text and kept as UTF-8 text; other blobs as bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/variant.h"
#include "db/field.h"
#include "db/memory_data_set.h"

namespace quill::packet {

struct PacketContents {
  db::MemoryDataSet data;  // positioned on its first row
  bool delta = false;      // PARAMS DATASET_DELTA was "1" or "TRUE"
};

// `fields` describes a packet without METADATA (rows only, as the next
// block of records); a packet with METADATA ignores it.
PacketContents readPacket(const uint8_t* data, size_t size,
                          const std::vector<db::FieldDef>* fields = nullptr);
// A packet as a VARIANT: a byte array, or text holding the XML. Any other
// value (Null included) fails; callers decide what a missing packet means.
PacketContents readPacket(const Variant& packet);

}  // namespace quill::packet
