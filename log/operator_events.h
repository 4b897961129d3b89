#pragma once
// What the operator is told while the server runs: one line of UTF-8 per
// event on standard error, which a terminal shows and journald keeps
// (connects and disconnects, logins and failed logins, refused
// connections, errors answered to clients, the start-up summary, reloads).
// Beside the server log, which keeps its own file, format and code page.
//
// Each line is "yyyy-mm-dd hh:nn:ss text", without the time when standard
// error goes to journald (JOURNAL_STREAM names it), which stamps lines
// itself. Control characters and bytes that are no UTF-8 are escaped and
// passwords inside SQL masked (log/log_text.h), so one event is one line
// and no secret gets out; a text is cut at 4 KiB.
//
// Off until the host turns it on, so that tests of the modules stay quiet.
// Any thread; a line is written by one write() call.

#include <string>
#include <string_view>

namespace quill {

void enableOperatorEvents(int fd = 2);
void disableOperatorEvents();
bool operatorEventsEnabled();

void operatorEvent(std::string_view text) noexcept;

// "who" of an event: the client's claimed name and the real peer address,
// "admin@PC1@10.0.0.5 from 10.0.0.7" ("from 10.0.0.7" alone when the
// client has said nothing yet).
std::string eventParty(std::string_view claimed, std::string_view peer);

}  // namespace quill
