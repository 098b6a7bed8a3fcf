/*
 * Fills the list view with file paths, either from the multi-select open-file dialog or from a
 * folder walk filtered by an extension the user types. Every statement runs through an ErrorGuard
 * under a numbered label, so a failure names this procedure and that label, and the early returns
 * depend on holdsOrFailed. The folder handler saves the extension to the settings store and shows
 * the busy pointer through the optional hook. It then hands the walk to AddFolderToList, with a
 * sink that appends each path and the yield hook.
 */
#include "ui/add_files.h"

#include "core/error_guard.h"
#include "files/add_folder.h"
#include "settings/settings_store.h"

namespace lodestave {

namespace {

// The statement labels of "Add Text File(s)", which its failures name.
struct AddTextFilesSteps {
    static constexpr int kClearAnswer = 104;
    static constexpr int kFlags = 106;
    static constexpr int kTitle = 108;
    static constexpr int kFilter = 110;
    static constexpr int kAsk = 112;
    static constexpr int kIfNoAnswer = 114;
    static constexpr int kSplit = 116;
    static constexpr int kIfOneFile = 118;
    static constexpr int kOneFilePath = 120;
    static constexpr int kAppendOneFile = 122;
    static constexpr int kIfSeveralFiles = 124;
    static constexpr int kFileCount = 126;
    static constexpr int kFileName = 134;
    static constexpr int kFilePath = 136;
    static constexpr int kOneSeparator = 138;
    static constexpr int kAppendFile = 140;
};

// The statement labels of "Add All File(s) In Folder"; the walk between kBusy and kDone is AddFolderToList's.
struct AddFolderFilesSteps {
    static constexpr int kAskExtension = 100;
    static constexpr int kIfNoExtension = 102;
    static constexpr int kSaveExtension = 104;
    static constexpr int kAskFolder = 106;
    static constexpr int kIfNoFolder = 108;
    static constexpr int kBusy = 114;
    static constexpr int kDone = 138;
};

}  // namespace

void addTextFiles(Dialogs& dialogs, ListView1& list) {
    ErrorGuard guard(dialogs, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton3_Click")));
    QString answer, title, filter;
    guard.step(AddTextFilesSteps::kClearAnswer, [&] { answer.clear(); });
    // The dialog layer always offers multiple selection and answers in the NUL-separated form: no flags.
    guard.step(AddTextFilesSteps::kFlags, [] {});
    guard.step(AddTextFilesSteps::kTitle, [&] { title = kAddFilesTitle; });
    guard.step(AddTextFilesSteps::kFilter, [&] { filter = kAddFilesFilter; });
    guard.step(AddTextFilesSteps::kAsk, [&] { answer = dialogs.openFiles(title, filter); });
    // An empty answer from openFiles adds no row.
    if (guard.holdsOrFailed(AddTextFilesSteps::kIfNoAnswer, [&] { return answer.isEmpty(); })) {
        return;
    }
    QStringList parts;
    // Splitting on NUL gives one part for a single selected path; otherwise part 0 is the folder
    // and each later part is a file name. For example, parts ["/data", "a.txt", "b.txt"] append
    // two rows: "/data" + kSeparator + "a.txt", then the same for "b.txt".
    guard.step(AddTextFilesSteps::kSplit, [&] { parts = answer.split(QChar(0)); });
    if (guard.holdsOrFailed(AddTextFilesSteps::kIfOneFile, [&] { return parts.size() == 1; })) {
        QString path;
        guard.step(AddTextFilesSteps::kOneFilePath, [&] { path = parts.at(0); });
        guard.step(AddTextFilesSteps::kAppendOneFile, [&] { list.appendRow(path); });
        return;
    }
    // A non-empty answer always splits into at least one part, so this branch takes every answer
    // with two or more parts.
    if (guard.holdsOrFailed(AddTextFilesSteps::kIfSeveralFiles, [&] { return parts.size() > 1; })) {
        qsizetype n = 0;
        // n counts the names after the folder part, so the inclusive bound i <= n stops at the
        // last index, size() - 1.
        guard.step(AddTextFilesSteps::kFileCount, [&] { n = parts.size() - 1; });
        for (qsizetype i = 1; i <= n; ++i) {
            QString name, path;
            guard.step(AddTextFilesSteps::kFileName, [&] { name = parts.at(i); });
            guard.step(AddTextFilesSteps::kFilePath, [&] { path = parts.at(0) + kSeparator + name; });
            // A root folder already ends in the separator: keep one, not two.
            guard.step(AddTextFilesSteps::kOneSeparator, [&] {
                if (parts.at(0).endsWith(kSeparator)) {
                    // The character removed sits at index parts.at(0).size(), the first one
                    // inserted after the folder; with a folder that already ends in a
                    // one-character kSeparator this leaves a single separator before the name.
                    path.remove(parts.at(0).size(), 1);
                }
            });
            guard.step(AddTextFilesSteps::kAppendFile, [&] { list.appendRow(path); });
        }
    }
}

void addFolderFiles(Dialogs& dialogs, ListView1& list, const PointerHook& pointer,
                    const std::function<void()>& yield) {
    ErrorGuard guard(dialogs, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton4_Click")));
    QString extension, folder;
    guard.step(AddFolderFilesSteps::kAskExtension,
               [&] { extension = dialogs.input(kExtensionPrompt, kProductName, QStringLiteral("txt")); });
    if (guard.holdsOrFailed(AddFolderFilesSteps::kIfNoExtension, [&] { return extension.isEmpty(); })) {
        return;
    }
    // A store that cannot be written keeps the extension for this session only; the connection window says
    // when the store fails.
    guard.step(AddFolderFilesSteps::kSaveExtension, [&] {
        static_cast<void>(saveSetting(kSettingsApplication, kSettingsSection, key::Extension, extension));
    });
    guard.step(AddFolderFilesSteps::kAskFolder,
               [&] { folder = BrowseForFolder(dialogs, kSelectFolderTitle); });
    if (guard.holdsOrFailed(AddFolderFilesSteps::kIfNoFolder, [&] { return folder.isEmpty(); })) {
        return;
    }
    // The pointer hook may be empty; then the busy and default shapes are skipped and the walk
    // still runs.
    const auto setPointer = [&](Pointer shape) {
        if (pointer) {
            pointer(shape);
        }
    };
    guard.step(AddFolderFilesSteps::kBusy, [&] { setPointer(Pointer::Busy); });
    // The pattern joins "*." with the typed extension, so "txt" gives "*.txt" and "*" gives "*.*".
    // The walk gets this procedure's guard and appends each found path through the sink.
    AddFolderToList(guard, folder, QStringLiteral("*.") + extension,
                    FolderSink{[&](const QString& path) { list.appendRow(path); }, yield});
    // Reached after the walk returns, so the default pointer comes back only once every path has
    // been appended.
    guard.step(AddFolderFilesSteps::kDone, [&] { setPointer(Pointer::Default); });
}

}  // namespace lodestave
