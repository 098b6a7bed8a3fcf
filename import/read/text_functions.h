#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <type_traits>
#include <vector>

namespace lodestave {

// True when an entry of the list equals the text, both compared in lower case; no trimming.
bool ListContains(const QStringList& list, const QString& text);

// The same test over a list gathered once, at a cost that does not grow with the list: a run in create mode
// tests each file's table name against a list that grows by one table per file.
class ListIndex {
  public:
    explicit ListIndex(const QStringList& list = {}) {
        for (const QString& entry : list) {
            insert(entry);
        }
    }
    bool contains(const QString& text) const { return lowered_.contains(text.toLower()); }
    void insert(const QString& entry) { lowered_.insert(entry.toLower()); }

  private:
    QSet<QString> lowered_;
};

// The characters of the text that occur in the set, in their order; case significant. Any length.
QString FilterCharacters(const QString& text, const QString& set);

// The text with every character removed that is not an ASCII letter or digit; letter case kept.
QString KeepLettersAndDigits(const QString& text);
// The same for UTF-8 bytes: ASCII letters and digits are single bytes there, and no other byte is one.
QByteArray keepLettersAndDigitsUtf8(QByteArrayView utf8);

// The split below for UTF-8 bytes and a one-byte separator. Fields are a few bytes long, so a search call for
// each would cost more than looking at eight bytes at a time for all of them.
void splitAtByte(QByteArrayView line, char separator, std::vector<QByteArrayView>& fields);

// Cuts a line at every occurrence of the separator, taken literally (any length, case significant), left to
// right without overlaps; no piece is dropped. An empty separator gives the whole line, an empty line no
// field. The pieces view the line. Works on UTF-16 text and, with the same result, on UTF-8 bytes.
template <typename View>
void splitFieldsInto(View line, View separator, std::vector<View>& fields) {
    if constexpr (std::is_same_v<View, QByteArrayView>) {
        if (separator.size() == 1) {
            splitAtByte(line, separator.front(), fields);
            return;
        }
    }
    fields.clear();
    if (line.isEmpty()) {
        return;
    }
    if (separator.isEmpty()) {
        fields.push_back(line);
        return;
    }
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = line.indexOf(separator, start);
        if (at < 0) {
            fields.push_back(line.sliced(start));
            return;
        }
        fields.push_back(line.sliced(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace lodestave
