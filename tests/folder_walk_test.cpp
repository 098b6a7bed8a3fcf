/*
 * Tests the path helpers, wildcard matching, the open-file dialog's answer and filter, and the
 * folder walk that turns a folder plus a pattern into file rows. Each walk test builds a tree in a
 * TempDir. It then checks AppendSubfolders, which grows a folder list in place, and
 * ListFilesInFolder, which lists the names in one folder. AddFolderToList is checked through
 * expand, where FakeDialogs makes any reported error fail the test. Where the walk promises an
 * order, the expected order is read from the file system itself; elsewhere results are sorted
 * before comparing.
 */
#include "files/add_folder.h"
#include "files/native_names.h"
#include "files/paths.h"
#include "support/fake_dialogs.h"
#include "support/printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lodestave {
namespace {

using testing::TempDir;

// The subfolder names of a folder in the file system's own order, read independently of the code under test.
QStringList enumeratedFolders(const QString& folder) {
    QStringList names;
    // Without QDir::Hidden, dot-named folders are left out, so only visible subfolders are listed.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        names.append(QFileInfo(it.next()).fileName());
    }
    return names;
}

// Runs AddFolderToList under a guard labelled "in test " and collects every path the sink
// receives, in delivery order; the sink's second member is left default.
QStringList expand(const QString& folder, const QString& pattern) {
    QStringList rows;
    testing::FakeDialogs dialogs;
    ErrorGuard guard(dialogs, "in test ");
    AddFolderToList(guard, folder, pattern, FolderSink{[&](const QString& path) { rows.append(path); }, {}});
    // Any error dialog the walk raised fails the calling test, with all messages joined by '|' for
    // the log.
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('|').toStdString();
    return rows;
}

// Taking the list by value leaves the caller's copy in its original order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// A root such as "/" or "C:/" already ends in a separator, so joining adds none and folderOfEntry
// keeps it, whereas "/data/" loses its trailing slash.
TEST(Paths, JoinKeepsASingleSeparatorAfterARootFolder) {
    EXPECT_EQ(joinPath("/data", "a.txt"), "/data/a.txt");
    EXPECT_EQ(joinPath("/", "a.txt"), "/a.txt");
    EXPECT_EQ(joinPath("C:/", "a.txt"), "C:/a.txt");
    EXPECT_EQ(withTrailingSeparator("/data"), "/data/");
    EXPECT_EQ(withTrailingSeparator("/"), "/");
    EXPECT_EQ(folderOfEntry("/data/"), "/data");
    EXPECT_EQ(folderOfEntry("/"), "/");
    EXPECT_EQ(folderOfEntry("C:/"), "C:/");
}

