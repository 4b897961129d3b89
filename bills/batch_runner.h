#pragma once
// Running a batch on a server object's own connection: as one command on its
// query component, inside one transaction that begins and ends within the
// call. Nothing is logged.
//
// Every SQL text of the server reaches the database as it survives the
// narrow code page (characters it cannot hold are lost): a client's text
// passes through it here, a bill batch is built that way already
// (bills/batch_text.h).
//
// Failures: when any step after the transaction has begun fails, the
// transaction is rolled back (a failing roll-back is not reported) and the
// error is thrown again unchanged, so the client sees the database's own
// message - for a bill batch, the batch's own RAISERROR text. A lost
// connection is repaired by the connection's execute-complete handler.
//
// Precondition: the connection is open (callers test it first; a closed
// connection is no failure for them). Called on the owner's thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/query.h"

namespace quill::bills {

// Runs a bill batch (bills/bill_batch.h), as it is, through `query` and returns VchCode
// of the first record of its first result set as an integer (0 for null or
// no record). Commits when that is above 0, rolls back otherwise.
int32_t runBillBatch(db::Connection& connection, db::Query& query, std::string_view batch);

// Runs a text that a client built, without fetching results, and commits.
// An empty text has no command to run and fails (kNoCommandText) after the
// roll-back.
void runClientBatch(db::Connection& connection, db::Query& query, std::string_view text);

// The text split into lines at every line break (CR LF, CR or LF) and joined
// again with each line ended by CR LF; an empty text has no lines.
std::string normaliseLineBreaks(std::string_view text);

inline constexpr const char* kNoCommandText = "Command text was not set for the command object.";

}  // namespace quill::bills
