/*
 * Tells whether a C stream is a terminal, and writes one line to a stream in the bytes nativeName
 * gives for it.
 */
#include "cli/terminal.h"

#include "files/native_names.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lodestave {

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void writeLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = nativeName(text + u'\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

}  // namespace lodestave
