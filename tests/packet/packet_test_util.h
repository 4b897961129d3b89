/*
 * Builders and readers shared by the packet tests. Tests usually write with writePacket, turn the
 * bytes into text, and then either search that text with rowAttribute or parse it with readText.
 * rowAttribute looks only after <ROWDATA>, so FIELD entries in METADATA are never matched.
 */
#pragma once
// Small helpers shared by the packet tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ole_date.h"
#include "db/field.h"
#include "packet/packet_reader.h"

namespace quill::packet::testing {

inline db::FieldDef makeField(std::string name, db::FieldType type, int size = 0,
                              int precision = 0, int scale = 0) {
  db::FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  def.precision = precision;
  def.scale = scale;
  return def;
}

inline std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline PacketContents readText(const std::string& xml,
                               const std::vector<db::FieldDef>* fields = nullptr) {
  return readPacket(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), fields);
}

// The raw text of the first ROW attribute with this name; nullopt when no
// row carries it.
inline std::optional<std::string> rowAttribute(const std::string& packet, const std::string& name) {
  size_t rows = packet.find("<ROWDATA>");
  size_t at = packet.find(" " + name + "=\"", rows);
  if (rows == std::string::npos || at == std::string::npos) return std::nullopt;
  // Skips the space, the name, the equals sign and the opening quote; for name "F" that is 1 + 3 =
  // 4 characters past at.
  size_t start = at + name.size() + 3;
  return packet.substr(start, packet.find('"', start) - start);
}

inline double oleDate(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return toOleDate(DateTime{y, mo, d, h, mi, s, ms});
}

}  // namespace quill::packet::testing
