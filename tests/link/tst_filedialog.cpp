// The real file dialog as the default handler builds it: where it starts,
// what it proposes, and whether its columns show their texts whole.

#include "link/filedialog.h"
#include "support/fifowatch.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFileSystemModel>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>

class TestFileDialog : public QObject
{
    Q_OBJECT

private slots:
    void startFolder_data();
    void startFolder();
    void saveDialogProposesNoFolderName_data();
    void saveDialogProposesNoFolderName();
    void columnsShownWhole_data();
    void columnsShownWhole();
    void openRefusesWhatIsNoRegularFile_data();
    void openRefusesWhatIsNoRegularFile();
};

void TestFileDialog::startFolder_data()
{
    QTest::addColumn<QString>("asked"); // below a temporary folder, "<tmp>"
    QTest::addColumn<QString>("expected");
    QTest::newRow("existing folder") << "<tmp>/gigs" << "<tmp>/gigs";
    QTest::newRow("missing folder") << "<tmp>/Documents" << "<tmp>";
    QTest::newRow("missing below missing") << "<tmp>/Documents/shows/2026" << "<tmp>";
    QTest::newRow("a file, not a folder") << "<tmp>/gigs/show.stm" << "<tmp>/gigs";
    QTest::newRow("unclean path") << "<tmp>/gigs/../Documents/" << "<tmp>";
    QTest::newRow("nothing of it exists") << "/varnolith-nowhere/Documents" << "<home>";
    QTest::newRow("none asked: the toolkit's choice") << "" << "";
}

void TestFileDialog::startFolder()
{
    QFETCH(QString, asked);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("gigs")));
    QFile file(tmp.filePath(QStringLiteral("gigs/show.stm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();
    auto fill = [&](QString s) {
        return s.replace(QLatin1String("<tmp>"), root).replace(QLatin1String("<home>"), QDir::homePath());
    };
    QCOMPARE(filedialog::startFolder(fill(asked)), fill(expected));
}

void TestFileDialog::saveDialogProposesNoFolderName_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("confirmOverwrite");
    QTest::newRow("save, dialog asks") << true << true;
    QTest::newRow("save, caller asks") << true << false;
    QTest::newRow("open") << false << true;
}

// A save dialog asked to start in a folder that does not exist took its
// name for the file name: one press of Save wrote "Documents.stm".
void TestFileDialog::saveDialogProposesNoFolderName()
{
    QFETCH(bool, save);
    QFETCH(bool, confirmOverwrite);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    filedialog::Request request;
    request.caption = QStringLiteral("store current Varnolith system settings");
    request.directory = tmp.filePath(QStringLiteral("Documents"));
    request.filter = QStringLiteral("Varnolith system file (*.stm);;All Files (*)");
    request.confirmOverwrite = confirmOverwrite;
    request.mode = save ? filedialog::Mode::Save : filedialog::Mode::Open;
    std::unique_ptr<QFileDialog> dialog = filedialog::makeDialog(request);

    QCOMPARE(dialog->directory().canonicalPath(), QFileInfo(tmp.path()).canonicalFilePath());
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QCOMPARE(name->text(), QString());
    QCOMPARE(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(dialog->fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QCOMPARE(dialog->testOption(QFileDialog::DontConfirmOverwrite), !confirmOverwrite);
    QCOMPARE(dialog->windowTitle(), request.caption);
}

void TestFileDialog::columnsShownWhole_data()
{
    QTest::addColumn<QString>("styleSheet"); // of the dialog's parent
    QTest::newRow("toolkit font") << QString();
    QTest::newRow("program font") << QStringLiteral("QWidget { font-family: \"Liberation Sans\"; font-size: 9pt; }");
    QTest::newRow("large font") << QStringLiteral("QWidget { font-size: 13pt; }");
}

// The dialog opened at 621 x 404 with columns sized for the font it had when
// built, so sizes and dates read "428…KiB" and "15 Dec…:20:27".
void TestFileDialog::columnsShownWhole()
{
    QFETCH(QString, styleSheet);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("gig_20261228.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(438825)); // "428.54 KiB"
    QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QFileDevice::FileModificationTime));
    file.close();

    QWidget parent;
    parent.setStyleSheet(styleSheet);
    filedialog::Request request;
    request.parent = &parent;
    request.caption = QStringLiteral("Open a gig log file");
    request.directory = tmp.path();
    request.filter = QStringLiteral("(gig*.log);;All Files (*)");
    std::unique_ptr<QFileDialog> dialog = filedialog::makeDialog(request);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(view && view->isVisible());
    auto *model = qobject_cast<QFileSystemModel *>(view->model());
    QVERIFY(model);
    const QModelIndex name = model->index(path);
    QTRY_VERIFY(!name.siblingAtColumn(1).data().toString().isEmpty());

    const QFontMetrics metrics(view->font());
    // The style's text margin on each side of a cell.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    QHeaderView *header = view->header();
    for (int column : {1, 2, 3}) {
        const QString text = name.siblingAtColumn(column).data().toString();
        const int needed = metrics.horizontalAdvance(text) + margins;
        QVERIFY2(header->sectionSize(column) >= needed,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(header->sectionSize(column))));
    }
    // Every column in view, no scrolling across, and the dialog on the screen.
    QVERIFY2(header->length() <= view->viewport()->width(),
             qPrintable(QStringLiteral("columns %1 px, view %2").arg(header->length()).arg(view->viewport()->width())));
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
}

void TestFileDialog::openRefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "link" << true;
    QTest::newRow("missing file: the caller says what is missing") << "missing" << true;
    QTest::newRow("named pipe") << "pipe" << false;
    QTest::newRow("link to a named pipe") << "link to pipe" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("device") << "device" << false;
}

void TestFileDialog::openRefusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    std::unique_ptr<FifoWatch> pipe;
    const QString path = pathOfKind(tmp.path(), QStringLiteral("show.stm"), kind, {}, pipe);
    QVERIFY(!path.isEmpty());

    PromptRecorder prompts;
    QString answer = path;
    filedialog::setHandler([&answer](const filedialog::Request &) { return answer; });
    filedialog::Request request;
    request.caption = QStringLiteral("open");
    const QString chosen = filedialog::openFileName(request);
    // A save dialog names a file to be written: no such check.
    const QString toWrite = filedialog::saveFileName(request);
    filedialog::setHandler(nullptr);

    QCOMPARE(toWrite, path);
    if (pipe)
        QVERIFY(!pipe->openedForReading());
    if (taken) {
        QCOMPARE(chosen, path);
        QCOMPARE(prompts.count(), 0);
        return;
    }
    QCOMPARE(chosen, QString()); // as a cancelled dialog
    QCOMPARE(prompts.texts(),
             QStringList{QFileInfo(path).fileName() + QStringLiteral(" is not a regular file and cannot be opened.")});
    QCOMPARE(prompts.requests().first().title, QStringLiteral("Unable to open file"));
    QCOMPARE(prompts.requests().first().icon, QMessageBox::Warning);
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
