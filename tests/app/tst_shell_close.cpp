// Closing the main window: which answers end the program and which keep it
// running, and that a save that does not complete never counts as saved.

#include "support_shell.h"

#include "support/filedialoganswer.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

class TestShellClose : public ShellTestCase
{
    Q_OBJECT

private slots:
    void closeCases_data();
    void closeCases();
};

namespace {

const QString kSaveQuestion = QStringLiteral("Current project is changed\n\nDo you want to save your changes?");
const QString kLeaveQuestion = QStringLiteral("Are you sure you want to leave?");

enum class Save {
    None,      ///< no save is asked for
    Completes, ///< named project in a writable folder
    Cancelled, ///< "untitled": the "Save as" file dialog is cancelled
    Fails,     ///< named project in a folder that does not exist
};

} // namespace

Q_DECLARE_METATYPE(Save)

void TestShellClose::closeCases_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<Save>("save");
    QTest::addColumn<bool>("closes");

    QTest::newRow("unchanged, leave: Yes") << false << int(QMessageBox::Yes) << Save::None << true;
    QTest::newRow("unchanged, leave: No") << false << int(QMessageBox::No) << Save::None << false;
    QTest::newRow("changed, save: No") << true << int(QMessageBox::No) << Save::None << true;
    QTest::newRow("changed, save: Cancel") << true << int(QMessageBox::Cancel) << Save::None << false;
    QTest::newRow("changed, save: Esc") << true << int(PromptRecorder::kEscape) << Save::None << false;
    QTest::newRow("changed, save: closed without answer")
        << true << int(QMessageBox::NoButton) << Save::None << false;
    QTest::newRow("unchanged, leave: Esc") << false << int(PromptRecorder::kEscape) << Save::None << false;
    QTest::newRow("changed, save: Yes, saved") << true << int(QMessageBox::Yes) << Save::Completes << true;
    QTest::newRow("changed, save: Yes, Save as cancelled")
        << true << int(QMessageBox::Yes) << Save::Cancelled << false;
    QTest::newRow("changed, save: Yes, write fails") << true << int(QMessageBox::Yes) << Save::Fails << false;
}

void TestShellClose::closeCases()
{
    QFETCH(bool, changed);
    QFETCH(int, answer);
    QFETCH(Save, save);
    QFETCH(bool, closes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PromptRecorder prompts;
    WindowPtr w = makeMainWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    // Any file dialog the save opens is cancelled, as the operator would.
    FileDialogAnswer cancelFileDialogs;

    switch (save) {
    case Save::None:
    case Save::Cancelled:
        break;
    case Save::Completes:
        w->projectFileName = dir.filePath(QStringLiteral("show.stm"));
        break;
    case Save::Fails:
        w->projectFileName = dir.filePath(QStringLiteral("missing/folder/show.stm"));
        break;
    }
    if (changed)
        w->currentProjectChanged();

    prompts.queueAnswer(QMessageBox::StandardButton(answer));
    prompts.setDefaultAnswer(QMessageBox::Ok); // the failed save's message, if any
    const bool closed = w->close();

    QCOMPARE(closed, closes);
    QCOMPARE(w->isVisible(), !closes);
    QVERIFY(prompts.count() >= 1);
    const prompt::Request &first = prompts.requests().first();
    QCOMPARE(first.parent, static_cast<QWidget *>(w.get()));
    QCOMPARE(first.title, QStringLiteral("Varnolith"));
    QVERIFY(sameImage(first.iconPixmap, QStringLiteral(":/images/gear_small.png")));
    if (changed) {
        QCOMPARE(first.text, kSaveQuestion);
        QCOMPARE(first.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // After the save question nobody asks whether to leave.
        QVERIFY(!prompts.texts().contains(kLeaveQuestion));
    } else {
        QCOMPARE(first.text, kLeaveQuestion);
        QCOMPARE(first.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(prompts.count(), 1);
    }
    // A project that stays open keeps its changes marked; nothing is lost.
    if (changed && !closes)
        QVERIFY(w->projectChanged);
    if (save == Save::Fails)
        QVERIFY(!QFile::exists(w->projectFileName));
    if (save == Save::Cancelled)
        QCOMPARE(cancelFileDialogs.requests.size(), 1);
    if (save == Save::Completes) {
        QVERIFY(QFile::exists(w->projectFileName));
        QVERIFY(!w->projectChanged);
    }
}

QTEST_MAIN(TestShellClose)
#include "tst_shell_close.moc"
