#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace lodestave {

// A row the database refused: its line in the source file and the provider's text.
struct RefusedLine {
    qint64 line = 0;
    QString text;
};

// The rows the database refused in one file. Every line is kept (8 bytes a row) for the rejects file, but the
// texts of the first kListed only: a file whose every row is refused must not fill the memory or the report.
class RefusedRows {
  public:
    static constexpr qsizetype kListed = 1000;

    void push_back(RefusedLine row);
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // The first kListed refused rows with their texts, in the order they were refused.
    const std::vector<RefusedLine>& listed() const { return listed_; }
    qint64 notListed() const { return qint64(lines_.size() - listed_.size()); }
    // The line of every refused row, in the order they were refused.
    const std::vector<qint64>& lines() const { return lines_; }

  private:
    std::vector<RefusedLine> listed_;
    std::vector<qint64> lines_;
};

// What became of the rows of one file, as its import leaves them.
struct FileOutcome {
    qint64 linesRead = 0;   // lines of the source read into the working copy
    qint64 rowsSent = 0;    // rows given to the database, or refused before they could be
    qint64 rowsStored = 0;  // rows the database said it holds
    qint64 rowsPadded = 0;  // rows sent with NULL for the fields they lacked
    RefusedRows refused;
    // Rows not stored without being refused one by one: the database itself failed (its text in
    // databaseFailure), or the file reached the refused-row limit. The lines from notStoredFrom to
    // notStoredTo went unstored (empty ones sent nothing); notStoredSent of them had been sent.
    qint64 rowsNotStored = 0;
    qint64 notStoredSent = 0;
    qint64 notStoredFrom = 0;
    qint64 notStoredTo = 0;  // 0: to the end of the file
    // Rows whose commit was sent but never confirmed (the connection was lost meanwhile): the server may
    // hold them or not. Neither stored nor not stored, and not in the rejects: importing them again could
    // store them twice.
    std::vector<qint64> inDoubt;
    std::optional<QString> databaseFailure;  // the database's own failure that ended the rows, if any
};

}  // namespace lodestave
