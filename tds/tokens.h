#pragma once
// The tokens of the server's response stream, appended to a message being
// built (see PacketWriter): LOGINACK, ENVCHANGE, INFO and ERROR, DONE and
// its procedure forms, COLMETADATA, ROW and NBCROW, RETURNSTATUS and
// RETURNVALUE. Plain functions; the NarrowText belongs to the calling thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tds/narrow_text.h"
#include "tds/type_map.h"
#include "tsql/error.h"
#include "tsql/result.h"

namespace quill::tds {

void putLoginAck(std::string& out, uint32_t tdsVersion, std::string_view programName);
void putFeatureExtAck(std::string& out);
void putEnvChange(std::string& out, uint8_t type, std::string_view newValue, std::string_view oldValue);
void putEnvChangeBytes(std::string& out, uint8_t type, std::string_view newValue, std::string_view oldValue);
// INFO for severity 10 and below, ERROR above.
void putMessage(std::string& out, const tsql::SqlError& message, std::string_view serverName, uint32_t tdsVersion);
void putDone(std::string& out, uint8_t token, uint16_t status, uint16_t command, int64_t rows, uint32_t tdsVersion);

// The wire form of each column of a result set.
std::vector<WireType> wireTypesOf(const std::vector<tsql::ResultColumn>& columns, uint32_t tdsVersion);
void putColMetadata(std::string& out, const std::vector<tsql::ResultColumn>& columns, const std::vector<WireType>& wires,
                    const Collation& collation, uint32_t tdsVersion);
// NBCROW (TDS 7.3 and later) when it saves bytes: a NULL costs one bit.
void putRow(std::string& out, const tsql::RowReader& row, const std::vector<WireType>& wires, NarrowText& narrow,
            bool allowNbcRow);

void putReturnStatus(std::string& out, int32_t status);
void putReturnValue(std::string& out, uint16_t ordinal, std::string_view name, const WireType& wire,
                    const Collation& collation, const tsql::Value& value, NarrowText& narrow, uint32_t tdsVersion);

// The command numbers DONE tokens carry.
inline constexpr uint16_t kCommandSelect = 0xC1;
inline constexpr uint16_t kCommandInsert = 0xC3;
inline constexpr uint16_t kCommandExecute = 0xE0;

}  // namespace quill::tds
