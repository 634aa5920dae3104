// Groups as a recall leaves them: a group element without some of its fields
// keeps what a new group has (or the field's default), and a project just
// opened, with groups, sub-groups and channel tiles, is not marked changed
// once everything the recall set off has run.

#include "support_projectrig.h"

#include "files/grouptreedocument.h"
#include "files/systemfile.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "groups/tilesendqueue.h"
#include "link/channelkey.h"
#include "sim/simamp.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QMdiSubWindow>

#include <memory>

using namespace projectrig;

namespace {

constexpr int kAmp = 21;
constexpr int kWaitMs = 15000;

void writeProject(const QString &path, const QByteArray &treeDocument)
{
    systemfile::Project project;
    project.devices << fourChannelRecord(QStringLiteral("127.0.0.%1").arg(kAmp));
    project.treeDocument = treeDocument;
    writeFile(path, systemfile::toBytes(project));
}

// A group whose every field differs from a new group's and from the
// defaults. Band 3 follows its parent; the others are the group's own.
grouptree::Item fullGroup()
{
    grouptree::Item g;
    g.groupName = QStringLiteral("Front");
    g.gain = -12.5f;
    g.mute = false;
    for (int band = 0; band < grouptree::kBands; ++band) {
        g.bands[band].freq = 1000.0f + band;
        g.bands[band].q = 0.5f;
        g.bands[band].gain = -3.0f;
        g.bands[band].mute = true;
        g.bands[band].type = 3;
        g.bands[band].slave = band == 3;
    }
    g.eqEnable = false;
    g.delayAbsRel = true;
    g.delayValue = 96.0f;
    g.delayPower = true;
    g.polarity = true;
    g.faderVisible = false;
    g.x = 30;
    g.y = 40;
    return g;
}

// The document with the n-th (0-based) element of this name taken out, or
// with its text replaced when text is given.
QByteArray editElement(QByteArray doc, const QString &name, int n, const QString *text = nullptr)
{
    const QRegularExpression element(QStringLiteral("<%1>[^<]*</%1>").arg(name));
    QString s = QString::fromUtf8(doc);
    auto it = element.globalMatch(s);
    for (int i = 0; it.hasNext(); ++i) {
        const QRegularExpressionMatch m = it.next();
        if (i == n) {
            s.replace(m.capturedStart(), m.capturedLength(),
                      text ? QStringLiteral("<%1>%2</%1>").arg(name, *text) : QString());
            return s.toUtf8();
        }
    }
    return QByteArray();
}

// Where the desktop shows widget, in a window or parked; (-1, -1) when nowhere.
QPoint windowPlace(MainWindow &w, const QWidget *widget)
{
    if (w.ui->groupControlMdiArea->parkedWidgets().contains(const_cast<QWidget *>(widget)))
        return mdiMouseEvents::placeOf(widget);
    for (QMdiSubWindow *sub : w.ui->groupControlMdiArea->subWindowList()) {
        if (sub->widget() == widget)
            return sub->pos();
    }
    return QPoint(-1, -1);
}

QString describe(MainWindow &w, groupController *g)
{
    QString line;
    QDebug d(&line);
    d << g->getGroupName() << g->getGain() << g->getMute() << g->getEqEnable() << g->getDelayAbsRel()
      << g->getDelayValue() << g->getDelayPower() << g->getPolarity() << g->isFaderVisible();
    for (int band = 0; band < grouptree::kBands; ++band)
        d << band << g->getEqBandType(band) << g->getEqBandFreq(band) << g->getEqBandQ(band) << g->getEqBandGain(band)
          << g->getEqBandMute(band) << g->getEqBandParentSlaveChBox(band);
    d << windowPlace(w, g);
    return line;
}

// Recalls a one-group document into a fresh window and describes the group.
QString recallGroup(const QString &path, const QByteArray &doc)
{
    writeProject(path, doc);
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    w->show();
    if (recalled(*w, path) != 1 || w->groupTree->topLevelItemCount() != 1)
        return QStringLiteral("not recalled");
    auto *item = static_cast<dndTreeWidgetItem *>(w->groupTree->topLevelItem(0));
    return describe(*w, item->getGroupController());
}

// Timers and sends the recall's groups and tiles left waiting (debounced
// sends and settings notices).
int runningTimers(MainWindow &w)
{
    int n = 0;
    const auto count = [&n](QObject *o) {
        for (QTimer *t : o->findChildren<QTimer *>()) {
            if (t->isActive() && t->isSingleShot())
                ++n;
        }
    };
    const TileSendQueue *sends = TileSendQueue::find();
    QList<QWidget *> widgets = w.ui->groupControlMdiArea->parkedWidgets();
    for (QMdiSubWindow *sub : w.ui->groupControlMdiArea->subWindowList())
        widgets << sub->widget();
    for (QWidget *widget : qAsConst(widgets)) {
        if (widget)
            count(widget);
        // The tiles' debounced sends wait in the one shared queue.
        if (const auto *tile = qobject_cast<const groupChannel *>(widget)) {
            for (TileSendQueue::Kind kind : {TileSendQueue::Gain, TileSendQueue::Delay})
                n += sends && sends->isPending(tile, kind) ? 1 : 0;
        }
    }
    return n;
}

// Front with a channel and the sub-group Left with two channels.
QByteArray showDocument()
{
    const auto channel = [](int ch) {
        grouptree::Item c;
        c.isGroup = false;
        c.channelName = QStringLiteral("ch %1").arg(ch);
        c.matchIndex = QString::number(channelKeyInt(ch, kAmp));
        return c;
    };
    grouptree::Item left = fullGroup();
    left.groupName = QStringLiteral("Left");
    left.children << channel(1) << channel(2);
    grouptree::Item front = fullGroup();
    front.children << channel(0) << left;
    return grouptree::write({front});
}

} // namespace

