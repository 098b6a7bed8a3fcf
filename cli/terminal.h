#pragma once

#include <cstdio>

namespace lodestave {

// True when the stream is a terminal rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

}  // namespace lodestave
