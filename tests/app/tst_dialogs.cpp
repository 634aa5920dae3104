// The shell's small dialogs: text input keys, the level adjuster's arrows,
// the help browser's folders and title, the log window and the filtered
// spin box.

#include "app/debugtextbrowser.h"
#include "app/helpbrowser.h"
#include "app/inputtextdialog.h"
#include "app/leveladjuster.h"
#include "app/qfilteredspinbox.h"
#include "app/simpletextinput.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Either text dialog behind one face, so key tables run over both.
struct TextDialog
{
    // Owns the dialog. The three functions below hold a plain pointer to it, so they may be called
    // only while it lives; moving a TextDialog leaves the dialog at its address and keeps them
    // valid.
    std::unique_ptr<QDialog> dialog;
    std::function<QString()> getText;
    std::function<void(const QString &)> setText;
    std::function<void()> selectAllText;

    QLineEdit *lineEdit() const { return dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit")); }
    QPushButton *button(const char *name) const
    {
        return dialog->findChild<QPushButton *>(QLatin1String(name));
    }
};

// QDialog has no getText or setText, so the concrete type is captured in the functions here, where
// it is still known. Any kind other than "InputTextDialog" gives a simpleTextInput.
TextDialog makeTextDialog(const QString &kind)
{
    TextDialog t;
    if (kind == QLatin1String("InputTextDialog")) {
        auto *d = new InputTextDialog(nullptr);
        t.dialog.reset(d);
        t.getText = [d] { return d->getText(); };
        t.setText = [d](const QString &s) { d->setText(s); };
        t.selectAllText = [d] { d->selectAllText(); };
    } else {
        auto *d = new simpleTextInput(nullptr);
        t.dialog.reset(d);
        t.getText = [d] { return d->getText(); };
        t.setText = [d](const QString &s) { d->setText(s); };
        t.selectAllText = [d] { d->selectAllText(); };
    }
    return t;
}

// Focus checks and typed keys need the active window, and activation arrives through the event
// loop. False means that it did not come in time, so callers wrap this in QVERIFY.
bool showActive(QWidget *w)
{
    w->show();
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

// Names the folder that initTestCase() set, so the recursive removals in init() and
// cleanupTestCase() act inside this run's temporary folder. It must not be used for removal before
// that.
QString programHelpDir()
{
    return helpBrowser::programHelpFolder();
}

// The path depends on the test mode and on the organisation and application names, which
// initTestCase() sets first; called earlier, it would name another folder.
QString dataHelpDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/help");
}

// Writes a help page; an empty title writes a page without one.
bool writePage(const QString &dir, const QString &name, const QString &title, const QString &body = {})
{
    // Succeeds as well when the folder is already there, so several pages can be written in a row
    // after init() has removed it.
    if (!QDir().mkpath(dir))
        return false;
    QFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString head = title.isEmpty() ? QString() : QStringLiteral("<title>%1</title>").arg(title);
    // Both places are filled in one pass, so a "%2" inside the title is not taken for the body's
    // place. Title and body go in as HTML, not as plain text.
    f.write(QStringLiteral("<html><head>%1</head><body>%2</body></html>").arg(head, body).toUtf8());
    return true;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // text input dialogs
    void textDialogForm_data();
    void textDialogForm();
    void textDialogKeys_data();
    void textDialogKeys();
    void cancelKeepsEarlierText_data();
    void cancelKeepsEarlierText();
    void execAcceptsOnReturn();
    void nextStepsThroughItems();

    // level adjuster
    void levelAdjusterForm_data();
    void levelAdjusterForm();
    void levelAdjusterClicks();
    void heldArrowRepeatsUntilReleased();

    // help browser
    void helpSearchOrder_data();
    void helpSearchOrder();
    void helpNavigation();
    void helpCloseKeepsPage();

    // log window
    void logLineFormat();
    void logWindowAppendsPlainParagraphs();

    // filtered spin box
    void spinBoxEntry_data();
    void spinBoxEntry();
    void spinBoxTypingKeepsValue();
    void spinBoxWheel_data();
    void spinBoxWheel();

private:
    // A member, so that the folder outlives every test and goes with the test object.
    QTemporaryDir programHelp;
};

void TestDialogs::initTestCase()
{
    // The program's own pages are read from a folder of this run, never from
    // beside the binary in the build tree (other runs share that).
    QVERIFY(programHelp.isValid());
    // Only the path is set: the "help" subfolder appears when writePage() makes it. The tests can
    // therefore remove it again and again without losing the temporary folder around it.
    helpBrowser::setProgramHelpFolder(programHelp.path() + QStringLiteral("/help"));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
}

// Runs before each data row too, so every row of helpSearchOrder() starts without pages. The data
// folder is not private to one run, and a run that was cut short may have left pages there.
void TestDialogs::init()
{
    QDir(programHelpDir()).removeRecursively();
    QDir(dataHelpDir()).removeRecursively();
}

void TestDialogs::cleanup()
{
    // The timing is static and would carry over from heldArrowRepeatsUntilReleased() to later
    // adjusters. Restoring it here works even when that test fails halfway.
    levelAdjuster::setAutoRepeatTiming(levelAdjuster::kDefaultAutoRepeatDelay,
                                       levelAdjuster::kDefaultAutoRepeatInterval);
}

void TestDialogs::cleanupTestCase()
{
    // init() clears only before a test, so the pages of the last one are removed here.
    QDir(programHelpDir()).removeRecursively();
    QDir(dataHelpDir()).removeRecursively();
}

// ---- text input dialogs ----------------------------------------------------

void TestDialogs::textDialogForm_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("InputTextDialog") << QStringLiteral("InputTextDialog");
    QTest::newRow("simpleTextInput") << QStringLiteral("simpleTextInput");
}

