/*
 * Implements the engine's result callbacks as TDS tokens appended to the PacketWriter's buffer,
 * with flush sending whatever full packets have formed. Each callback first asks stopping(), and
 * before writing anything new it flushes the DONE held back from the previous statement. A
 * statement's DONE is never written at once: hold keeps its status, command and row count in
 * pending_. This lets a following row count merge into it, and lets writeDone fold it into the
 * DONE that closes a call or the response. errors_ counts every engine error, including ones that
 * are not written.
 */
#include "tds/response_sink.h"

#include "tds/browse_info.h"
#include "tds/tokens.h"

namespace quill::tds {
namespace {

// The engine's error number for a cancelled statement.
constexpr int kCancelledByUser = 3617;

}  // namespace

ResponseSink::ResponseSink(PacketWriter& writer, NarrowText& narrow, const Collation& collation, uint32_t tdsVersion,
                           const std::string& serverName, const std::atomic<bool>& attention,
                           std::function<void()> cancel)
    : writer_(writer),
      narrow_(narrow),
      collation_(collation),
      tdsVersion_(tdsVersion),
      serverName_(serverName),
      attention_(attention),
      cancel_(std::move(cancel)),
      nbcRow_(tdsVersion >= kTds73B) {}

bool ResponseSink::stopping() {
  if (!stopped()) return false;
  // The engine may have started the batch after the cancel: ask again.
  cancel_();
  return true;
}

void ResponseSink::hold(uint16_t status, uint16_t command, int64_t rows) {
  pending_ = {true, status, command, rows};
}

void ResponseSink::flushPending() {
  if (!pending_.held) return;
  putDone(out(), statementToken_, static_cast<uint16_t>(pending_.status | kDoneMore), pending_.command, pending_.rows,
          tdsVersion_);
  pending_.held = false;
  flush();
}

void ResponseSink::writeDone(uint8_t token, bool more) {
  uint16_t status = more ? kDoneMore : kDoneFinal;
  uint16_t command = 0;
  int64_t rows = 0;
  if (pending_.held) {
    // Only the COUNT and ERROR bits carry over, because MORE comes from `more` alone. For example,
    // held {kDoneCount, rows 5} with more = false gives status 0x0010 and 5 rows.
    status |= pending_.status & (kDoneCount | kDoneError);
    command = pending_.command;
    rows = pending_.rows;
    pending_.held = false;
  }
  putDone(out(), token, status, command, rows, tdsVersion_);
  finished_ = !more;
  flush();
}

void ResponseSink::rowCount(int64_t count) {
  if (stopping()) return;
  // The count that follows a result set belongs to its DONE.
  if (pending_.held && pending_.command == kCommandSelect && !(pending_.status & kDoneCount) && pending_.rows == count) {
    pending_.status |= kDoneCount;
    return;
  }
  flushPending();
  hold(kDoneCount, 0, count);
}

void ResponseSink::beginResultSet(const std::vector<tsql::ResultColumn>& columns) {
  if (stopping()) return;
  flushPending();
  // Kept so that row() encodes each value with the same wire types that COLMETADATA announced.
  wires_ = wireTypesOf(columns, tdsVersion_);
  putColMetadata(out(), columns, wires_, collation_, tdsVersion_);
  if (browseMode_ && browseMode_()) putBrowseInfo(out(), columns);
  flush();
}

void ResponseSink::row(const tsql::RowReader& row) {
  if (stopping()) return;
  putRow(out(), row, wires_, narrow_, nbcRow_);
  flush();
}

void ResponseSink::endResultSet(int64_t rows) {
  if (stopping()) return;
  hold(0, kCommandSelect, rows);
}

void ResponseSink::message(const tsql::SqlError& info) {
  if (stopping()) return;
  flushPending();
  putMessage(out(), info, serverName_, tdsVersion_);
  flush();
}

void ResponseSink::error(const tsql::SqlError& error) {
  ++errors_;
  if (stopping()) return;
  // This error is dropped without a token while attention is set, but errors_ has already counted
  // it.
  if (error.number == kCancelledByUser && attention_.load()) return;
  reportError(error);
}

void ResponseSink::reportError(const tsql::SqlError& error) {
  flushPending();
  putMessage(out(), error, serverName_, tdsVersion_);
  // The statement's held DONE carries the ERROR bit, which writeDone keeps if this DONE is folded
  // in.
  hold(kDoneError, 0, 0);
  flush();
}

}  // namespace quill::tds
