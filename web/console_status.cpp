/*
 * Builds the data for the status page. snapshotOf copies the main window's counts, labels and grid
 * rows into a StatusSnapshot. windowStatusSource runs that copy on the main loop through
 * sendWithin, within a time limit. statusJson turns a snapshot into the page's JSON text.
 */
#include "web/console_status.h"

#include <memory>
#include <utility>

#include "web/json_text.h"

namespace quill::web {

StatusSnapshot snapshotOf(const TfrmMain& window, const ServerFacts& facts) {
  StatusSnapshot s;
  s.build = window.versionText();
  s.localAddress = window.localAddress();
  s.userCount = window.currentUserCount();
  s.connectionCount = window.connectionCount();
  s.remoteStateShown = window.remoteStateVisible();
  // remoteState is read only while it is shown; otherwise it stays empty.
  if (s.remoteStateShown) s.remoteState = window.remoteStateLabel();
  // Row 0 is the grid's header, so the scan starts at row 1.
  for (int row = 1; row < window.rowCount(); ++row) {
    const std::string& machine = window.cell(TfrmMain::kColMachine, row);
    const std::string& address = window.cell(TfrmMain::kColAddress, row);
    // A row is skipped only when both machine and address are empty.
    if (machine.empty() && address.empty()) continue;
    s.rows.push_back({machine, address, window.cell(TfrmMain::kColTime, row)});
  }
  s.facts = facts;
  return s;
}

StatusSource windowStatusSource(MainLoop& loop, const TfrmMain& window, ServerFacts facts,
                                std::chrono::milliseconds wait) {
  // loop and window are held by reference, so both must outlive the returned source; facts and
  // wait are copied.
  return [&loop, &window, facts, wait]() -> std::optional<StatusSnapshot> {
    // Shared with the task: after a time-out the loop may still be running it.
    auto s = std::make_shared<StatusSnapshot>();
    // A false from sendWithin, on a time-out or after the loop has ended, gives no snapshot.
    if (!loop.sendWithin(wait, [s, &window, facts] { *s = snapshotOf(window, facts); })) return std::nullopt;
    // The snapshot is moved out only after the task has run; the shared_ptr keeps it alive for a
    // task that finishes late.
    return std::move(*s);
  };
}

std::string statusJson(const StatusSnapshot& s, uint16_t webPort, bool tls, std::chrono::system_clock::time_point now) {
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - s.facts.started).count();
  JsonWriter w;
  w.beginObject();
  w.key("build").value(s.build);
  w.key("localAddress").value(s.localAddress);
  w.key("bindAddress").value(s.facts.bindAddress);
  // Ports are widened to int64_t for the writer; a tdsPort of 0 means there is no TDS port.
  w.key("rpcPort").value(int64_t{s.facts.rpcPort});
  w.key("tdsPort").value(int64_t{s.facts.tdsPort});
  w.key("webPort").value(int64_t{webPort});
  w.key("tls").value(tls);
  // A system clock set back before facts.started would give negative seconds, which are shown as
  // 0.
  w.key("uptimeSeconds").value(static_cast<int64_t>(uptime < 0 ? 0 : uptime));
  w.key("userCount").value(int64_t{s.userCount});
  w.key("connectionCount").value(int64_t{s.connectionCount});
  // A state that is not shown is written as empty text instead of being left out.
  w.key("remoteState").value(s.remoteStateShown ? s.remoteState : std::string());
  w.key("connections").beginArray();
  for (const ConnectionRow& r : s.rows) {
    w.beginObject();
    w.key("machine").value(r.machine);
    w.key("address").value(r.address);
    w.key("loginTime").value(r.loginTime);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.text();
}

}  // namespace quill::web