void TestDialogs::textDialogForm()
{
    QFETCH(QString, kind);
    TextDialog t = makeTextDialog(kind);
    QCOMPARE(t.dialog->objectName(), kind);
    QCOMPARE(t.dialog->windowTitle(), QStringLiteral("Varnolith"));
    // Equal minimum and maximum sizes mean that the dialog cannot be resized.
    QCOMPARE(t.dialog->minimumSize(), QSize(290, 100));
    QCOMPARE(t.dialog->maximumSize(), QSize(290, 100));
    QVERIFY(t.lineEdit());
    QVERIFY(t.button("okButton"));
    QVERIFY(t.button("cancelButton"));
    QVERIFY(t.dialog->findChild<QLabel *>(QStringLiteral("displayTextLabel")));
    // A dialog that was never accepted has no text to give; the rejected rows of textDialogKeys()
    // rely on the same rule.
    QVERIFY(t.getText().isEmpty());

    QPushButton *next = t.button("nextItemButton");
    if (kind == QLatin1String("InputTextDialog")) {
        QVERIFY(next);
        QCOMPARE(next->shortcut(), QKeySequence(Qt::Key_Tab));
        // A default or auto-default button could take the Return key, which would then step to the
        // next item instead of accepting the dialog.
        QVERIFY(!next->autoDefault());
        QVERIFY(!next->isDefault());
        QCOMPARE(next->toolTip(), QStringLiteral("edit next item (TAB-key)"));
        // The cast holds because makeTextDialog() chose the type by the same kind string.
        auto *d = static_cast<InputTextDialog *>(t.dialog.get());
        QCOMPARE(d->labelText(), QStringLiteral("enter name"));
        d->setLabelText(QStringLiteral("edit channel name:"));
        QCOMPARE(d->labelText(), QStringLiteral("edit channel name:"));
    } else {
        QVERIFY(!next);
        auto *d = static_cast<simpleTextInput *>(t.dialog.get());
        d->setLabelText(QStringLiteral("enter group name:"));
        QCOMPARE(d->labelText(), QStringLiteral("enter group name:"));
    }
}