class TestRecalledGroups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        windowrig::initEnvironment();
        windowrig::useShortClientDelays();
    }

    void missingFieldsKeepNewGroupValues_data();
    void missingFieldsKeepNewGroupValues();
    void openedProjectIsNotChanged_data();
    void openedProjectIsNotChanged();
};

void TestRecalledGroups::missingFieldsKeepNewGroupValues_data()
{
    // The text that stands for what the group keeps: a new group's value
    // where no default is named, else the default.
    groupController fresh;
    const auto real = [](double v) { return QString::number(v, 'g', 6); };
    const auto flag = [](bool b) { return QString::number(int(b)); };
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("kept");
    QTest::newRow("groupName") << "groupName" << 0 << QString();
    QTest::newRow("gain") << "gain" << 0 << real(fresh.getGain());
    QTest::newRow("mute") << "mute" << 0 << flag(fresh.getMute());
    QTest::newRow("eqFreq band 2") << "eqFreq" << 2 << real(fresh.getEqBandFreq(2));
    QTest::newRow("eqQ band 2") << "eqQ" << 2 << real(fresh.getEqBandQ(2));
    QTest::newRow("eqGain band 2") << "eqGain" << 2 << real(fresh.getEqBandGain(2));
    QTest::newRow("eqMute band 2") << "eqMute" << 2 << flag(fresh.getEqBandMute(2));
    QTest::newRow("eqType band 2") << "eqType" << 2 << QString::number(fresh.getEqBandType(2));
    QTest::newRow("slaveEqBand band 3") << "slaveEqBand" << 3 << QStringLiteral("0");
    QTest::newRow("eqEnable") << "eqEnable" << 0 << QStringLiteral("1");
    QTest::newRow("delayAbsRel") << "delayAbsRel" << 0 << QStringLiteral("0");
    QTest::newRow("delayValue") << "delayValue" << 0 << real(fresh.getDelayValue());
    QTest::newRow("delayPower") << "delayPower" << 0 << flag(fresh.getDelayPower());
    QTest::newRow("polarity") << "polarity" << 0 << QStringLiteral("0");
    QTest::newRow("windowXpos") << "windowXpos" << 0 << QStringLiteral("0");
    QTest::newRow("windowYpos") << "windowYpos" << 0 << QStringLiteral("0");
    QTest::newRow("faderVisible") << "faderVisible" << 0 << QStringLiteral("1");
}

// A group element without one field recalls as the same element holding
// the kept value would; every other field is read as written.
void TestRecalledGroups::missingFieldsKeepNewGroupValues()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("g.stm"));
    const QByteArray full = grouptree::write({fullGroup()});
    const QByteArray without = editElement(full, name, n);
    const QByteArray keeping = editElement(full, name, n, &kept);
    QVERIFY(!without.isEmpty() && !keeping.isEmpty());

    const QString written = recallGroup(path, full);
    const QString expected = recallGroup(path, keeping);
    QVERIFY2(expected != written, "the row must change what is recalled");
    QCOMPARE(recallGroup(path, without), expected);
}

void TestRecalledGroups::openedProjectIsNotChanged_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Open") << QStringLiteral("open");
    QTest::newRow("start-up") << QStringLiteral("startup");
    QTest::newRow("amplifier on line") << QStringLiteral("online");
}

void TestRecalledGroups::openedProjectIsNotChanged()
{
    QFETCH(QString, how);
    const bool online = how == QLatin1String("online");
    std::unique_ptr<SimAmp> amp;
    const int sendMs = groupChannel::gainSendMs;
    if (online) {
        REQUIRE_PRIVATE_NETNS();
        SimAmp::Config config;
        config.address = QStringLiteral("127.0.0.%1").arg(kAmp);
        config.name = QStringLiteral("amp %1").arg(kAmp);
        amp = std::make_unique<SimAmp>(config);
        QVERIFY(amp->start());
    }
    // Long enough for the recall to end (and the amplifier to get in sync)
    // before a tile's send would go out.
    groupChannel::gainSendMs = 1500;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    writeProject(path, showDocument());

    PromptRecorder prompts;
    FileDialogs dialogs(path);
    WindowPtr w = online ? makeOnlineWindow() : makeOfflineWindow();
    w->show();
    w->setWindowTitle(QString());
    if (how == QLatin1String("startup"))
        w->openStartupFile({QStringLiteral("varnolith"), path});
    else if (how == QLatin1String("open"))
        w->on_actionRecall_triggered();
    else
        QCOMPARE(recalled(*w, path), 1);
    QTRY_VERIFY(!w->projectLoading);
    groupChannel::gainSendMs = sendMs;
    QCOMPARE(w->windowTitle(), title(path));
    QCOMPARE(w->ui->groupControlMdiArea->subWindowList().size() + w->ui->groupControlMdiArea->parkedCount(),
             5); // two groups, three tiles
    client *c = w->projectDevices.value(kAmp);
    QVERIFY(c);
    QSignalSpy sent(c, &client::localGainChanged);

    if (online) {
        QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && c->getSyncMode() == 0, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[1].gain, c->getGain(1), kWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(runningTimers(*w), 0, kWaitMs);
    if (!online)
        QCOMPARE(sent.count(), 0); // a recalled tile sends nothing of its own
    QVERIFY(!w->projectChanged);
    QCOMPARE(w->windowTitle(), title(path));

    // A change of the program's values still marks it once the amplifier
    // is in sync.
    if (online) {
        c->setGainValue(0, -3.0f);
        QTRY_VERIFY_WITH_TIMEOUT(w->projectChanged, kWaitMs);
    }
}

QTEST_MAIN(TestRecalledGroups)
#include "tst_recalledgroups.moc"
