// Every way the program opens a file the operator names (or one its data
// folder names) refuses a named pipe at once, says so where the operator
// chose it, and changes nothing. Opening a pipe would hold the window until
// a writer came.

#include "support_projectrig.h"

#include "channel/fircontroller.h"
#include "files/presetlibrary.h"
#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "link/channelkey.h"
#include "service/support_giglog.h"
#include "sim/simpresetlibrary.h"
#include "support/fifowatch.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

using namespace projectrig;

namespace {

enum class OpenPath {
    GigLog,
    SystemFileOpen,
    RecentFile,
    StartupFile,
    StripFir,
    GroupFir,
    FirmwarePack,
    PresetChainMember,
};

// What a window shows of its project; the same before and after a refusal.
QString projectState(MainWindow &w)
{
    return QStringList{w.projectFileName, w.windowTitle(), recentFiles().join(QLatin1Char('|')), w.lastDirectory,
                       QString::number(w.projectDevices.size()), QString::number(w.projectChanged)}
        .join(QLatin1Char('\n'));
}

} // namespace

Q_DECLARE_METATYPE(OpenPath)

class TestOpenPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { windowrig::initEnvironment(); }
    void init() { QSettings().clear(); }
    void namedPipeIsRefused_data();
    void namedPipeIsRefused();
};

void TestOpenPaths::namedPipeIsRefused_data()
{
    QTest::addColumn<OpenPath>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("said"); ///< a message names the pipe

    QTest::newRow("gig log viewer") << OpenPath::GigLog << "gig_pipe.log" << true;
    QTest::newRow("system file Open") << OpenPath::SystemFileOpen << "pipe.stm" << true;
    QTest::newRow("recent file") << OpenPath::RecentFile << "pipe.stm" << true;
    QTest::newRow("system file named at start") << OpenPath::StartupFile << "pipe.stm" << true;
    QTest::newRow("FIR file of a channel strip") << OpenPath::StripFir << "pipe.txt" << true;
    QTest::newRow("FIR file of a group") << OpenPath::GroupFir << "pipe.txt" << true;
    QTest::newRow("firmware update archive") << OpenPath::FirmwarePack << "torvanel_update_99_complete.zip" << true;
    // The library lists only regular files; a chain's next member is named
    // inside a preset, and one that cannot be read ends the chain quietly.
    QTest::newRow("member of a preset chain") << OpenPath::PresetChainMember << "pipe" << false;
}

void TestOpenPaths::namedPipeIsRefused()
{
    QFETCH(OpenPath, path);
    QFETCH(QString, fileName);
    QFETCH(bool, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString pipe = dir.filePath(fileName);
    std::unique_ptr<FifoWatch> watch;
    auto makePipe = [&] {
        watch = std::make_unique<FifoWatch>(pipe);
        return watch->isMade();
    };
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QString before;
    QString after;

    switch (path) {
    case OpenPath::GigLog: {
        QVERIFY(makePipe());
        logFileInspector v(nullptr);
        const QString log = writeGigLog(dir.filePath(QStringLiteral("gig_before.log")), kHandMadeLog);
        GigLogProbe::open(v, log);
        auto state = [&v] {
            return QStringList{GigLogProbe::widget<QLabel>(v, "currentGigFileLabel")->toolTip(),
                               QString::number(GigLogProbe::widget<QComboBox>(v, "logStartPointComboBox")->count()),
                               QString::number(GigLogProbe::points(v, 16).size())}
                .join(QLatin1Char('\n'));
        };
        before = state();
        GigLogProbe::open(v, pipe);
        after = state();
        break;
    }
    case OpenPath::SystemFileOpen:
    case OpenPath::RecentFile:
    case OpenPath::StartupFile:
    case OpenPath::FirmwarePack: {
        REQUIRE_PRIVATE_NETNS();
        QVERIFY(makePipe());
        WindowPtr w = makeOfflineWindow();
        w->projectFileName = QStringLiteral("/shows/before.stm");
        w->currentProjectSaved();
        before = projectState(*w);
        if (path == OpenPath::SystemFileOpen) {
            dialog.path = pipe;
            w->on_actionRecall_triggered();
        } else if (path == OpenPath::RecentFile) {
            w->recentFileActions[0]->setData(pipe);
            w->recentFileActions[0]->trigger();
        } else if (path == OpenPath::StartupFile) {
            w->openStartupFile({QStringLiteral("varnolith"), pipe});
        } else {
            dialog.path = pipe;
            w->on_serviceOpenFilesButton_clicked();
        }
        QVERIFY(!w->projectLoading);
        after = projectState(*w);
        break;
    }
    case OpenPath::StripFir: {
        QVERIFY(makePipe());
        QFrame frame;
        firController page(&frame);
        frame.setLayout(page.getLayout());
        before = page.getCoeffs().isEmpty() ? QStringLiteral("no taps") : QStringLiteral("taps");
        dialog.path = pipe;
        for (QPushButton *b : frame.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("load FIR filter"))
                b->click();
        }
        QCOMPARE(dialog.requests.size(), 1);
        after = page.getCoeffs().isEmpty() ? QStringLiteral("no taps") : QStringLiteral("taps");
        break;
    }
    case OpenPath::GroupFir: {
        QVERIFY(makePipe());
        client amp(nullptr);
        amp.setNumChannelOutputs(4);
        amp.setUnitType(QStringLiteral("KRV Torvanel 3"));
        amp.setMatchIndex(12);
        groupController g;
        g.chAdded(channelKeyInt(0, 12), &amp);
        auto *table = g.getEditor()->findChild<QTableWidget *>(QStringLiteral("chTableWidget"));
        QVERIFY(table);
        table->selectAll();
        QSignalSpy loaded(&g, &groupController::firCoeffsLoaded);
        dialog.path = pipe;
        QMetaObject::invokeMethod(g.getEditor(), "on_firCoeffsLoadButton_pressed");
        QCOMPARE(dialog.requests.size(), 1);
        before = QStringLiteral("0");
        after = QString::number(loaded.count());
        break;
    }
    case OpenPath::PresetChainMember: {
        REQUIRE_PRIVATE_NETNS();
        WindowPtr w = makeOfflineWindow();
        const QString library = presetlibrary::libraryFolder(w->dataDir);
        QVERIFY(QDir().mkpath(library));
        QFile first(library + QStringLiteral("CHAIN.pst"));
        const QByteArray bytes = simpresets::presetFileBytes(simpresets::makePreset(QStringLiteral("CHAIN"), fileName));
        QVERIFY(first.open(QIODevice::WriteOnly) && first.write(bytes) == bytes.size());
        first.close();
        pipe = library + fileName;
        QVERIFY(makePipe());
        // The first member is read, the pipe ends the chain as an empty member.
        QCOMPARE(w->loadPresetChain(QStringLiteral("CHAIN")), 2);
        QCOMPARE(w->presetChain[1].name, Preset().name);
        QFile::remove(pipe);
        break;
    }
    }

    QVERIFY2(!watch->openedForReading(), "the pipe was opened");
    const QString text = fileName + QStringLiteral(" is not a regular file and cannot be opened.");
    QCOMPARE(prompts.texts(), said ? QStringList{text} : QStringList());
    if (said)
        QCOMPARE(prompts.requests().first().title.contains(QLatin1String("Unable to open")), true);
    QCOMPARE(after, before);
}

QTEST_MAIN(TestOpenPaths)
#include "tst_openpaths.moc"
