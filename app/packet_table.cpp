#include "app/packet_table.h"

#include <algorithm>
#include <vector>

#include "core/encoding.h"
#include "exec/zlib_block.h"
#include "packet/packet_reader.h"

namespace quill::app {
namespace {

bool startsWithXml(const uint8_t* data, size_t size) {
  size_t i = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;  // a byte order mark
  while (i < size && (data[i] == ' ' || data[i] == '\r' || data[i] == '\n' || data[i] == '\t')) ++i;
  return i < size && data[i] == '<';
}

// A ZlibBlock: the length, then a zlib stream (CMF 0x78).
bool looksLikeZlibBlock(const std::vector<uint8_t>& bytes) { return bytes.size() > 6 && bytes[4] == 0x78; }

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

std::string padded(const std::string& text, size_t width) {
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
    bytes.assign(text.begin(), text.end());
  } else {
    return std::nullopt;
  }
  try {
    if (!startsWithXml(bytes.data(), bytes.size())) {
      if (!looksLikeZlibBlock(bytes)) return std::nullopt;
      bytes = exec::readZlibBlock(bytes);
      if (!startsWithXml(bytes.data(), bytes.size())) return std::nullopt;
    }
    packet::PacketContents contents = packet::readPacket(bytes.data(), bytes.size());
    const db::MemoryDataSet& data = contents.data;
    size_t columns = data.fieldCount();
    std::vector<std::vector<std::string>> cells(data.rowCount(), std::vector<std::string>(columns));
    std::vector<size_t> widths(columns, 0);
    for (size_t c = 0; c < columns; ++c) widths[c] = displayWidth(data.fieldDefs()[c].name);
    for (size_t r = 0; r < data.rowCount(); ++r) {
      for (size_t c = 0; c < columns; ++c) {
        cells[r][c] = cellText(data.valueAt(r, c));
        widths[c] = std::max(widths[c], displayWidth(cells[r][c]));
      }
    }
    auto line = [&](const std::vector<std::string>& values) {
      std::string out = indent;
      for (size_t c = 0; c < columns; ++c) {
        if (c) out += " | ";
        out += c + 1 < columns ? padded(values[c], widths[c]) : values[c];
      }
      while (out.size() > indent.size() && out.back() == ' ') out.pop_back();
      return out + "\n";
    };
    std::vector<std::string> names;
    for (const auto& f : data.fieldDefs()) names.push_back(f.name);
    std::string out = line(names);
    std::string rule = indent;
    for (size_t c = 0; c < columns; ++c) {
      if (c) rule += "-+-";
      rule.append(widths[c], '-');
    }
    out += rule + "\n";
    for (const auto& row : cells) out += line(row);
    out += indent + "(" + std::to_string(data.rowCount()) + (data.rowCount() == 1 ? " row)\n" : " rows)\n");
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quill::app
