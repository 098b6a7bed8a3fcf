#pragma once

#include <QString>

#include <cstdio>

namespace lodestave {

// True when the stream is a terminal rather than a file or a pipe.
bool isTerminal(std::FILE* stream);

// Writes the text and a line end, file names in the bytes the system gave them.
void writeLine(std::FILE* stream, const QString& text);

}  // namespace lodestave
