/*
 * Reads the project's sources and reports includes that reach into a folder the layout does not
 * allow. scanIncludes walks the folders, resolves each include to a project folder with
 * includedFolder and holds it against the table in layers(). One test runs the scan on the real
 * tree and expects no faults. The other builds a small tree in a temporary folder for each table
 * row and expects one known fault or none, which shows that the scan does find what it should.
 */
#include "support/sourcetree.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// Every header is found from the source root, so a folder that includes a
// higher folder's header still compiles (app links them all): only reading
// the sources keeps the layers of README's Layout.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void sourcesFollowLayout();
    void findsIncludesAgainstLayout_data();
    void findsIncludesAgainstLayout();
};

namespace {

// README's Layout: the folders each library folder may use besides its own.
const QHash<QString, QStringList> &layers()
{
    // Permissions are not followed from folder to folder, so each list has to be complete: files
    // names channel and link itself although devices may use them too. An empty list allows only
    // the folder's own headers, while a folder without an entry is a fault.
    static const QHash<QString, QStringList> uses {
        {QStringLiteral("link"), {}},
        {QStringLiteral("channel"), {QStringLiteral("link")}},
        {QStringLiteral("devices"), {QStringLiteral("channel"), QStringLiteral("link")}},
        {QStringLiteral("groups"), {QStringLiteral("channel"), QStringLiteral("link")}},
        {QStringLiteral("service"), {QStringLiteral("channel"), QStringLiteral("link")}},
        {QStringLiteral("files"),
         {QStringLiteral("devices"), QStringLiteral("groups"), QStringLiteral("channel"), QStringLiteral("link")}},
        {QStringLiteral("instance"), {QStringLiteral("link")}},
        {QStringLiteral("app"),
         {QStringLiteral("instance"), QStringLiteral("files"), QStringLiteral("devices"), QStringLiteral("groups"),
          QStringLiteral("service"), QStringLiteral("channel"), QStringLiteral("link")}},
        {QStringLiteral("sim"), {QStringLiteral("link")}},
        // The build's precompiled headers: toolkit headers only, under everything.
        {QStringLiteral("cmake"), {}},
    };
    return uses;
}

// Above the libraries: they may use any folder.
const QStringList kFree {QStringLiteral("tests"), QStringLiteral("bench"), QStringLiteral("fuzz")};

// Result of one scan. The count matters beside the faults, because a scan that found nothing to
// check would have no faults either.
struct Scan
{
    // One text per fault, starting with the file's path relative to the root.
    QStringList faults;
    int includes = 0; ///< includes of a project folder that were checked
};

// The folder an include names, or empty for one from outside the project
// (Qt, the system). A form's generated header belongs to the form's folder.
QString includedFolder(const QDir &root, const QString &file, bool quoted, const QString &name,
                       const QHash<QString, QString> &formFolders, const QStringList &folders)
{
    // Handled first because the generated header is not in the source tree. For "ui_mainwindow.h",
    // 15 characters long, mid(3, 10) gives "mainwindow", the key in formFolders. An unknown form
    // falls through to the rules below.
    if (!name.contains(QLatin1Char('/')) && name.startsWith(QLatin1String("ui_")) && name.endsWith(QLatin1String(".h"))) {
        const QString form = formFolders.value(name.mid(3, name.size() - 5));
        if (!form.isEmpty())
            return form;
    }
    if (quoted) {
        // A quoted include is looked up beside the including file first, as compilers do. From
        // groups/tile.cpp, "../app/mainwindow.h" cleans to app/mainwindow.h and yields app. A path
        // still starting with ".." has left the root and does not count.
        const QString beside = QDir::cleanPath(QFileInfo(file).path() + QLatin1Char('/') + name);
        if (!beside.startsWith(QLatin1String("..")) && QFileInfo::exists(root.filePath(beside)))
            return beside.section(QLatin1Char('/'), 0, 0);
    }
    // Otherwise the name is taken from the source root: channel/meter.h yields channel, while
    // QtCore/QObject yields nothing because QtCore is no project folder. The header need not exist
    // here.
    const QString path = QDir::cleanPath(name);
    const QString first = path.section(QLatin1Char('/'), 0, 0);
    return path.contains(QLatin1Char('/')) && folders.contains(first) ? first : QString();
}

// Works in two passes: the first collects folders, files and forms, the second reads the files. An
// include can name a form or folder that the walk reaches later, so both lists must be complete
// before the first include is resolved.
Scan scanIncludes(const QString &rootPath)
{
    const QDir root(rootPath);
    const QStringList patterns {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.ui")};
    // Only blanks may stand before the #, so an include behind // does not match. The first group
    // holds the opening delimiter, the second the name.
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                     QRegularExpression::MultilineOption);
    // uic writes a form's custom widget header as an include.
    const QRegularExpression formHeader(QStringLiteral("<header[^>]*>([^<]+)</header>"));
    const QRegularExpression windowCode(QStringLiteral("(^|/)mainwindow_[^/]*\\.cpp$"));

    QStringList folders;
    QHash<QString, QString> formFolders;
    QStringList files;
    for (const QFileInfo &folder : sourcetree::folders(rootPath)) {
        // Folders named in kFree are listed as well, so a library that includes a header from one
        // of them is still faulted.
        folders << folder.fileName();
        for (const QString &path : sourcetree::files(folder.filePath(), patterns)) {
            files << root.relativeFilePath(path);
            if (path.endsWith(QLatin1String(".ui")))
                formFolders.insert(QFileInfo(path).completeBaseName(), folder.fileName());
        }
    }

    Scan scan;
    for (const QString &file : qAsConst(files)) {
        const QString folder = file.section(QLatin1Char('/'), 0, 0);
        if (kFree.contains(folder))
            continue;
        // MainWindow's slots beside their subsystem are app's code.
        const QString layer = windowCode.match(file).hasMatch() ? QStringLiteral("app") : folder;
        // Gives one fault for the file and leaves its includes unread, since there is no list to
        // hold them against.
        if (!layers().contains(layer)) {
            scan.faults << QStringLiteral("%1: the folder %2 is not in the layout").arg(file, folder);
            continue;
        }
        QFile source(root.filePath(file));
        // An unreadable file counts as a fault, so it cannot pass unchecked.
        if (!source.open(QIODevice::ReadOnly)) {
            scan.faults << QStringLiteral("%1: %2").arg(file, source.errorString());
            continue;
        }
        const QString text = QString::fromUtf8(source.readAll());
        const bool form = file.endsWith(QLatin1String(".ui"));
        for (auto it = (form ? formHeader : include).globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // A form's header is treated as quoted, and so is looked for beside the form first.
            // Its pattern has the name as its only group, hence the switch of group number below.
            const bool quoted = form || m.captured(1) == QLatin1String("\"");
            const QString name = m.captured(form ? 1 : 2).trimmed();
            const QString target = includedFolder(root, file, quoted, name, formFolders, folders);
            if (target.isEmpty())
                continue;
            // Counts allowed includes and those of the own folder too, but none from outside the
            // project. sourcesFollowLayout relies on this number.
            ++scan.includes;
            if (target == layer || layers().value(layer).contains(target))
                continue;
            // Newlines before the match plus one: with one line ahead of the include, the result
            // is 2.
            const int line = text.leftRef(m.capturedStart()).count(QLatin1Char('\n')) + 1;
            scan.faults << QStringLiteral("%1:%2 includes %3 (%4 may use %5)")
                               .arg(file)
                               .arg(line)
                               .arg(name, layer,
                                    layers().value(layer).isEmpty() ? QStringLiteral("no other folder")
                                                                    : layers().value(layer).join(QStringLiteral(", ")));
        }
    }
    return scan;
}

// Creates missing parent folders first, as QFile does not, and returns false on a failed open or a
// short write.
bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

void TestLayout::sourcesFollowLayout()
{
    const Scan scan = scanIncludes(QStringLiteral(VARNOLITH_SOURCE_DIR));
    // The message lists all faults, one per line, so one run shows everything to mend.
    QVERIFY2(scan.faults.isEmpty(), qPrintable(scan.faults.join(QLatin1Char('\n'))));
    // Not an empty walk: the tree's includes were found.
    QVERIFY2(scan.includes > 200, qPrintable(QString::number(scan.includes)));
}

void TestLayout::findsIncludesAgainstLayout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("fault"); ///< part of the one fault expected, empty for none

