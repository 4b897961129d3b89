#pragma once
// The requests a logged-in client sends, read from their messages: SQL
// batches, RPC requests (one or more procedure calls with typed
// parameters) and transaction-manager requests. From TDS 7.2 each starts
// with ALL_HEADERS, which is checked and skipped.
//
// Malformed input throws ProtocolError (the connection closes); a well-formed
// request the engine cannot take (an unknown parameter type, a decimal past
// 18 digits) throws tsql::SqlException, answered as an error. Plain
// functions; the NarrowText belongs to the calling thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tds/narrow_text.h"
#include "tds/type_map.h"
#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tds {

// Skips ALL_HEADERS; returns what follows.
std::string_view skipAllHeaders(std::string_view payload);

// The batch text as UTF-8.
std::string parseSqlBatch(std::string_view payload, uint32_t tdsVersion);

struct RpcParam {
  std::string name;  // with its '@'; empty for a positional parameter
  bool byRef = false;       // OUTPUT
  bool useDefault = false;  // the procedure's default
  WireType wire;            // as sent, for the RETURNVALUE of an OUTPUT
  tsql::TypeInfo type;
  tsql::Value value;
};

struct RpcCall {
  std::string procedure;     // by name
  uint16_t procedureId = 0;  // by number (SpecialProcedure), 0 when named
  uint16_t options = 0;
  std::vector<RpcParam> params;
};

std::vector<RpcCall> parseRpc(std::string_view payload, uint32_t tdsVersion, NarrowText& narrow);

struct TransactionManagerRequest {
  uint16_t type = 0;  // TransactionRequest
  std::string name;
  bool beginNew = false;  // commit or rollback, then begin again
  std::string newName;
};

TransactionManagerRequest parseTransactionRequest(std::string_view payload, uint32_t tdsVersion);

}  // namespace quill::tds
