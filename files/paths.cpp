/*
 * Text helpers for "/"-separated paths used by folder walks and file dialogs. They join paths, add
 * or drop the trailing separator, match wildcards ignoring case, and turn chosen files and filter
 * text into the open-file answer and Qt's name-filter form. None of them touches the file system.
 */
#include "files/paths.h"

namespace lodestave {

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(kSeparator) ? folder + name : folder + kSeparator + name;
}

QString withTrailingSeparator(const QString& folder) {
    return folder.endsWith(kSeparator) ? folder : folder + kSeparator;
}

QString folderOfEntry(const QString& entry) {
    // A root is "/" or a drive form such as "C:/". Chopping its separator would leave "" or "C:",
    // which no longer name the root.
    const bool root = entry == QStringLiteral("/") || (entry.size() == 3 && entry[1] == u':');
    return root || !entry.endsWith(kSeparator) ? entry : entry.chopped(1);
}

bool matchesWildcard(const QString& pattern, const QString& name) {
    // Without this shortcut "*.*" would require a dot in the name.
    if (pattern == QStringLiteral("*.*") || pattern == QStringLiteral("*")) {
        return true;
    }
    // Greedy match with one backtrack point: the last "*" seen and the name position it stands for.
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    // For example, "*.txt" against "a.b.txt": the star stands in turn for "", "a", "a." and "a.b"
    // before ".txt" matches the rest.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars can stand for nothing, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

QString parentOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(kSeparator);
    // "/a/b" gives "/a", "/a" gives "/", "C:/x" gives "C:/", and a path without a separator gives
    // "/".
    return cut <= 0 ? QString(kSeparator) : path.left(cut == 2 && path[1] == u':' ? 3 : cut);
}

bool isInside(const QString& path, const QString& folder) {
    // The added separator keeps "/ab/x" from counting as inside "/a".
    return path.startsWith(withTrailingSeparator(folder));
}

}  // namespace

QString openFileAnswer(const QStringList& chosen) {
    if (chosen.size() <= 1) {
        return chosen.value(0);
    }
    QString folder = parentOf(chosen.first());
    for (const QString& path : chosen) {
        // The loop climbs until every path lies inside, or the folder is a root, which is its own
        // parent. For example, "/d/a/x.txt" and "/d/b/y.txt" give "/d", NUL, "a/x.txt", NUL,
        // "b/y.txt".
        while (!isInside(path, folder) && folder != parentOf(folder)) {
            folder = parentOf(folder);
        }
    }
    QString answer = folder;
    const qsizetype cut = withTrailingSeparator(folder).size();
    for (const QString& path : chosen) {
        answer += QChar(0) + path.mid(cut);
    }
    return answer;
}

QString openFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    // Parts are taken in description and pattern pairs, and an odd last part is dropped. "Text
    // Files (*.txt)|*.txt|" splits into three parts and gives one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the patterns from the parentheses at the end of the entry.
        QString description = parts[i];
        const qsizetype open = description.lastIndexOf(u'(');
        if (open > 0 && description.endsWith(u')')) {
            // An existing pattern list is stripped, so "Text Files (*.txt)" becomes "Text Files"
            // and the entry does not carry two lists.
            description = description.left(open).trimmed();
        }
        QString patterns = parts[i + 1];
        // Qt separates the patterns of one filter with spaces.
        patterns.replace(u';', u' ');
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        entries.append(description + QStringLiteral(" (") + patterns + u')');
    }
    return entries.join(QStringLiteral(";;"));
}

}  // namespace lodestave
