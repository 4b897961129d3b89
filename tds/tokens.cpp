#include "tds/tokens.h"

#include "core/version.h"
#include "tds/bytes.h"

namespace quill::tds {
namespace {

constexpr uint16_t kFlagNullable = 0x0001;
constexpr uint16_t kFlagReadWrite = 0x0004;
constexpr uint16_t kFlagUpdateUnknown = 0x0008;
constexpr uint16_t kFlagIdentity = 0x0010;
constexpr uint16_t kFlagComputed = 0x0020;

// Starts a token with a 2-byte length; finish() writes the length.
size_t beginLength(std::string& out, uint8_t token) {
  putU8(out, token);
  size_t at = out.size();
  putU16(out, 0);
  return at;
}
void finishLength(std::string& out, size_t at) {
  size_t length = out.size() - at - 2;
  out[at] = static_cast<char>(length);
  out[at + 1] = static_cast<char>(length >> 8);
}

void putUserType(std::string& out, uint32_t tdsVersion) {
  if (tdsVersion >= kTds72) putU32(out, 0);
  else putU16(out, 0);
}

// Bytes a NULL of this type takes in a ROW token.
size_t nullSize(const WireType& w) {
  if (w.plp) return 8;
  if (w.legacyLob) return 1;
  if (w.kind == WireType::Kind::Narrow || w.kind == WireType::Kind::Unicode || w.kind == WireType::Kind::Binary) return 2;
  return 1;
}

}  // namespace

void putLoginAck(std::string& out, uint32_t tdsVersion, std::string_view programName) {
  size_t at = beginLength(out, kTokenLoginAck);
  putU8(out, 1);  // the T-SQL interface
  putU32be(out, tdsVersion);
  putBVarChar(out, programName);
  putU8(out, static_cast<uint8_t>(kVersionMajor));
  putU8(out, static_cast<uint8_t>(kVersionMinor));
  putU8(out, static_cast<uint8_t>(kVersionPatch >> 8));
  putU8(out, static_cast<uint8_t>(kVersionPatch));
  finishLength(out, at);
}

void putFeatureExtAck(std::string& out) {
  putU8(out, kTokenFeatureExtAck);
  putU8(out, 0xFF);  // no feature acknowledged
}

void putEnvChange(std::string& out, uint8_t type, std::string_view newValue, std::string_view oldValue) {
  size_t at = beginLength(out, kTokenEnvChange);
  putU8(out, type);
  putBVarChar(out, newValue);
  putBVarChar(out, oldValue);
  finishLength(out, at);
}

void putEnvChangeBytes(std::string& out, uint8_t type, std::string_view newValue, std::string_view oldValue) {
  size_t at = beginLength(out, kTokenEnvChange);
  putU8(out, type);
  putU8(out, static_cast<uint8_t>(newValue.size()));
  out.append(newValue);
  putU8(out, static_cast<uint8_t>(oldValue.size()));
  out.append(oldValue);
  finishLength(out, at);
}

void putMessage(std::string& out, const tsql::SqlError& m, std::string_view serverName, uint32_t tdsVersion) {
  size_t at = beginLength(out, m.isError() ? kTokenError : kTokenInfo);
  putU32(out, static_cast<uint32_t>(m.number));
  putU8(out, static_cast<uint8_t>(m.state));
  putU8(out, static_cast<uint8_t>(m.severity));
  // A message longer than one token can carry is cut (SQL Server's own are
  // at most 2,047 characters).
  putUsVarChar(out, std::string_view(m.message).substr(0, 8000));
  putBVarChar(out, serverName);
  putBVarChar(out, m.procedure);
  if (tdsVersion >= kTds72) putU32(out, static_cast<uint32_t>(m.line));
  else putU16(out, static_cast<uint16_t>(m.line));
  finishLength(out, at);
}

void putDone(std::string& out, uint8_t token, uint16_t status, uint16_t command, int64_t rows, uint32_t tdsVersion) {
  putU8(out, token);
  putU16(out, status);
  putU16(out, command);
  if (tdsVersion >= kTds72) putU64(out, static_cast<uint64_t>(rows));
  else putU32(out, static_cast<uint32_t>(rows));
}

std::vector<WireType> wireTypesOf(const std::vector<tsql::ResultColumn>& columns, uint32_t tdsVersion) {
  std::vector<WireType> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(wireTypeOf(c.type, tdsVersion));
  return out;
}

void putColMetadata(std::string& out, const std::vector<tsql::ResultColumn>& columns, const std::vector<WireType>& wires,
                    const Collation& collation, uint32_t tdsVersion) {
  putU8(out, kTokenColMetadata);
  putU16(out, static_cast<uint16_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    const tsql::ResultColumn& c = columns[i];
    const WireType& w = wires[i];
    putUserType(out, tdsVersion);
    uint16_t flags = 0;
    if (c.nullable) flags |= kFlagNullable;
    if (c.identity) flags |= kFlagIdentity;
    if (c.readOnly) flags |= kFlagComputed;
    else flags |= c.baseTable.empty() ? kFlagUpdateUnknown : kFlagReadWrite;
    putU16(out, flags);
    putTypeInfo(out, w, collation);
    if (w.legacyLob) {
      // The table a text, ntext or image column comes from.
      if (tdsVersion >= kTds72) {
        putU8(out, c.baseTable.empty() ? 0 : 1);
        if (!c.baseTable.empty()) putUsVarChar(out, c.baseTable);
      } else {
        putUsVarChar(out, c.baseTable);
      }
    }
    putBVarChar(out, c.name);
  }
}

void putRow(std::string& out, const tsql::RowReader& row, const std::vector<WireType>& wires, NarrowText& narrow,
            bool allowNbcRow) {
  size_t n = wires.size();
  if (allowNbcRow) {
    size_t saved = 0;
    for (size_t i = 0; i < n; ++i)
      if (row.isNull(i)) saved += nullSize(wires[i]);
    size_t bitmap = (n + 7) / 8;
    if (saved > bitmap) {
      putU8(out, kTokenNbcRow);
      size_t at = out.size();
      out.append(bitmap, '\0');
      for (size_t i = 0; i < n; ++i) {
        if (row.isNull(i)) {
          out[at + i / 8] = static_cast<char>(out[at + i / 8] | (1 << (i % 8)));
        } else {
          putColumn(out, wires[i], row, i, narrow);
        }
      }
      return;
    }
  }
  putU8(out, kTokenRow);
  for (size_t i = 0; i < n; ++i) putColumn(out, wires[i], row, i, narrow);
}

void putReturnStatus(std::string& out, int32_t status) {
  putU8(out, kTokenReturnStatus);
  putU32(out, static_cast<uint32_t>(status));
}

void putReturnValue(std::string& out, uint16_t ordinal, std::string_view name, const WireType& wire,
                    const Collation& collation, const tsql::Value& value, NarrowText& narrow, uint32_t tdsVersion) {
  putU8(out, kTokenReturnValue);
  putU16(out, ordinal);
  putBVarChar(out, name);
  putU8(out, 0x01);  // an OUTPUT parameter
  putUserType(out, tdsVersion);
  putU16(out, kFlagNullable);
  putTypeInfo(out, wire, collation);
  putValue(out, wire, value, narrow);
}

}  // namespace quill::tds
