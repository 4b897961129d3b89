#pragma once
// The engine's result stream turned into the tokens of a TDS response as
// the engine produces it: COLMETADATA and rows as packets fill, INFO and
// ERROR for messages, and one DONE (or DONEINPROC inside an RPC call) per
// statement with its row count. The DONE of the last statement is held back
// so that the response can end with it.
//
// Once the client has asked to cancel (attention) or can no longer be
// written to, nothing more is written and the engine is told to stop.
// Used by the connection's request thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tds/narrow_text.h"
#include "tds/packet.h"
#include "tds/type_map.h"
#include "tsql/result.h"

namespace quill::tds {

class ResponseSink : public tsql::ResultSink {
 public:
  ResponseSink(PacketWriter& writer, NarrowText& narrow, const Collation& collation, uint32_t tdsVersion,
               const std::string& serverName, const std::atomic<bool>& attention, std::function<void()> cancel);

  // Asked at each result set: whether the client wants browse-mode
  // metadata (TABNAME and COLINFO after COLMETADATA).
  void setBrowseMode(std::function<bool()> browseMode) { browseMode_ = std::move(browseMode); }

  // Statement DONEs inside an RPC call are DONEINPROC.
  void setInProcedure(bool inProcedure) { statementToken_ = inProcedure ? kTokenDoneInProc : kTokenDone; }

  void rowCount(int64_t count) override;
  void beginResultSet(const std::vector<tsql::ResultColumn>& columns) override;
  void row(const tsql::RowReader& row) override;
  void endResultSet(int64_t rows) override;
  void message(const tsql::SqlError& info) override;
  void error(const tsql::SqlError& error) override;

  // Writes the held-back DONE as a statement's (more follows).
  void flushPending();
  // Ends a call or the response: the held-back DONE's count and error go
  // into this one, which carries `more` when the response goes on.
  void writeDone(uint8_t token, bool more);
  // A message the protocol layer itself reports.
  void reportError(const tsql::SqlError& error);

  // The response's bytes so far; appended tokens go out as packets fill.
  std::string& out() { return writer_.buffer(); }
  void flush() { writer_.flushFull(); }
  bool stopped() const { return attention_.load() || writer_.failed(); }
  // The response's last DONE is written.
  bool finished() const { return finished_; }
  int errors() const { return errors_; }
  NarrowText& narrow() { return narrow_; }
  const Collation& collation() const { return collation_; }
  uint32_t tdsVersion() const { return tdsVersion_; }

 private:
  struct Pending {
    bool held = false;
    uint16_t status = 0;
    uint16_t command = 0;
    int64_t rows = 0;
  };
  void hold(uint16_t status, uint16_t command, int64_t rows);
  bool stopping();

  PacketWriter& writer_;
  NarrowText& narrow_;
  const Collation& collation_;
  uint32_t tdsVersion_;
  const std::string& serverName_;
  const std::atomic<bool>& attention_;
  std::function<void()> cancel_;
  std::function<bool()> browseMode_;
  uint8_t statementToken_ = kTokenDone;
  Pending pending_;
  std::vector<WireType> wires_;
  bool nbcRow_;
  int errors_ = 0;
  bool finished_ = false;
};

}  // namespace quill::tds
