#include "cli/signals.h"

#include <csignal>
#include <initializer_list>

namespace lodestave {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

// Only async-signal-safe work here: the run looks at the flag at its next yield.
extern "C" void onStopSignal(int number) {
    if (stopSignal != 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    stopSignal = number;
}

}  // namespace

void InstallSignalHandlers() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    for (int number : {SIGINT, SIGTERM
#ifdef SIGHUP
                       ,
                       SIGHUP
#endif
         }) {
        // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
        if (std::signal(number, &onStopSignal) == SIG_IGN) {
            std::signal(number, SIG_IGN);
        }
    }
}

int StopSignal() {
    return stopSignal;
}

}  // namespace lodestave
