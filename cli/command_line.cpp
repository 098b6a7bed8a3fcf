/*
 * Turns the lodestave-import arguments into a checked Request through QCommandLineParser. parse
 * first lets the parser read the arguments, and returns early for --help or --version. It then
 * runs three rule checks in a fixed order (exclusive pairs, mode rules, value rules), stops at the
 * first failure and returns its text. Only then does it build the Request from the parser's state.
 * usageError prints such a text with a hint on standard error and gives exit status 2.
 */
#include "cli/command_line.h"

#include "cli/terminal.h"
#include "import/read/text_encoding.h"

#include <algorithm>
#include <utility>

namespace lodestave {

namespace {

// Shown by helpText above the option list. It goes through fromLatin1, so it must stay within
// Latin-1; UTF-8 text beyond ASCII would come out garbled.
const char* const kDescription =
    "Loads delimited text files into tables, as the import window of Lodestave does: one new table per file\n"
    "(create mode, the default) or every file appended to one existing table (--append). The connection "
    "values\n"
    "default to the ones stored by the connection window. Each problem is one line on standard error,\n"
    "\"PATH:LINE: text [step N]\" (the step is for support); the last line says how many files were "
    "imported,\n"
    "rows stored, refused and not stored, and where the report and the rejects are.\n"
    "\n"
    "Ctrl-C (SIGINT), SIGTERM and SIGHUP stop the import as the window's Cancel does: the rows sent so far\n"
    "are kept, \"Import cancelled.\" is printed, and no further row is sent. A second signal ends the "
    "program\n"
    "at once.\n"
    "\n"
    "Every run leaves a report (report.json) and, when rows were not stored, a rejects file per source file\n"
    "holding those lines as they stand in the source, in a new folder under\n"
    "$XDG_STATE_HOME/Quenwick/Lodestave/runs (the newest 20 runs are kept, and a run that refused or lost\n"
    "rows for 30 days).\n"
    "\n"
    "Exit status: 0 only when every listed file was imported whole; 1 when anything was reported, skipped,\n"
    "refused or not stored (a table that already exists, a column mismatch, a refused row, a report that\n"
    "--report could not write); 2 for wrong usage, an empty file list included; 128 plus the signal's\n"
    "number when a signal stopped the import (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).";

// A --max-errors, --rows-per-request or --preview value: digits only, a whole number from 1 to 2147483647.
std::optional<int> positiveCount(const QString& value) {
    // Only ASCII digits pass, so "", "+5", "-1" and " 5" fail here before toInt is asked.
    bool ok = !value.isEmpty() &&
              std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // toInt clears ok on overflow: "2147483648" gives nullopt. "0" passes the digit test but fails
    // n >= 1, while "007" gives 7.
    const int n = ok ? value.toInt(&ok) : 0;
    return ok && n >= 1 ? std::optional(n) : std::nullopt;
}

}  // namespace

// For example, "no files to import." prints "lodestave-import: no files to import." followed by
// the --help hint, and returns kExitUsage.
int usageError(const QString& text) {
    writeLine(stderr, QStringLiteral("lodestave-import: ") + text);
    writeLine(stderr, QStringLiteral("Try 'lodestave-import --help'."));
    return kExitUsage;
}

// A null valueName leaves the value name empty, which makes the option a flag that takes no value.
QCommandLineOption CommandLine::option(const char* name, const char* valueName, const char* description) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              valueName ? QString::fromLatin1(valueName) : QString());
}

CommandLine::CommandLine() {
    parser_.setApplicationDescription(QString::fromLatin1(kDescription));
    // The parser lists options in the help in the order they are added here, not in their
    // declaration order.
    parser_.addOptions(
        {help_,          version_,        server_, port_,         user_,      database_,    passwordFile_,
         passwordStdin_, separator_,      create_, append_,       pattern_,   headerNames_, columns_,
         skipHeader_,    quotes_,         header_, padShortRows_, encoding_,  types_,       preview_,
         maxErrors_,     rowsPerRequest_, report_, rejects_,      listTables_});
    parser_.addPositionalArgument(QStringLiteral("files"),
                                  QStringLiteral("The files to import, in this order."),
                                  QStringLiteral("files..."));
}

Result<Request> CommandLine::parse(const QStringList& arguments) {
    // Fails on an unknown option or a missing value. parse, unlike process, neither prints nor
    // exits, so the caller decides the output.
    if (!parser_.parse(arguments)) {
        return Result<Request>::failed(parser_.errorText());
    }
    // Help wins when both options are given, so at most one of the two is set. No other rule is
    // checked: "--help --create --append t" still returns only help.
    if (parser_.isSet(help_) || parser_.isSet(version_)) {
        Request answer;
        answer.help = parser_.isSet(help_);
        answer.version = !answer.help;
        return answer;
    }
    // The order matters: "--create --append t" is reported as an exclusion before any mode rule is
    // looked at.
    for (const auto check :
         {&CommandLine::checkExclusions, &CommandLine::checkMode, &CommandLine::checkValues}) {
        if (const Result<void> checked = (this->*check)(); !checked) {
            return Result<Request>::failed(checked.error());
        }
    }
    return request();
}