    const QByteArray window = "#include \"app/mainwindow.h\"\n";
    QTest::newRow("library includes app") << "groups/tile.cpp" << window << "groups/tile.cpp:1 includes app/mainwindow.h";
    QTest::newRow("lower includes higher") << "channel/meter.cpp" << QByteArray("#include \"groups/tile.h\"\n")
                                           << "includes groups/tile.h (channel may use link)";
    QTest::newRow("sibling") << "devices/table.cpp" << QByteArray("#include <QtCore/QObject>\n#include \"groups/tile.h\"\n")
                             << "devices/table.cpp:2 includes groups/tile.h";
    QTest::newRow("relative path") << "groups/tile.cpp" << QByteArray("#include \"../app/mainwindow.h\"\n")
                                   << "includes ../app/mainwindow.h";
    QTest::newRow("angle brackets") << "link/frame.cpp" << QByteArray("  #  include <channel/meter.h>\n")
                                    << "includes channel/meter.h (link may use no other folder)";
    // The form app/mainwindow.ui, created by the test, is what ties this header to app.
    QTest::newRow("app's form") << "groups/tile.cpp" << QByteArray("#include \"ui_mainwindow.h\"\n")
                                << "includes ui_mainwindow.h";
    QTest::newRow("custom widget of a form") << "channel/strip.ui"
                                             << QByteArray("<customwidget>\n <header>groups/tile.h</header>\n</customwidget>\n")
                                             << "channel/strip.ui:2 includes groups/tile.h";
    QTest::newRow("single instance includes app") << "instance/singleapplication.cpp" << window
                                                  << "includes app/mainwindow.h (instance may use link)";
    QTest::newRow("simulator") << "sim/simamp.cpp" << QByteArray("#include \"devices/table.h\"\n")
                               << "includes devices/table.h";
    // Including link would be allowed, so the one fault comes from the folder itself.
    QTest::newRow("folder outside the layout") << "widgets/knob.cpp" << QByteArray("#include \"link/frame.h\"\n")
                                               << "the folder widgets is not in the layout";
    QTest::newRow("window's code beside its subsystem") << "groups/mainwindow_groups.cpp" << window << "";
    // "tile.h" resolves to files/tile.h beside the document, not to groups/tile.h.
    QTest::newRow("downwards") << "files/document.cpp"
                               << QByteArray("#include \"groups/tile.h\"\n#include \"devices/table.h\"\n#include \"tile.h\"\n")
                               << "";
    QTest::newRow("commented out") << "link/frame.cpp" << QByteArray("// #include \"app/mainwindow.h\"\n") << "";
    QTest::newRow("tests") << "tests/groups/tst_tile.cpp" << window << "";
}

void TestLayout::findsIncludesAgainstLayout()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, fault);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // The scan knows only folders and forms that exist, so without these an include of app or
    // groups would pass as one from outside. Their text is a bare newline, which adds no includes.
    for (const char *header : {"app/mainwindow.h", "app/mainwindow.ui", "groups/tile.h", "channel/meter.h",
                               "devices/table.h", "link/frame.h", "sim/simamp.h", "files/tile.h"})
        QVERIFY(writeFile(root.filePath(QString::fromLatin1(header)), "\n"));
    QVERIFY(writeFile(root.filePath(file), text));

    const Scan scan = scanIncludes(dir.path());
    if (fault.isEmpty()) {
        QVERIFY2(scan.faults.isEmpty(), qPrintable(scan.faults.join(QLatin1Char('\n'))));
        return;
    }
    // Checked before first() is called, which needs a non-empty list. It also catches a row that
    // raises a second, unexpected fault.
    QCOMPARE(scan.faults.size(), 1);
    QVERIFY2(scan.faults.first().contains(fault), qPrintable(scan.faults.first()));
}

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
