#pragma once
// Whether the window can be shown at all: a start without --headless on a
// machine without a display must end with one clear line, not with the
// toolkit's abort.

#include <string>

namespace quill::ui {

inline constexpr const char* kNoDisplayLine =
    "quillfzs: no display to show the window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset "
    "or unusable): start the server with --headless";

// True when QT_QPA_PLATFORM names a platform, or a Wayland or X display is
// set (a local X display only when its socket exists).
bool displayAvailable();

// Installs a handler that turns the toolkit's fatal start-up error (a
// display that is set but cannot be reached) into kNoDisplayLine and exit
// status 2. Call before the application object is made.
void exitCleanlyWithoutDisplay();

}  // namespace quill::ui
