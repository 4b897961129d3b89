#pragma once
// The four tables of a bill request: OwnerData of ProcessBillDetail, a
// variant array whose elements 0 to 3 each hold a data packet (PACKET.md)
// or Null for an absent table:
//   0 header       only its first record counts
//   1 rows         every record, in packet order
//   2 colour/size  records linked to a row by rowkey = the row's RowId
//   3 unique codes linked the same way
//
// An element is decoded when the bill first needs it, so an element that a
// bill kind never reads may be missing or malformed. Decoding fails with
// QuillError: the packet reader's message for a malformed packet, the
// messages below for a header or row table that is absent, for an element
// past the end of the array and for OwnerData that is no array.
//
// Owns the decoded tables for the one call; one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/variant.h"
#include "db/memory_data_set.h"

namespace quill::bills {

inline constexpr const char* kNotAnArrayText = "Variant is not an array";
inline constexpr const char* kArrayBoundsText = "Variant or safe array index out of bounds";

enum class BillTable : size_t { Header = 0, Rows = 1, ColorSize = 2, UniqueCodes = 3 };

// A table of records that belong to rows: the colour/size or unique-code
// table.
class LinkedTable {
 public:
  explicit LinkedTable(db::MemoryDataSet data) : data_(std::move(data)) {}

  db::MemoryDataSet& data() { return data_; }
  // Record numbers whose rowkey is rowId, in packet order. The first call
  // reads rowkey (as an integer) of every record, front to back.
  const std::vector<size_t>& recordsOf(int32_t rowId);

 private:
  db::MemoryDataSet data_;
  bool indexed_ = false;
  std::unordered_map<int32_t, std::vector<size_t>> byRowKey_;
};

class BillTables {
 public:
  // `ownerData` must outlive this object.
  explicit BillTables(const Variant& ownerData) : ownerData_(ownerData) {}
  explicit BillTables(Variant&&) = delete;

  // Positioned on the first record. Throws when absent or malformed.
  db::MemoryDataSet& header();
  db::MemoryDataSet& rows();
  // Null when the element is Null (an absent table); throws when malformed.
  LinkedTable* colorSize();
  LinkedTable* uniqueCodes();

 private:
  // The decoded packet of an element; nullopt for Null.
  std::optional<db::MemoryDataSet> decode(BillTable table) const;
  db::MemoryDataSet& required(BillTable table, std::optional<db::MemoryDataSet>& slot,
                              const char* absentText);
  LinkedTable* linked(BillTable table, std::optional<LinkedTable>& slot, bool& decoded);

  const Variant& ownerData_;
  std::optional<db::MemoryDataSet> header_;
  std::optional<db::MemoryDataSet> rows_;
  std::optional<LinkedTable> colorSize_;
  std::optional<LinkedTable> uniqueCodes_;
  bool colorSizeDecoded_ = false;
  bool uniqueCodesDecoded_ = false;
};

inline constexpr const char* kNoHeaderText = "The bill has no header table";
inline constexpr const char* kNoRowsText = "The bill has no row table";
// An order bill with rows needs its colour/size table, an ordinary bill
// with rows its unique-code table.
inline constexpr const char* kNoColorSizeText = "The bill has no colour/size table";
inline constexpr const char* kNoUniqueCodesText = "The bill has no unique-code table";

}  // namespace quill::bills
