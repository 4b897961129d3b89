/*
 * Carries a client's procedure call from its parameter array through a StoredProc and back. Both
 * entry points close the procedure, set its name, refresh its parameters, log the call text, copy
 * the client's values in by name and run it. executeProcedure then packs the output parameters and
 * the return value, while openProcedure streams the rows into a packet through PacketOfRows, times
 * the open and may compress the packet. Position 0 is taken as the return value throughout, so
 * copying in and output both skip it.
 */
#include "exec/client_procedures.h"

#include <strings.h>

#include <chrono>
#include <optional>

#include "core/error.h"
#include "core/ini_file.h"
#include "exec/zlib_block.h"
#include "packet/packet_writer.h"

namespace quill::exec {
namespace {

using db::FieldType;
using db::ParamDirection;

bool isInput(ParamDirection d) { return d == ParamDirection::pdInput || d == ParamDirection::pdInputOutput; }
bool isOutput(ParamDirection d) { return d == ParamDirection::pdOutput || d == ParamDirection::pdInputOutput; }

// Numbers and booleans are written without quotes in the call text.
bool writtenAsNumber(const Variant& v) { return v.isNumeric() || v.type() == VarType::Bool; }

const packet::ParamEntry* entryNamed(const std::vector<packet::ParamEntry>& entries, const std::string& name) {
  for (const packet::ParamEntry& e : entries)
    if (strcasecmp(e.name.c_str(), name.c_str()) == 0) return &e;
  return nullptr;
}

// The rows of an open, written into a data packet (with metadata) as they
// arrive, so that no copy of them is kept beside the packet. The time spent
// writing is summed apart: it is not the open's.
class PacketOfRows : public db::RowStream {
 public:
  // The writer exists only once the first result set has begun; row() and finish() depend on that.
  void begin(const std::vector<db::FieldDef>& fields) override { writer_.emplace(fields, true); }
  void row(const std::vector<Variant>& values) override {
    auto start = std::chrono::steady_clock::now();
    writer_->writeRow(values);
    // Only the writing time is summed, so that it can be subtracted from the time of the open.
    writing_ += std::chrono::steady_clock::now() - start;
  }
  std::vector<uint8_t> finish() { return writer_->finish(); }
  double writingMilliseconds() const { return std::chrono::duration<double, std::milli>(writing_).count(); }

 private:
  std::optional<packet::PacketWriter> writer_;
  std::chrono::steady_clock::duration writing_{};
};

// A reading of the steady clock in milliseconds, as a fraction.
double clockMilliseconds() {
  // Only the difference between two readings has meaning, since the steady clock's epoch is
  // unspecified.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string callText(const std::string& procedureName, const std::vector<packet::ParamEntry>& entries) {
  std::string text = "exec ";
  text.append(procedureName).append(" ");
  for (const packet::ParamEntry& e : entries) {
    // Names are upper-cased; values appear exactly as toString gives them.
    text.append(toUpperAscii(e.name));
    if (writtenAsNumber(e.value)) {
      text.append("=").append(e.value.toString()).append(",");
    } else {
      text.append("='").append(e.value.toString()).append("',");
    }
  }
  return text;
}

void copyValuesIn(const std::vector<packet::ParamEntry>& entries, db::Parameters& params, bool bcdAsFloat) {
  // Starting at 1 skips the return value; client entries that match no parameter are ignored.
  for (size_t i = 1; i < params.count(); ++i) {
    db::Parameter& p = params[i];
    if (!isInput(p.direction())) continue;
    const packet::ParamEntry* e = entryNamed(entries, p.name());
    if (!e) continue;
    // The type changes first, so that setValue then accepts the double instead of converting it
    // back to a decimal.
    if (bcdAsFloat && p.dataType() == FieldType::ftBCD) {
      p.setDataType(FieldType::ftFloat);
      p.setValue(Variant(e->value.toDouble()));
    } else {
      p.setValue(e->value);
    }
  }
}

Variant outputParams(const db::Parameters& params) {
  std::vector<packet::ParamEntry> entries;
  for (size_t i = 1; i < params.count(); ++i) {
    const db::Parameter& p = params[i];
    if (!isOutput(p.direction())) continue;
    packet::ParamEntry e{p.name(), p.value(), static_cast<int>(p.dataType()), static_cast<int>(p.direction())};
    // A BCD output is sent as a float: a decimal 12.50 goes out as the double 12.5 with the float
    // type code.
    if (p.dataType() == FieldType::ftBCD) {
      e.dataType = static_cast<int>(FieldType::ftFloat);
      e.value = Variant(p.value().toDouble());
    }
    entries.push_back(std::move(e));
  }
  return packet::writeParamArray(entries);
}

int32_t returnValue(const db::Parameters& params) { return params.empty() ? 0 : params[0].value().toInt32(); }

ProcOutcome executeProcedure(db::StoredProc& proc, const std::string& name, const Variant& inputParams,
                             const std::function<void(const std::string&)>& log) {
  proc.close();
  proc.setProcedureName(name);
  proc.refreshParameters();
  std::vector<packet::ParamEntry> entries = packet::readParamArray(inputParams);
  // Logged before the values are copied, so the call text is logged even when a conversion later
  // fails.
  if (log) log(callText(name, entries));
  // Here BCD parameters keep their own type.
  copyValuesIn(entries, proc.parameters(), false);
  proc.execProc();
  ProcOutcome outcome;
  outcome.outParams = outputParams(proc.parameters());
  outcome.result = returnValue(proc.parameters());
  return outcome;
}

OpenOutcome openProcedure(db::StoredProc& proc, const std::string& name,
                          const Variant& inputParams, const std::function<void(const std::string&)>& log) {
  proc.close();
  proc.setProcedureName(name);
  proc.refreshParameters();
  std::vector<packet::ParamEntry> entries = packet::readParamArray(inputParams);
  const packet::ParamEntry* zip = entryNamed(entries, kZipThresholdEntry);
  // Without the entry, packetOverThreshold is handed a null threshold pointer below.
  Variant threshold = zip ? zip->value : Variant();
  if (log) log(callText(name, entries));
  copyValuesIn(entries, proc.parameters(), true);

  OpenOutcome outcome;
  PacketOfRows rows;
  double before = clockMilliseconds();
  proc.openStreaming(rows);
  double after = clockMilliseconds();
  // Example: 250.4 ms elapsed with 100.2 ms spent writing gives 150.2, which rounds to 150.
  outcome.sqlTime = static_cast<int32_t>(roundHalfEven(after - before - rows.writingMilliseconds()));

  outcome.packet = Variant(rows.finish());
  // Only a compressed packet sets the result to RET_ZIPPED; otherwise it stays 0.
  if (packetOverThreshold(zip ? &threshold : nullptr, outcome.packet)) {
    outcome.packet = compressPacket(outcome.packet);
    outcome.result = RET_ZIPPED;
  }
  return outcome;
}

}  // namespace quill::exec
