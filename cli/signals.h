#pragma once

namespace lodestave {

// SIGINT, SIGTERM and SIGHUP ask the run to stop the way the window's Cancel does; a second one ends the
// program at once. SIGPIPE is ignored, so a closed standard output or error makes writes fail quietly
// instead of ending the program in the middle of a run.
void installSignalHandlers();

// The first stop signal received, or 0.
int stopSignal();

}  // namespace lodestave
