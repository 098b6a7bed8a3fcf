#include "cli/signals.h"

#include <csignal>
#include <initializer_list>

namespace lodestave {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

// Only async-signal-safe work here: the run looks at the flag at its next yield.
extern "C" void onStopSignal(int number) {
    if (caughtSignal != 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    caughtSignal = number;
}

}  // namespace

void installSignalHandlers() {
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

int stopSignal() {
    return caughtSignal;
}

}  // namespace lodestave
