#pragma once
// The four ways the bill request reads a field of the current row of a
// decoded table: as a 32-bit integer, as text, as a number, as a boolean.
// Fields are found by name without regard to letter case. A NULL value
// reads as 0, empty text, 0.0 or false.
//
// A field the table lacks is not NULL: every read form throws QuillError
// "Field 'name' not found" for it, so a caller that reads all its fields
// while building its work fails before anything runs. hasField() asks first.
// A value that does not convert (text "abc" read as an integer) throws
// QuillError naming the field.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/memory_data_set.h"

namespace quill::packet {

bool hasField(const db::MemoryDataSet& table, std::string_view field);

int32_t readInteger(const db::MemoryDataSet& table, std::string_view field);
std::string readText(const db::MemoryDataSet& table, std::string_view field);
double readNumber(const db::MemoryDataSet& table, std::string_view field);
bool readBoolean(const db::MemoryDataSet& table, std::string_view field);

}  // namespace quill::packet