// The last column is what getText() must return afterwards, not what the field shows: the rejected
// rows type "Stage left" and still expect an empty text.
void TestDialogs::textDialogKeys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");

    for (const QString kind : {QStringLiteral("InputTextDialog"), QStringLiteral("simpleTextInput")}) {
        const QByteArray k = kind.toLatin1();
        QTest::newRow(k + " ok") << kind << "ok" << "Stage left" << true << "Stage left";
        QTest::newRow(k + " return") << kind << "return" << "Stage left" << true << "Stage left";
        QTest::newRow(k + " enter") << kind << "enter" << "Sub 2" << true << "Sub 2";
        // Accepting an empty field counts as an answer. The text is the same as after a cancel, so
        // only the dialog's result tells the two apart.
        QTest::newRow(k + " empty ok") << kind << "ok" << "" << true << "";
        QTest::newRow(k + " cancel") << kind << "cancel" << "Stage left" << false << "";
        QTest::newRow(k + " escape") << kind << "escape" << "Stage left" << false << "";
    }
}

void TestDialogs::textDialogKeys()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, text);

    TextDialog t = makeTextDialog(kind);
    QVERIFY(showActive(t.dialog.get()));
    t.setText(QStringLiteral("old name"));
    // The selection lets the first key replace "old name"; without it the typed text would join
    // the old one and the comparison with typed below would fail.
    t.selectAllText();
    QVERIFY(t.lineEdit()->hasFocus());
    // An empty string sends no key at all, so the selected text has to be deleted with Backspace
    // to reach an empty field.
    if (typed.isEmpty())
        QTest::keyClick(t.lineEdit(), Qt::Key_Backspace);
    else
        QTest::keyClicks(t.lineEdit(), typed);
    QCOMPARE(t.lineEdit()->text(), typed);

    // The keys go to the line edit, where an operator's focus is, so the rows also cover their way
    // from the field to the dialog. The last branch serves "escape".
    if (action == QLatin1String("ok"))
        QTest::mouseClick(t.button("okButton"), Qt::LeftButton);
    else if (action == QLatin1String("cancel"))
        QTest::mouseClick(t.button("cancelButton"), Qt::LeftButton);
    else if (action == QLatin1String("return"))
        QTest::keyClick(t.lineEdit(), Qt::Key_Return);
    else if (action == QLatin1String("enter"))
        QTest::keyClick(t.lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::keyClick(t.lineEdit(), Qt::Key_Escape);

    QVERIFY(!t.dialog->isVisible());
    // The int conversions give QCOMPARE the same type on both sides, as result() returns an int
    // and not the enum.
    QCOMPARE(t.dialog->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(t.getText(), text);
}

void TestDialogs::cancelKeepsEarlierText_data()
{
    // Needs the same table: a "kind" column with one row for each dialog.
    textDialogForm_data();
}

// One dialog object is shown twice, as by a caller that keeps it. The first round accepts "first";
// the second puts in "second" and cancels, which must leave the accepted text alone.
void TestDialogs::cancelKeepsEarlierText()
{
    QFETCH(QString, kind);
    TextDialog t = makeTextDialog(kind);
    // Showing is enough here: the clicks are sent straight to the buttons and no key depends on
    // the window being active.
    t.dialog->show();
    t.setText(QStringLiteral("first"));
    QTest::mouseClick(t.button("okButton"), Qt::LeftButton);
    QCOMPARE(t.getText(), QStringLiteral("first"));

    t.dialog->show();
    t.setText(QStringLiteral("second"));
    QTest::mouseClick(t.button("cancelButton"), Qt::LeftButton);
    QCOMPARE(t.dialog->result(), int(QDialog::Rejected));
    QCOMPARE(t.getText(), QStringLiteral("first"));
}

// The caller's real sequence: prepare, exec(), read after acceptance.
void TestDialogs::execAcceptsOnReturn()
{
    simpleTextInput dialog(nullptr);
    dialog.setLabelText(QStringLiteral("edit group name:"));
    dialog.setText(QStringLiteral("Front fill"));
    dialog.selectAllText();
    bool answered = false;
    // exec() blocks, so the answer is queued beforehand and runs once the event loop of exec()
    // turns.
    QTimer::singleShot(0, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        // Ends exec() when the dialog is not the active modal window, so the test fails on the
        // result below instead of waiting forever.
        if (modal != &dialog)
            return dialog.reject();
        auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
        QTest::keyClicks(edit, QStringLiteral("Delay tower"));
        QTest::keyClick(edit, Qt::Key_Return);
        answered = true;
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(answered);
    // The selected name was replaced by the typing.
    QCOMPARE(dialog.getText(), QStringLiteral("Delay tower"));
}

// Tab (or the button) hands the text over and keeps the dialog open; the
// handler puts the next name in, fully selected; Cancel keeps what was applied.
void TestDialogs::nextStepsThroughItems()
{
    InputTextDialog dialog(nullptr);
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    auto *next = dialog.findChild<QPushButton *>(QStringLiteral("nextItemButton"));
    QVERIFY(edit && next);

    // Stands for the caller's list: current is the entry being edited, and applied records each
    // text handed over, in order.
    QStringList names{QStringLiteral("Amp A"), QStringLiteral("Amp B"), QStringLiteral("Amp C")};
    int current = 0;
    QStringList applied;
    // With this as the context object, sender() gives the dialog inside the lambda. A failed
    // QVERIFY in here leaves only the lambda, but still marks the test as failed.
    connect(&dialog, &InputTextDialog::nextPressed, this, [&](QString text) {
        auto *d = qobject_cast<InputTextDialog *>(sender());
        QVERIFY(d == &dialog);
        applied << text;
        names[current] = text;
        // Moves on and wraps after the last entry. The two steps of this test take current from 0
        // to 1 to 2, so "Amp C" is offered but never applied.
        current = (current + 1) % names.size();
        d->setText(names[current]);
        d->selectAllText();
    });

    dialog.setText(names[0]);
    QVERIFY(showActive(&dialog));
    dialog.selectAllText();

    // A shortcut "clicks" the button after its press animation: wait for it.
    QSignalSpy nextSpy(&dialog, &InputTextDialog::nextPressed);
    // The selected "Amp A" is replaced by the typing. The spy was connected after the handler, so
    // by the time it has seen the signal the next name is already in the field.
    QTest::keyClicks(edit, QStringLiteral("Left hang"));
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(nextSpy.wait());
    QCOMPARE(applied, QStringList{QStringLiteral("Left hang")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(edit->text(), QStringLiteral("Amp B"));
    QCOMPARE(edit->selectedText(), QStringLiteral("Amp B"));
    // The Tab key must act as the button's shortcut and not move the focus, or the next name could
    // not be typed at once.
    QVERIFY(edit->hasFocus());

    QTest::keyClicks(edit, QStringLiteral("Right hang"));
    // Unlike the shortcut, a simulated mouse click emits before it returns, so there is nothing to
    // wait for.
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied.last(), QStringLiteral("Right hang"));
    QCOMPARE(edit->selectedText(), QStringLiteral("Amp C"));
    QVERIFY(edit->hasFocus());
    // Handing a text over is not accepting the dialog: getText() stays empty through both steps
    // and after the cancel.
    QVERIFY(dialog.getText().isEmpty());

    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.getText().isEmpty());
    // The first two names keep their new texts although the dialog was cancelled, and the third
    // was never handed over.
    QCOMPARE(names, (QStringList{QStringLiteral("Left hang"), QStringLiteral("Right hang"),
                                 QStringLiteral("Amp C")}));
}

// ---- level adjuster --------------------------------------------------------

void TestDialogs::levelAdjusterForm_data()
{
    // The word is passed to the constructor and must come back at the end of the label, as in
    // "adjust gain".
    QTest::addColumn<QString>("what");
    QTest::newRow("gain") << QStringLiteral("gain");
    QTest::newRow("delay") << QStringLiteral("delay");
}

void TestDialogs::levelAdjusterForm()
{
    QFETCH(QString, what);
    levelAdjuster adjuster(nullptr, what);
    QCOMPARE(adjuster.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("adjust ") + what);
    QCOMPARE(adjuster.windowTitle(), QStringLiteral("Varnolith"));
    QVERIFY(adjuster.isModal());
    QCOMPARE(adjuster.minimumSize(), QSize(180, 80));
    QCOMPARE(adjuster.maximumSize(), QSize(180, 80));
    for (const char *name : {"levelUpButton", "levelDownButton"}) {
        auto *button = adjuster.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        // Auto-repeat is what makes a held arrow go on stepping; heldArrowRepeatsUntilReleased()
        // checks the effect.
        QVERIFY(button->autoRepeat());
        QVERIFY(button->text().isEmpty());
    }
}

// Each click must give exactly one signal of its own direction. mouseClick() presses and releases
// without a pause, so no repeat is expected to come in between.
void TestDialogs::levelAdjusterClicks()
{
    levelAdjuster adjuster(nullptr, QStringLiteral("gain"));
    QSignalSpy up(&adjuster, &levelAdjuster::levelUp);
    QSignalSpy down(&adjuster, &levelAdjuster::levelDown);
    adjuster.show();
    QVERIFY(QTest::qWaitForWindowExposed(&adjuster));

    QTest::mouseClick(adjuster.findChild<QPushButton *>(QStringLiteral("levelUpButton")), Qt::LeftButton);
    QCOMPARE(up.count(), 1);
    QCOMPARE(down.count(), 0);
    auto *downButton = adjuster.findChild<QPushButton *>(QStringLiteral("levelDownButton"));
    QTest::mouseClick(downButton, Qt::LeftButton);
    QTest::mouseClick(downButton, Qt::LeftButton);
    QCOMPARE(up.count(), 1);
    QCOMPARE(down.count(), 2);
}

void TestDialogs::heldArrowRepeatsUntilReleased()
{
    constexpr int kDelay = 20;
    constexpr int kInterval = 10;
    // Static, so it is set before the adjuster is made. The short times keep the test quick, and
    // cleanup() puts the defaults back.
    levelAdjuster::setAutoRepeatTiming(kDelay, kInterval);
    levelAdjuster adjuster(nullptr, QStringLiteral("delay"));
    QSignalSpy up(&adjuster, &levelAdjuster::levelUp);
    QSignalSpy down(&adjuster, &levelAdjuster::levelDown);
    adjuster.show();
    QVERIFY(QTest::qWaitForWindowExposed(&adjuster));

    auto *upButton = adjuster.findChild<QPushButton *>(QStringLiteral("levelUpButton"));
    QTest::mousePress(upButton, Qt::LeftButton);
    // One press alone could not give four steps, so reaching them proves the repeat. There is no
    // upper bound, as timers run unevenly under load; 5000 ms is only the limit for giving up.
    QTRY_VERIFY_WITH_TIMEOUT(up.count() >= 4, 5000);
    QTest::mouseRelease(upButton, Qt::LeftButton);
    // Counted after the release, because the release itself may still emit a step.
    const int afterRelease = up.count();
    // Watches for 20 * 10 = 200 ms, twenty repeat intervals, in which a repeat still running would
    // show. wait() returns false when no signal came.
    QVERIFY(!up.wait(20 * kInterval));
    QCOMPARE(up.count(), afterRelease);
    QCOMPARE(down.count(), 0);
}

// ---- help browser ----------------------------------------------------------

void TestDialogs::helpSearchOrder_data()
{
    // A title of "-" means no start page in that folder, "" a page without title.
    QTest::addColumn<QString>("programPage");
    QTest::addColumn<QString>("dataPage");
    QTest::addColumn<QString>("title");

    QTest::newRow("no start page") << "-" << "-" << "page not found";
    QTest::newRow("program folder only") << "Program help" << "-" << "Program help";
    QTest::newRow("data folder only") << "-" << "Data help" << "Data help";
    // Both folders have a start page, so this row alone shows which of two titled pages wins.
    QTest::newRow("program folder first") << "Program help" << "Data help" << "Program help";
    // The untitled page in the program folder is still the one loaded; the search does not go on
    // to the data folder. Its window title equals that of a missing page, so helpSearchOrder()
    // compares the body too.
    QTest::newRow("untitled page") << "" << "Data help" << "page not found";
}

void TestDialogs::helpSearchOrder()
{
    QFETCH(QString, programPage);
    QFETCH(QString, dataPage);
    QFETCH(QString, title);

    if (programPage != QLatin1String("-"))
        QVERIFY(writePage(programHelpDir(), QStringLiteral("help_index.html"), programPage, QStringLiteral("from program")));
    if (dataPage != QLatin1String("-"))
        QVERIFY(writePage(dataHelpDir(), QStringLiteral("help_index.html"), dataPage, QStringLiteral("from data")));

    helpBrowser help(nullptr);
    auto *browser = help.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(browser);
    // The order of the list decides which folder wins when both have the page.
    QCOMPARE(browser->searchPaths(), (QStringList{programHelpDir(), dataHelpDir()}));
    QCOMPARE(help.windowTitle(), title);
    // The start page is loaded on construction, and doing so must not open the window.
    QVERIFY(!help.isVisible());

    // Follows the same order as the search and stays empty when neither folder has a page. The
    // body texts name their folder, so a page from the wrong one is noticed.
    QString expectedBody;
    if (programPage != QLatin1String("-"))
        expectedBody = QStringLiteral("from program");
    else if (dataPage != QLatin1String("-"))
        expectedBody = QStringLiteral("from data");
    QCOMPARE(browser->toPlainText().trimmed(), expectedBody);
}

void TestDialogs::helpNavigation()
{
    // The pages are spread over both folders, so going from mute.html to groups.html also tests
    // that a relative name is found in the second search path.
    QVERIFY(writePage(programHelpDir(), QStringLiteral("help_index.html"), QStringLiteral("Index")));
    QVERIFY(writePage(programHelpDir(), QStringLiteral("mute.html"), QStringLiteral("Muting")));
    QVERIFY(writePage(dataHelpDir(), QStringLiteral("groups.html"), QStringLiteral("Groups")));

    helpBrowser help(nullptr);
    auto *browser = help.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    auto *index = help.findChild<QPushButton *>(QStringLiteral("indexButton"));
    auto *back = help.findChild<QPushButton *>(QStringLiteral("backButton"));
    QVERIFY(browser && index && back);
    help.show();
    QCOMPARE(help.windowTitle(), QStringLiteral("Index"));

    browser->setSource(QUrl(QStringLiteral("mute.html")));
    QCOMPARE(help.windowTitle(), QStringLiteral("Muting"));
    browser->setSource(QUrl(QStringLiteral("groups.html")));
    QCOMPARE(help.windowTitle(), QStringLiteral("Groups"));

    // The history is now index, mute, groups, so one step back gives "Muting".
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(help.windowTitle(), QStringLiteral("Muting"));
    QTest::mouseClick(index, Qt::LeftButton);
    QCOMPARE(help.windowTitle(), QStringLiteral("Index"));

    // A page that cannot be found still takes a place in the history: one step back from it leads
    // to the index page and not to the one before.
    browser->setSource(QUrl(QStringLiteral("missing.html")));
    QCOMPARE(help.windowTitle(), QStringLiteral("page not found"));
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(help.windowTitle(), QStringLiteral("Index"));
}

void TestDialogs::helpCloseKeepsPage()
{
    // The pages lie in the data folder only, so this test also runs through the fallback from the
    // empty program folder.
    QVERIFY(writePage(dataHelpDir(), QStringLiteral("help_index.html"), QStringLiteral("Index")));
    QVERIFY(writePage(dataHelpDir(), QStringLiteral("eq.html"), QStringLiteral("Equaliser")));

    helpBrowser help(nullptr);
    auto *browser = help.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(!help.isModal());
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    browser->setSource(QUrl(QStringLiteral("eq.html")));

    // Closing must only hide the browser: the same object is shown again below and must hold its
    // title, its page and its history.
    QTest::mouseClick(help.findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QVERIFY(!help.isVisible());
    help.show();
    QCOMPARE(help.windowTitle(), QStringLiteral("Equaliser"));
    QCOMPARE(browser->source(), QUrl(QStringLiteral("eq.html")));
    QVERIFY(browser->isBackwardAvailable());
}

// ---- log window ------------------------------------------------------------

void TestDialogs::logLineFormat()
{
    // Month, day, hour, minute and second include single digits, so the expected text also checks
    // the leading zeros.
    const QDateTime at(QDate(2021, 3, 3), QTime(14, 5, 9));
    QCOMPARE(debugTextBrowser::logLine(at, QStringLiteral("link up")),
             QStringLiteral("03/03/2021 14:05:09 link up"));
    // An empty message leaves the stamp and its separating space, which the pattern in
    // logWindowAppendsPlainParagraphs() expects before any text.
    QCOMPARE(debugTextBrowser::logLine(at, QString()), QStringLiteral("03/03/2021 14:05:09 "));
}

void TestDialogs::logWindowAppendsPlainParagraphs()
{
    debugTextBrowser log(nullptr);
    QCOMPARE(log.objectName(), QStringLiteral("debugTextBrowser"));
    QCOMPARE(log.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(log.size(), QSize(400, 300));
    QVERIFY(log.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout")));
    auto *browser = log.findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(browser);

    // The stamp has no milliseconds, so a line logged at 10.9 s reads back as 10.0 s, earlier than
    // a time taken at 10.8 s. The second of margin covers this.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    log.addLogLine(QStringLiteral("first"));
    // Taken as HTML, this line would read "amp & co"; the tags and the ampersand must come through
    // as written.
    log.addLogLine(QStringLiteral("<b>amp</b> & co"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);

    QTextDocument *doc = browser->document();
    // Two lines give exactly two paragraphs, so no empty one may stand before, between or after
    // them.
    QCOMPARE(doc->blockCount(), 2);
    const QRegularExpression stamp(QStringLiteral("^(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d) (.*)$"));
    const QStringList texts{QStringLiteral("first"), QStringLiteral("<b>amp</b> & co")};
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch m = stamp.match(doc->findBlockByNumber(i).text());
        QVERIFY2(m.hasMatch(), qPrintable(doc->findBlockByNumber(i).text()));
        QCOMPARE(m.captured(2), texts[i]);
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yyyy hh:mm:ss"));
        QVERIFY(at >= before && at <= after);
    }
}

// ---- filtered spin box -----------------------------------------------------

void TestDialogs::spinBoxEntry_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("value");

    // The suffix is stripped before the number is read, and 250 is then held to the maximum of
    // 100.
    QTest::newRow("suffix, above range") << " ms" << 0 << 100 << 5 << "250 ms" << "return" << 100;
    QTest::newRow("suffix, in range") << " ms" << 0 << 1000 << 5 << "70 ms" << "return" << 70;
    QTest::newRow("suffix typed away") << " ms" << 0 << 100 << 5 << "33" << "return" << 33;
    QTest::newRow("no suffix") << "" << 0 << 100 << 5 << "42" << "return" << 42;
    QTest::newRow("enter key") << "" << 0 << 100 << 5 << "42" << "enter" << 42;
    QTest::newRow("leaving the field") << "" << 0 << 100 << 5 << "42" << "focusout" << 42;
    QTest::newRow("leaving, suffix") << " ms" << 0 << 100 << 5 << "64 ms" << "focusout" << 64;
    QTest::newRow("below range") << "" << -10 << 10 << 0 << "-50" << "return" << -10;
    QTest::newRow("negative") << " dB" << -60 << 6 << 0 << "-12 dB" << "return" << -12;
    // An entry that is no number counts as 0 and does not bring back the starting value of 5.
    QTest::newRow("not a number") << "" << 0 << 100 << 5 << "abc" << "return" << 0;
    // The 0 read from "abc" lies below the range and becomes the minimum of 10, not the earlier
    // 50.
    QTest::newRow("not a number, clamped") << "" << 10 << 100 << 50 << "abc" << "return" << 10;
    // With the suffix taken off nothing is left, which counts as 0 like any other entry without a
    // number.
    QTest::newRow("empty") << " ms" << 0 << 100 << 5 << " ms" << "return" << 0;
}

void TestDialogs::spinBoxEntry()
{
    QFETCH(QString, suffix);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, start);
    QFETCH(QString, entry);
    QFETCH(QString, ending);
    QFETCH(int, value);

    QWidget window;
    QFilteredSpinBox spin(&window);
    // A second field to take the focus, which the "focusout" rows need.
    QLineEdit other(&window);
    spin.setSuffix(suffix);
    spin.setRange(minimum, maximum);
    spin.setValue(start);
    QVERIFY(showActive(&window));
    spin.setFocus();
    // The focus may arrive only after some turns of the event loop, so this tries again instead of
    // checking once.
    QTRY_VERIFY(spin.hasFocus());

    // Finds the spin box's inner field; the other line edit is a child of the window and cannot be
    // found from here.
    auto *edit = spin.findChild<QLineEdit *>();
    QVERIFY(edit);
    edit->setText(entry);
    // New text alone must not change the value; only one of the endings below applies it.
    QCOMPARE(spin.value(), start);

    QSignalSpy finished(&spin, &QAbstractSpinBox::editingFinished);
    if (ending == QLatin1String("return"))
        QTest::keyClick(&spin, Qt::Key_Return);
    else if (ending == QLatin1String("enter"))
        QTest::keyClick(&spin, Qt::Key_Enter, Qt::KeypadModifier);
    else
        other.setFocus();

    QCOMPARE(spin.value(), value);
    // At least one and not exactly one: Return finishes the editing, and the loss of focus that
    // follows may report it again.
    QVERIFY(finished.count() >= 1);
    QVERIFY(!spin.hasFocus());
    // The field is written anew from the value, so "33" typed without a suffix reads "33 ms" and
    // "abc" gives way to a number.
    QCOMPARE(edit->text(), QString::number(value) + suffix);
}

void TestDialogs::spinBoxTypingKeepsValue()
{
    QWidget window;
    QFilteredSpinBox spin(&window);
    spin.setRange(0, 500);
    spin.setValue(5);
    QVERIFY(showActive(&window));
    spin.setFocus();
    QTRY_VERIFY(spin.hasFocus());
    QSignalSpy changed(&spin, QOverload<int>::of(&QSpinBox::valueChanged));

    // The digits replace the selected 5 instead of joining it.
    spin.selectAll();
    // A plain QSpinBox would report 3, 32 and 321 while typing. Here the value stays 5 until
    // Return, which then gives a single change.
    QTest::keyClicks(&spin, QStringLiteral("321"));
    QCOMPARE(spin.value(), 5);
    QCOMPARE(changed.count(), 0);

    QTest::keyClick(&spin, Qt::Key_Return);
    QCOMPARE(spin.value(), 321);
    QCOMPARE(changed.count(), 1);
}

void TestDialogs::spinBoxWheel_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<int>("value");
    // Both rows start from 10 and get the same wheel turn; only the unblocked box may take the
    // step to 11.
    QTest::newRow("blocked") << true << 10;
    QTest::newRow("free") << false << 11;
}

void TestDialogs::spinBoxWheel()
{
    QFETCH(bool, blocked);
    QFETCH(int, value);

    QFilteredSpinBox spin(nullptr);
    spin.setRange(0, 100);
    spin.setValue(10);
    spin.setWheelBlocked(blocked);
    spin.show();
    QVERIFY(QTest::qWaitForWindowExposed(&spin));

    const QPoint at(spin.width() / 2, spin.height() / 2);
    // An angle of 120 is one notch of a usual mouse wheel and so one step up. The event is sent
    // directly, so the value can be compared right after it.
    QWheelEvent wheel(QPointF(at), QPointF(spin.mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&spin, &wheel);
    QCOMPARE(spin.value(), value);
}

// Makes the main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
