#pragma once
// The running server process: everything from the single-instance guard to
// the last line of the log. Runs on the main thread.

#include "host/operator_front.h"
#include "host/startup.h"

namespace quill {

// Returns the process exit status. With a front, the front's toolkit runs
// the main loop and shows the window; without one (headless) the loop runs
// on its own. The directory registration runs in both.
int runQuillfzs(const StartupOptions& options, const std::string& executablePath,
                OperatorFront* front = nullptr);

}  // namespace quill
