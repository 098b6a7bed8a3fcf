#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace lodestave {

// How the records of a source stood in it, for writing them back from the working copy, which holds each as
// UTF-8 followed by CR LF: the source's byte-order mark and encoding, its first line when the copy does not
// hold it, and each record's own line end and, read by the automatic rules, whether it was Windows-1252.
// Kept as the lines where that changes, so that a uniform file costs one entry.
class SourceForm {
  public:
    enum class End : quint8 { None, LineFeed, CarriageReturn, CarriageReturnLineFeed };
    struct Form {
        qint64 line = 1;  // from this line of the source on
        End end = End::CarriageReturnLineFeed;
        bool windows1252 = false;
    };

    // mark, whole: the byte-order mark the source began with, the encoding it is decoded from as a whole
    // (empty when its lines are); chosen: the encoding chosen for it (empty or "Automatic" for the
    // automatic rules).
    void start(QByteArray mark, QString whole, const QString& chosen);
    // A record as the source reader gave it (its raw bytes those of the source, or their UTF-8 when the
    // source is decoded whole); quoteOpen: a quoted field runs to the end of the file, its line ends all in
    // its text. Called for every record, in order.
    void note(QByteArrayView text, QByteArrayView raw, qint64 line, bool quoteOpen);
    // The reading started over from the first line.
    void clear() {
        forms_.clear();
        firstLine_.reset();
    }
    // The first line, kept as it was read when the copy does not hold it.
    void keepFirstLine(QByteArrayView raw) { firstLine_ = raw.toByteArray(); }

    Form formOf(qint64 line) const;
    const QByteArray& mark() const { return mark_; }
    const QString& wholeEncoding() const { return whole_; }
    const QString& lineEncoding() const { return lines_; }
    const std::optional<QByteArray>& firstLine() const { return firstLine_; }

  private:
    QByteArray mark_;
    QString whole_;
    QString lines_;  // the chosen encoding the lines were decoded from one by one; empty for UTF-8
    bool automatic_ = true;
    std::optional<QByteArray> firstLine_;
    std::vector<Form> forms_;
};

// The bytes of a line end.
QByteArrayView lineEndBytes(SourceForm::End end);

}  // namespace lodestave
