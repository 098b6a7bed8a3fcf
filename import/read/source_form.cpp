#include "import/read/source_form.h"

#include "import/read/text_encoding.h"

#include <QStringConverter>

#include <algorithm>
#include <utility>

namespace lodestave {

QByteArrayView lineEndBytes(SourceForm::End end) {
    switch (end) {
        case SourceForm::End::None:
            return {};
        case SourceForm::End::LineFeed:
            return "\n";
        case SourceForm::End::CarriageReturn:
            return "\r";
        case SourceForm::End::CarriageReturnLineFeed:
            return "\r\n";
    }
    return {};
}

void SourceForm::start(QByteArray mark, QString whole, const QString& chosen) {
    mark_ = std::move(mark);
    whole_ = std::move(whole);
    automatic_ = isAutomaticEncoding(chosen);
    const bool utf8 =
        QStringConverter::encodingForName(chosen.toLatin1().constData()) == QStringConverter::Utf8;
    lines_ = automatic_ || utf8 || !whole_.isEmpty() ? QString() : chosen;
    firstLine_.reset();
    forms_.clear();
}

void SourceForm::note(QByteArrayView text, QByteArrayView raw, qint64 line, bool quoteOpen) {
    Form form{line, End::None, false};
    if (quoteOpen) {
        // Its line ends are all in its text.
    } else if (raw.endsWith("\r\n")) {
        form.end = End::CarriageReturnLineFeed;
    } else if (raw.endsWith('\r')) {
        form.end = End::CarriageReturn;
    } else if (raw.endsWith('\n') && !text.endsWith('\n')) {  // else a lone line feed within a CR line
        form.end = End::LineFeed;
    }
    if (automatic_ && whole_.isEmpty()) {
        // The automatic rules took a line that is not valid UTF-8 as Windows-1252: its UTF-8 is not the
        // bytes read. A record of plain ASCII reads the same either way, so it keeps the form before it.
        const QByteArrayView bytes = raw.first(raw.size() - lineEndBytes(form.end).size());
        form.windows1252 = bytes.data() != text.data() && bytes != text;
        if (!form.windows1252 && !forms_.empty() && forms_.back().windows1252 &&
            std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; })) {
            form.windows1252 = true;
        }
    }
    if (forms_.empty() || forms_.back().end != form.end || forms_.back().windows1252 != form.windows1252) {
        forms_.push_back(form);
    }
}

SourceForm::Form SourceForm::formOf(qint64 line) const {
    const auto after = std::upper_bound(forms_.begin(), forms_.end(), line,
                                        [](qint64 l, const Form& f) { return l < f.line; });
    return after == forms_.begin() ? Form{} : *std::prev(after);
}

}  // namespace lodestave
