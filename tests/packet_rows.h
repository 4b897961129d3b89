#pragma once
// Test helper: the rows of a data packet as text, for comparing with tables.

#include <string>
#include <vector>

#include "packet/packet_reader.h"

namespace quill::testing {

// Each row as its values' text joined by "|".
inline std::vector<std::string> rowTexts(const packet::PacketContents& c) {
  std::vector<std::string> rows;
  for (size_t r = 0; r < c.data.rowCount(); ++r) {
    std::string row;
    for (size_t f = 0; f < c.data.fieldCount(); ++f) {
      if (f) row.append("|");
      row.append(c.data.valueAt(r, f).toString());
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace quill::testing
