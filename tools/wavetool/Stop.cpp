#include "Stop.h"

#include <csignal>

namespace wavetool {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

void NoteStop(int signal) { stopSignal = signal; }

}  // namespace

void CatchStopSignals() {
    std::signal(SIGINT, NoteStop);
    std::signal(SIGTERM, NoteStop);
#ifdef SIGHUP
    // A closed terminal or a dropped remote session.
    std::signal(SIGHUP, NoteStop);
#endif
}

int StopRequested() { return stopSignal; }

int ExitStatusFor(int signal) { return 128 + signal; }

}  // namespace wavetool
