/*
 * Renders a data packet held in a call's value as a text table for a person. packetTable takes the
 * bytes of a byte array or string and inflates them when they are a ZlibBlock rather than XML. It
 * then reads them with the packet reader; if that throws, rowsWithoutMetadata takes the columns
 * from the ROW attributes instead. Either path yields names and text cells, which are measured
 * with displayWidth, padded, joined with ' | ' under a '-+-' rule and followed by a row count. Any
 * failure gives nothing rather than an error.
 */
#include "app/packet_table.h"

#include <algorithm>
#include <vector>

#include <pugixml.hpp>

#include "core/encoding.h"
#include "exec/zlib_block.h"
#include "packet/packet_reader.h"

namespace quill::app {
namespace {

// An optional UTF-8 byte order mark and then blanks are skipped; the bytes count as XML only when
// the next byte is '<', so empty or all-blank input gives false.
bool startsWithXml(const uint8_t* data, size_t size) {
  size_t i = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;  // a byte order mark
  while (i < size && (data[i] == ' ' || data[i] == '\r' || data[i] == '\n' || data[i] == '\t')) ++i;
  return i < size && data[i] == '<';
}

// A ZlibBlock: the length, then a zlib stream (CMF 0x78).
bool looksLikeZlibBlock(const std::vector<uint8_t>& bytes) { return bytes.size() > 6 && bytes[4] == 0x78; }

// Line breaks and tabs become spaces so each row stays on one line; a value whose toString throws
// shows as '?' instead of failing the whole table.
std::string cellText(const Variant& v) {
  if (v.isNull()) return "NULL";
  try {
    std::string text = v.toString();
    for (char& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
  } catch (...) {
    return "?";
  }
}

// A packet without METADATA (a later block of records): the columns are
// the attributes the rows carry, in the order they first appear, the
// values their text. Nothing when the XML has no rows element.
std::optional<std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>>> rowsWithoutMetadata(
    const std::vector<uint8_t>& bytes) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size())) return std::nullopt;
  pugi::xml_node rows = doc.child("DATAPACKET").child("ROWDATA");
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  std::vector<std::vector<std::pair<std::string, std::string>>> raw;
  for (pugi::xml_node row : rows.children("ROW")) {
    auto& values = raw.emplace_back();
    for (pugi::xml_attribute a : row.attributes()) {
      std::string name = a.name();
      if (name == "RowState") continue;
      // Columns keep the order of first appearance: rows <ROW a="1"/> and <ROW b="2" a="3"/> give
      // columns a, b.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      values.emplace_back(name, a.value());
    }
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& values : raw) {
    // Attributes a row lacks stay NULL, so in the example above the first row reads 1, NULL and
    // the second 3, 2.
    std::vector<std::string> line(names.size(), "NULL");
    for (const auto& [name, value] : values)
      line[static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin())] = value;
    cells.push_back(std::move(line));
  }
  return std::make_pair(std::move(names), std::move(cells));
}

std::string padded(const std::string& text, size_t width) {
  // The width is measured as displayed, not in bytes, so two wide characters count 4; text already
  // at or beyond the width is returned unchanged.
  size_t w = displayWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

}  // namespace

std::optional<std::string> packetTable(const Variant& value, const std::string& indent) {
  std::vector<uint8_t> bytes;
  if (value.type() == VarType::ByteArray) {
    bytes = value.rawBytes();
  } else if (value.type() == VarType::BStr) {
    const std::string& text = value.rawString();
    // A string value is taken byte for byte as the packet text.
    bytes.assign(text.begin(), text.end());
  } else {
    return std::nullopt;
  }
  try {
    if (!startsWithXml(bytes.data(), bytes.size())) {
      // Bytes that are neither XML nor a ZlibBlock hold no packet.
      if (!looksLikeZlibBlock(bytes)) return std::nullopt;
      bytes = exec::readZlibBlock(bytes);
      // The inflated bytes must themselves be XML.
      if (!startsWithXml(bytes.data(), bytes.size())) return std::nullopt;
    }
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> cells;
    try {
      packet::PacketContents contents = packet::readPacket(bytes.data(), bytes.size());
      const db::MemoryDataSet& data = contents.data;
      for (const auto& f : data.fieldDefs()) names.push_back(f.name);
      cells.assign(data.rowCount(), std::vector<std::string>(names.size()));
      for (size_t r = 0; r < data.rowCount(); ++r)
        for (size_t c = 0; c < names.size(); ++c) cells[r][c] = cellText(data.valueAt(r, c));
    } catch (const std::exception&) {
      auto plain = rowsWithoutMetadata(bytes);
      if (!plain) return std::nullopt;
      names = std::move(plain->first);
      cells = std::move(plain->second);
    }
    size_t columns = names.size();
    std::vector<size_t> widths(columns, 0);
    // Each column starts at its header's width and grows to its widest cell.
    for (size_t c = 0; c < columns; ++c) widths[c] = displayWidth(names[c]);
    for (const auto& row : cells)
      for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
    auto line = [&](const std::vector<std::string>& values) {
      std::string out = indent;
      for (size_t c = 0; c < columns; ++c) {
        if (c) out += " | ";
        // The last column is not padded, and trailing spaces are trimmed down to the indent, so no
        // line ends in blanks.
        out += c + 1 < columns ? padded(values[c], widths[c]) : values[c];
      }
      while (out.size() > indent.size() && out.back() == ' ') out.pop_back();
      return out + "\n";
    };
    std::string out = line(names);
    std::string rule = indent;
    for (size_t c = 0; c < columns; ++c) {
      if (c) rule += "-+-";
      rule.append(widths[c], '-');
    }
    out += rule + "\n";
    for (const auto& row : cells) out += line(row);
    // The singular is used only for exactly one row; zero gives "(0 rows)".
    out += indent + "(" + std::to_string(cells.size()) + (cells.size() == 1 ? " row)\n" : " rows)\n");
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quill::app