Result<void> CommandLine::checkExclusions() const {
    // Pairs are tried in this order and the first one found is reported, named by each option's
    // first name, e.g. "--columns and --header exclude each other."
    const std::pair<const QCommandLineOption*, const QCommandLineOption*> exclusive[] = {
        {&create_, &append_},       {&passwordFile_, &passwordStdin_},
        {&columns_, &headerNames_}, {&columns_, &header_},
        {&append_, &types_},        {&preview_, &listTables_}};
    for (const auto& [first, second] : exclusive) {
        if (parser_.isSet(*first) && parser_.isSet(*second)) {
            return Result<void>::failed(QStringLiteral("--%1 and --%2 exclude each other.")
                                            .arg(first->names().constFirst(), second->names().constFirst()));
        }
    }
    return {};
}

Result<void> CommandLine::checkMode() const {
    const bool appending = parser_.isSet(append_);
    for (const QCommandLineOption* createOnly : {&pattern_, &headerNames_, &columns_}) {
        if (appending && parser_.isSet(*createOnly)) {
            return Result<void>::failed(QStringLiteral("--%1 belongs to create mode, not to --append.")
                                            .arg(createOnly->names().constFirst()));
        }
    }
    // Catches an empty value such as "--append=".
    if (appending && parser_.value(append_).isEmpty()) {
        return Result<void>::failed(QStringLiteral("--append needs the name of a table."));
    }
    for (const QCommandLineOption* named : {&report_, &rejects_}) {
        if (parser_.isSet(*named) && parser_.value(*named).isEmpty()) {
            return Result<void>::failed(
                QStringLiteral("--%1 needs a name.").arg(named->names().constFirst()));
        }
    }
    // --list-tables is the only way to run without files.
    if (parser_.positionalArguments().isEmpty() && !parser_.isSet(listTables_)) {
        return Result<void>::failed(QStringLiteral("no files to import."));
    }
    // Also refuses --skip-header given together with --create.
    if (!appending && parser_.isSet(skipHeader_)) {
        return Result<void>::failed(QStringLiteral("--skip-header belongs to --append."));
    }
    return {};
}

Result<void> CommandLine::checkValues() const {
    for (const QCommandLineOption* counted : {&maxErrors_, &rowsPerRequest_, &preview_}) {
        if (parser_.isSet(*counted) && !positiveCount(parser_.value(*counted))) {
            return Result<void>::failed(
                QStringLiteral("--%1 takes a whole number from 1 to 2147483647, not \"%2\".")
                    .arg(counted->names().constFirst(), parser_.value(*counted)));
        }
    }
    // The comparison is exact, so "Text" or "DATA" is refused.
    if (const QString types = parser_.value(types_);
        parser_.isSet(types_) && types != QLatin1String("text") && types != QLatin1String("data")) {
        return Result<void>::failed(QStringLiteral("--types takes text or data, not \"%1\".").arg(types));
    }
    if (parser_.isSet(encoding_) && !isKnownEncoding(parser_.value(encoding_))) {
        return Result<void>::failed(
            QStringLiteral("--encoding: \"%1\" is not an encoding Qt reads.").arg(parser_.value(encoding_)));
    }
    return {};
}

// Assumes the checks in parse passed; options that were not given keep the defaults of Request and
// ImportOptions.
Request CommandLine::request() const {
    Request request;
    request.files = parser_.positionalArguments();
    request.server = valueIfSet(server_);
    request.port = valueIfSet(port_);
    request.user = valueIfSet(user_);
    request.database = valueIfSet(database_);
    request.passwordFile = valueIfSet(passwordFile_);
    request.passwordStdin = parser_.isSet(passwordStdin_);
    // Only an absent --separator gets the default; "--separator=" keeps an empty separator.
    request.options.separator = valueIfSet(separator_).value_or(kDefaultSeparator);
    request.options.mode = parser_.isSet(append_) ? TableMode::Append : TableMode::Create;
    // --header does not change headerRule; it sets headerOnly below.
    request.options.headerRule = parser_.isSet(columns_) ? HeaderRule::Typed : HeaderRule::FirstLine;
    request.options.namePattern = valueIfSet(pattern_).value_or(kDefaultNamePattern);
    request.options.skipHeaderOnAppend = parser_.isSet(skipHeader_);
    request.options.headerOnly = parser_.isSet(header_);
    request.options.quotes = parser_.isSet(quotes_);
    request.options.padShortRows = parser_.isSet(padShortRows_);
    request.options.encoding = parser_.value(encoding_);
    request.options.typesFromData = parser_.value(types_) == QLatin1String("data");
    if (parser_.isSet(maxErrors_)) {
        request.options.maxRefusedRows = positiveCount(parser_.value(maxErrors_));
    }
    if (parser_.isSet(rowsPerRequest_)) {
        // After checkValues a given value always parses, so the fallback of 1 is not reached
        // through parse.
        request.options.rowsPerRequest = positiveCount(parser_.value(rowsPerRequest_)).value_or(1);
    }
    request.appendTable = parser_.value(append_);
    if (parser_.isSet(columns_)) {
        // Split without trimming: "a, b" gives "a" and " b", and "a,,b" keeps an empty name.
        request.columnNames = parser_.value(columns_).split(u',');
    }
    request.report = valueIfSet(report_);
    request.rejects = valueIfSet(rejects_);
    request.listTables = parser_.isSet(listTables_);
    if (parser_.isSet(preview_)) {
        request.preview = positiveCount(parser_.value(preview_));
    }
    return request;
}

}  // namespace lodestave
