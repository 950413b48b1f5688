// Ctrl-C (SIGINT), SIGTERM and a hangup (SIGHUP) ask a command to stop. The handler only notes
// the request; commands look at it between steps, so that whatever they are
// writing is finished or removed, never left half-made.
#pragma once

namespace wavetool {

// From now on, SIGINT, SIGTERM and SIGHUP are noted instead of ending the process.
void CatchStopSignals();

// The signal that asked to stop, or 0.
int StopRequested();

// The exit status for a command stopped by `signal`: 128 + its number.
int ExitStatusFor(int signal);

}  // namespace wavetool
