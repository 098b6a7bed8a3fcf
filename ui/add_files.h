#pragma once

#include "core/dialogs.h"
#include "ui/list_view1.h"

#include <functional>

namespace lodestave {

inline const QString kAddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
inline const QString kAddFilesFilter =
    QStringLiteral("Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*|");
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");
inline const QString kSelectFolderTitle = QStringLiteral("Please select folder:");

// "Add Text File(s)": appends the files chosen in the open-file dialog, in the dialog's order.
void addTextFiles(Dialogs& dialogs, ListView1& list);

// "Add All File(s) In Folder": asks for an extension and a folder, then appends every file of the folder and
// its visible subfolders with that extension ("*" for all), names beginning with "~" excepted. The pointer
// shows busy during the walk; the yield hook lets the window system run while the folders are walked.
void addFolderFiles(Dialogs& dialogs, ListView1& list, const PointerHook& pointer,
                    const std::function<void()>& yield);

}  // namespace lodestave
