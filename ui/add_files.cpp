#include "ui/add_files.h"

#include "core/error_guard.h"
#include "files/add_folder.h"
#include "settings/settings_store.h"

namespace lodestave {

void addTextFiles(Dialogs& dialogs, ListView1& list) {
    ErrorGuard guard(dialogs, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton3_Click")));
    QString answer, title, filter;
    guard.step(104, [&] { answer.clear(); });
    // The dialog layer always offers multiple selection and answers in the NUL-separated form: no flags.
    guard.step(106, [] {});
    guard.step(108, [&] { title = kAddFilesTitle; });
    guard.step(110, [&] { filter = kAddFilesFilter; });
    guard.step(112, [&] { answer = dialogs.openFiles(title, filter); });
    if (guard.holdsOrFailed(114, [&] { return answer.isEmpty(); })) {
        return;
    }
    QStringList parts;
    guard.step(116, [&] { parts = answer.split(QChar(0)); });
    if (guard.holdsOrFailed(118, [&] { return parts.size() == 1; })) {
        QString path;
        guard.step(120, [&] { path = parts.at(0); });
        guard.step(122, [&] { list.appendRow(path); });
        return;
    }
    if (guard.holdsOrFailed(124, [&] { return parts.size() > 1; })) {
        qsizetype n = 0;
        guard.step(126, [&] { n = parts.size() - 1; });
        for (qsizetype i = 1; i <= n; ++i) {
            QString name, path;
            guard.step(134, [&] { name = parts.at(i); });
            guard.step(136, [&] { path = parts.at(0) + kSeparator + name; });
            // A root folder already ends in the separator: keep one, not two.
            guard.step(138, [&] {
                if (parts.at(0).endsWith(kSeparator)) {
                    path.remove(parts.at(0).size(), 1);
                }
            });
            guard.step(140, [&] { list.appendRow(path); });
        }
    }
}

void addFolderFiles(Dialogs& dialogs, ListView1& list, const PointerHook& pointer,
                    const std::function<void()>& yield) {
    ErrorGuard guard(dialogs, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton4_Click")));
    QString extension, folder;
    guard.step(100,
               [&] { extension = dialogs.input(kExtensionPrompt, kProductName, QStringLiteral("txt")); });
    if (guard.holdsOrFailed(102, [&] { return extension.isEmpty(); })) {
        return;
    }
    // A store that cannot be written keeps the extension for this session only; the connection window says
    // when the store fails.
    guard.step(104, [&] {
        static_cast<void>(saveSetting(kSettingsApplication, kSettingsSection, key::Extension, extension));
    });
    guard.step(106, [&] { folder = BrowseForFolder(dialogs, kSelectFolderTitle); });
    if (guard.holdsOrFailed(108, [&] { return folder.isEmpty(); })) {
        return;
    }
    const auto setPointer = [&](Pointer shape) {
        if (pointer) {
            pointer(shape);
        }
    };
    guard.step(114, [&] { setPointer(Pointer::Busy); });
    AddFolderToList(guard, folder, QStringLiteral("*.") + extension,
                    FolderSink{[&](const QString& path) { list.appendRow(path); }, yield});
    guard.step(138, [&] { setPointer(Pointer::Default); });
}

}  // namespace lodestave
