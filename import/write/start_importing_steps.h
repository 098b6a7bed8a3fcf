#pragma once

namespace lodestave {

// The steps of "Start Importing" (Form2.PushButton1_Click), by the statement label each report names ("at
// line 126"). A label is the handler's own and the tests pin it: never renumber. Work the handler gained
// later takes the label of the statement it belongs to.
namespace start_importing {

inline constexpr int kRunObjects = 100;  // the run's objects; the run's turn at the working copy too
inline constexpr int kConnectionObject = 102;
inline constexpr int kNoFiles = 106;
inline constexpr int kNoTableSelected = 108;
inline constexpr int kNameExists = 110;
inline constexpr int kFileCount = 112;
inline constexpr int kTableFree = 114;
inline constexpr int kBusyPointer = 116;
inline constexpr int kNewConnection = 118;
inline constexpr int kOpenConnection = 120;
inline constexpr int kFilePath = 122;
inline constexpr int kSourceHandle = 124;
inline constexpr int kReadSource = 126;  // opening, decoding and reading the source
inline constexpr int kCloseSource = 148;
inline constexpr int kNoLines = 170;
inline constexpr int kMakeCopy = 174;
inline constexpr int kWriteCopy = 176;
inline constexpr int kFinishCopy = 178;
inline constexpr int kCreateMode = 180;
inline constexpr int kTableListed = 182;  // also a table name holding "]"
inline constexpr int kNoNamePattern = 184;
inline constexpr int kNamesFromFirstLine = 186;
inline constexpr int kFirstLineColumns = 188;
inline constexpr int kNoColumnNames = 208;  // a first line that gives no names, in either create action
inline constexpr int kNamesTyped = 248;
inline constexpr int kAskColumnName = 256;
inline constexpr int kCleanColumnName = 258;
inline constexpr int kTableTaken = 308;
inline constexpr int kAppendMode = 310;
inline constexpr int kColumnCount = 312;  // also a table name holding "]", a column the rows cannot fill
inline constexpr int kOpenFirstRecord = 314;
inline constexpr int kReadFirstRecord = 316;
inline constexpr int kCloseFirstRecord = 320;
inline constexpr int kFieldsMatch = 322;
inline constexpr int kMismatchMessage = 358;
inline constexpr int kCloseConnection = 360;
inline constexpr int kDefaultPointer = 362;
inline constexpr int kAnyTableTaken = 366;
inline constexpr int kEndMessage = 372;  // "Done." or "Import cancelled."
inline constexpr int kTablesExistMessage = 374;
inline constexpr int kNameExistsMessage = 376;
inline constexpr int kSelectTableMessage = 378;
inline constexpr int kNoFilesMessage = 380;

// The row loop of each table action: opening the working copy, reading a record, sending its row, closing.
struct RowLabels {
    int open;
    int read;
    int execute;
    int close;
};
inline constexpr RowLabels kRowsAfterFirstLineNames{210, 216, 240, 244};
inline constexpr RowLabels kRowsAfterTypedNames{272, 278, 300, 304};
inline constexpr RowLabels kAppendedRows{324, 330, 352, 356};

// Creating a table: the create statement (also a file that gives no column names), its rows, its entry in
// the table list.
struct CreateLabels {
    int create;
    RowLabels rows;
    int list;
};
inline constexpr CreateLabels kCreateFromFirstLine{208, kRowsAfterFirstLineNames, 246};
inline constexpr CreateLabels kCreateFromTypedNames{270, kRowsAfterTypedNames, 306};

}  // namespace start_importing

}  // namespace lodestave