TEST(Paths, WildcardsIgnoreCaseAndStarDotStarTakesEveryName) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // '?' needs exactly one character ("a.tt" fails *.t?t), brackets are literal, the extension
    // must end the name ("a.txt.bak" fails), and *.* also takes names with no dot such as
    // Makefile.
    const Case cases[] = {
        {"*.txt", "a.txt", true},   {"*.txt", "A.TXT", true},      {"*.TXT", "a.Txt", true},
        {"*.txt", "txt", false},    {"*.txt", "a.txt.bak", false}, {"*.txt", "a.b.txt", true},
        {"*.txt", ".txt", true},    {"*.*", "Makefile", true},     {"*.*", ".profile", true},
        {"*", "Makefile", true},    {"*.t?t", "a.tXt", true},      {"*.t?t", "a.tt", false},
        {"*.[x]", "a.[x]", true},   {"*.[x]", "a.x", false},       {"*.c*", "a.csv", true},
        {"*.csv", "a.csvx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(Paths, OpenFileAnswerHasTheFormTheAddFilesButtonSplits) {
    const QChar nul(0);
    struct Case {
        QStringList chosen;
        QString answer;
    };
    // The answer is the common folder, then each chosen path relative to it, all separated by NUL;
    // one file gives its full path and none gives an empty string. The last case shows the common
    // folder goes by whole path parts: "/dx" and "/d" share only "/".
    const Case cases[] = {
        {{}, ""},
        {{"/d/a.txt"}, "/d/a.txt"},
        {{"/d/a.txt", "/d/b c.csv", "/d/x"}, QString("/d") + nul + "a.txt" + nul + "b c.csv" + nul + "x"},
        {{"/a.txt", "/b.txt"}, QString("/") + nul + "a.txt" + nul + "b.txt"},
        {{"/d/e/a.txt", "/d/f/b.txt"}, QString("/d") + nul + "e/a.txt" + nul + "f/b.txt"},
        {{"/dx/a.txt", "/d/b.txt"}, QString("/") + nul + "dx/a.txt" + nul + "d/b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.join(' ').toStdString());
        EXPECT_EQ(openFileAnswer(c.chosen), c.answer);
    }
}

TEST(Paths, OpenFileFilterOffersEveryNameUnderAllFiles) {
    // Pipe-separated description|pattern pairs become Qt's ';;'-separated form, '*.*' becomes '*'
    // so dotless names are offered, and a ';'-separated pattern list becomes space-separated in
    // parentheses after the description.
    EXPECT_EQ(openFileFilter("Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*|"),
              "Text Files (*.txt);;CSV Files (*.csv);;All Files (*)");
    EXPECT_EQ(openFileFilter("Data|*.txt;*.csv|"), "Data (*.txt *.csv)");
}

// R, R/A, R/B, R/A/C, R/B/D and R/A/C/E: R first, then A and B in R's enumeration order, then the children of
// that first one before those of the second, then E.
TEST(FolderWalk, IsBreadthFirstAndGroupedByParent) {
    TempDir tmp;
    const QString r = tmp.file("R");
    for (const char* file :
         {"R/r.txt", "R/A/a.txt", "R/B/b.txt", "R/A/C/c.txt", "R/B/D/d.txt", "R/A/C/E/e.txt"}) {
        tmp.write(file, "x");
    }
    // The walk must keep the file system's order, so which of A and B comes first is read here
    // rather than assumed.
    const QStringList level1 = enumeratedFolders(r);
    ASSERT_EQ(sorted(level1), QStringList({"A", "B"}));
    const QString& first = level1[0];
    const QString& second = level1[1];
    // The grandchildren follow their parents' order: if B came first, B/D precedes A/C.
    const QString childOf[2] = {first == "A" ? "A/C" : "B/D", first == "A" ? "B/D" : "A/C"};

    QStringList folders{r + "/"};
    int yields = 0;
    // A recursive walk appends each level's subfolders after the entries already present, each
    // ending in '/'; the callback is a yield hook, and the count only checks that it ran at least
    // once.
    AppendSubfolders(folders, true, [&] { ++yields; });
    const QStringList expected{r + "/",
                               r + "/" + first + "/",
                               r + "/" + second + "/",
                               r + "/" + childOf[0] + "/",
                               r + "/" + childOf[1] + "/",
                               r + "/A/C/E/"};
    EXPECT_EQ(folders, expected);
    EXPECT_GT(yields, 0);

    QStringList flat{r + "/"};
    // With recursion off only R's direct subfolders are appended, which are the first three
    // expected entries.
    AppendSubfolders(flat, false);
    EXPECT_EQ(flat, expected.mid(0, 3));

    QStringList rows;
    // Each folder holds one file named after it in lower case, e.g. R/A/C/ gives R/A/C/c.txt and
    // R/ gives R/r.txt; expand must list them in the walk's folder order.
    for (const QString& folder : expected) {
        rows.append(folder + folder.section('/', -2, -2).toLower() + ".txt");
    }
    EXPECT_EQ(expand(r, "*.txt"), rows);
}

TEST(FolderWalk, NeverEntersHiddenFoldersQuestionMarksOrLinksToFolders) {
    TempDir tmp;
    const QString r = tmp.file("R");
    tmp.write("R/.hidden.txt", "x");
    tmp.write("R/A/a.txt", "x");
    tmp.write("R/.H/in-hidden.txt", "x");
    tmp.write("R/why?/in-question.txt", "x");
    // A loop of links, a link to its own folder and a link to a file.
    ASSERT_TRUE(QFile::link(r, r + "/A/up"));
    ASSERT_TRUE(QFile::link(".", r + "/A/self"));
    ASSERT_TRUE(QFile::link(r + "/A/a.txt", r + "/link.txt"));

    QStringList folders{r + "/"};
    AppendSubfolders(folders, true);
    // Neither .H, the "why?" folder, nor the up and self links are entered, so the link loops can
    // never recur.
    EXPECT_EQ(folders, QStringList({r + "/", r + "/A/"}));
    // Files are treated differently: a hidden file and a link to a file both match, while files
    // inside skipped folders never appear.
    EXPECT_EQ(sorted(expand(r, "*.txt")), QStringList({r + "/.hidden.txt", r + "/A/a.txt", r + "/link.txt"}));
}

TEST(FolderWalk, ListsMatchingFilesOnlyWithHiddenOnesAndWithoutFolders) {
    TempDir tmp;
    const QString r = tmp.file("R");
    for (const char* file : {"a.txt", "B.TXT", "c.Txt", "d.csv", "Makefile", "txt", "~lock.txt", ".h.txt"}) {
        tmp.write(QString("R/") + file, "x");
    }
    // A folder named like a matching file, with a file of its own.
    tmp.write("R/archive.txt/inner.txt", "x");
    // A pipe would stall the import that reads it; links to folders and broken links are no files either.
    ASSERT_EQ(mkfifo(QFile::encodeName(r + "/pipe.txt").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(r + "/archive.txt", r + "/dirlink.txt"));
    ASSERT_TRUE(QFile::link(r + "/gone", r + "/broken.txt"));
    struct Case {
        const char* pattern;
        QStringList names;
    };
    // Case is ignored, hidden and tilde names are listed at this level, and *.* also takes
    // Makefile and txt; archive.txt, pipe.txt, dirlink.txt and broken.txt never appear under any
    // pattern.
    const Case cases[] = {
        {"*.txt", {".h.txt", "B.TXT", "a.txt", "c.Txt", "~lock.txt"}},
        {"*.TXT", {".h.txt", "B.TXT", "a.txt", "c.Txt", "~lock.txt"}},
        {"*.csv", {"d.csv"}},
        {"*.doc", {}},
        {"*.*", {".h.txt", "B.TXT", "Makefile", "a.txt", "c.Txt", "d.csv", "txt", "~lock.txt"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(ListFilesInFolder(r, c.pattern)), c.names) << c.pattern;
    }
    // A folder that cannot be listed throws Failure rather than giving an empty list.
    EXPECT_THROW(ListFilesInFolder(tmp.file("missing"), "*.*"), Failure);
}

TEST(FolderWalk, ExpansionSkipsTildeNamesAndReadsEveryPattern) {
    TempDir tmp;
    const QString r = tmp.file("R");
    for (const char* file : {"R/a.txt", "R/~lock.txt", "R/b.csv", "R/S/~x.csv", "R/S/Notes"}) {
        tmp.write(file, "x");
    }
    // Tilde-prefixed names are dropped by expansion, unlike ListFilesInFolder above.
    EXPECT_EQ(expand(r, "*.txt"), QStringList{r + "/a.txt"});
    // *.* takes the dotless Notes inside subfolder S but drops ~x.csv there.
    EXPECT_EQ(sorted(expand(r, "*.*")), QStringList({r + "/S/Notes", r + "/a.txt", r + "/b.csv"}));
    // The same folder twice: every file twice.
    EXPECT_EQ(expand(r, "*.csv") + expand(r, "*.csv"), QStringList({r + "/b.csv", r + "/b.csv"}));
}

// Linux names are bytes: one that is not UTF-8, in a folder whose name is not UTF-8 either, is listed with
// every byte kept, so the listed path opens the very file.
TEST(FolderWalk, KeepsNamesThatAreNotUtf8ByteForByte) {
    TempDir tmp;
    // Folder and file names are built as raw bytes and created with POSIX calls, so no Qt name
    // conversion touches them before the walk.
    const QByteArray folder = QFile::encodeName(tmp.path()) + "/sub\xfe";
    const QByteArray file = folder +
                            "/a\xff"
                            "b.csv";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QStringList rows = expand(tmp.path(), "*.csv");
    ASSERT_EQ(rows.size(), 1);
    // nativeName must turn the listed path back into exactly the bytes given to open().
    EXPECT_EQ(nativeName(rows[0]), file);
    EXPECT_TRUE(examinePath(rows[0]).isFile);
    // Valid UTF-8 mixed with bytes that are not must also survive the round trip unchanged.
    EXPECT_EQ(nativeName(nameFromNative("caf\xc3\xa9 \xf0\x9f\x98\x80 \xc3 \xed\xa0\x80")),
              "caf\xc3\xa9 \xf0\x9f\x98\x80 \xc3 \xed\xa0\x80");
}

}  // namespace
}  // namespace lodestave
