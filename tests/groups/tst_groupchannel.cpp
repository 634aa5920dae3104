// The channel tile on its own, over off-line clients: sizes per output role,
// display formulas, meters per page, labels, gain limits and debouncing,
// delay, mute and polarity in show mode, solo, logo blinking, and what a
// deleted tile still sends or gives back.

#include "../link/support_clientprobe.h"
#include "support_tiles.h"

#include "channel/eqdisplay.h"
#include "channel/firdisplay.h"
#include "channel/meter.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "groups/qunitspinbox.h"
#include "groups/tilesendqueue.h"
#include "link/channelkey.h"
#include "link/frame.h"
#include "link/styledface.h"
#include "support/promptrecorder.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>

#include <cmath>
#include <memory>
#include <utility>

namespace {

enum OutputMode { Singles = 0, TwoWayTwoWay = 1, BridgeBridge = 6, FourWay = 9 };

// A part of any page: the tile makes its pages when first shown.
template <typename T>
T *part(const groupChannel &tile, const QString &name)
{
    const_cast<groupChannel &>(tile).buildPages();
    return tile.findChild<T *>(name);
}

QPushButton *button(const groupChannel &t, const QString &name)
{
    return part<QPushButton>(t, name);
}

template <typename... Args>
QByteArray frame(qint32 code, const Args &...args)
{
    wire::FrameBuilder builder(code);
    (builder << ... << args);
    return builder.frame();
}

// Meter message: input, output, limiter, clip and current values of four channels.
QByteArray meterFrame(const float (&values)[5][4])
{
    wire::FrameBuilder builder(200);
    builder << qint32(4);
    for (const auto &row : values) {
        for (float v : row)
            builder << v;
    }
    return builder.frame();
}

// While a client is on-line and awake its tiles refresh their meters.
struct Awake
{
    explicit Awake(client &c)
        : c(c)
    {
        ClientProbe::online(c) = true;
        ClientProbe::remoteStandby(c) = false;
    }
    ~Awake() { ClientProbe::online(c) = false; }
    client &c;
};

} // namespace

class tst_groupChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        groupChannel::gainSendMs = 20;
        groupChannel::delaySendMs = 50;
    }

    void sizeAndWidgetsPerOutputRole_data();
    void sizeAndWidgetsPerOutputRole();
    void pagesMadeLateShowWhatTheTileHolds_data();
    void pagesMadeLateShowWhatTheTileHolds();
    void impedanceText_data();
    void impedanceText();
    void clipState_data();
    void clipState();
    void meterLevel_data();
    void meterLevel();
    void metersFollowThePageOnShow();
    void onTheDesktopOnlyMetersInViewMove();
    void temperaturesOfTheLinkedChannels();
    void labels();
    void gainLimitsReportedOncePerEntry();
    void gainStepsSentOnceAfterTheBurst_data();
    void gainStepsSentOnceAfterTheBurst();
    void groupStepSentAfterTheDebounce();
    void reportedGainIsStoredNotSent();
    void gainBoxMadeLateShowsTheReportedGain();
    void gainSetElsewhereIsShown();
    void ampDataPagesMadeLateShowWhatTheClientHolds_data();
    void ampDataPagesMadeLateShowWhatTheClientHolds();
    void meterBackInViewHoldsNoOldPeak_data();
    void meterBackInViewHoldsNoOldPeak();
    void typedGainAppliesOnEnterOnly();
    void typedGainOutlivesTheAnswerToTheBox();
    void delaySteps();
    void deletedTileSendsWhatIsPending();
    void showModeQuestion_data();
    void showModeQuestion();
    void soloOnATwoWayTile();
    void soloReleasedWheneverItIsTakenAway_data();
    void soloReleasedWheneverItIsTakenAway();
    void soloButtonsOffForEmptyPreset();
    void singleChannelTileHasNoSolo();
    void logoBlinkCountsOnlyWhatTheTileAdded();
    void keyedSlotsIgnoreOtherChannels();
    void eqSettersRedrawTheCurve();
    void selectionStyles();
    void paintsAsQtPaintsItsSheet_data();
    void paintsAsQtPaintsItsSheet();
    void standbyFreezesAndDarkens();
};

void tst_groupChannel::sizeAndWidgetsPerOutputRole_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("meters");
    QTest::addColumn<int>("solos");

    QTest::newRow("single") << int(Singles) << 2 << 94 << 1 << 0;
    QTest::newRow("bridged") << int(BridgeBridge) << 0 << 94 << 1 << 0;
    QTest::newRow("2-way") << int(TwoWayTwoWay) << 2 << 141 << 2 << 2;
    QTest::newRow("4-way") << int(FourWay) << 0 << 188 << 4 << 4;
    QTest::newRow("follower of a 2-way") << int(TwoWayTwoWay) << 1 << 94 << 0 << 0;
}

void tst_groupChannel::sizeAndWidgetsPerOutputRole()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(int, width);
    QFETCH(int, meters);
    QFETCH(int, solos);

    auto c = tiles::offlineClient(5, mode);
    groupChannel tile(c.get(), channel);
    tile.buildPages();
    QCOMPARE(tile.size(), QSize(width, 72));
    QCOMPARE(tile.objectName(), QStringLiteral("groupChannel"));
    QCOMPARE(tile.findChildren<Meter *>(QRegularExpression("^inputMeter")).size(), meters);
    QCOMPARE(tile.findChildren<Meter *>(QRegularExpression("^limiterMeter")).size(), meters);
    QCOMPARE(tile.findChildren<QLabel *>(QRegularExpression("^impedanceLabel")).size(), meters);
    QCOMPARE(tile.findChildren<QPushButton *>(QRegularExpression("^soloButton")).size(), solos);
    QCOMPARE(part<QFrame>(tile, "clipLine")->width(), width - 6);
    for (Meter *m : tile.findChildren<Meter *>(QRegularExpression("^temperatureMeter")))
        QCOMPARE(m->width(), width - 10);
    if (meters)
        QCOMPARE(part<QLabel>(tile, "impedanceLabel0")->text(), QStringLiteral("R: ∞ Ω"));
}

void tst_groupChannel::pagesMadeLateShowWhatTheTileHolds_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"mute", "polarity", "show mode", "standby", "delay above the range",
                               "delay below the range", "delay rounded", "delay step and unit", "labels", "fir",
                               "eq band"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

// A page made only when first shown shows what a page made at once would
// show after the same calls, and the amplifier gets the same values.
void tst_groupChannel::pagesMadeLateShowWhatTheTileHolds()
{
    QFETCH(QString, action);
    std::unique_ptr<client> clients[2] = {tiles::offlineClient(5, TwoWayTwoWay),
                                          tiles::offlineClient(5, TwoWayTwoWay)};
    groupChannel early(clients[0].get(), 0);
    early.buildPages();
    groupChannel late(clients[1].get(), 0);
    QVERIFY(!late.findChild<QPushButton *>(QStringLiteral("muteButton")));

    for (int i = 0; i < 2; ++i) {
        client &c = *clients[i];
        groupChannel &tile = i == 0 ? early : late;
        c.setVarnolithName(QStringLiteral("Stage left"));
        c.setInputSource(0, 1);
        c.setActiveInputs(0, 1, true);
        c.setDelay(0, 300);
        tile.syncAll(false);
        if (action == QLatin1String("mute")) {
            tile.setMute(true);
        } else if (action == QLatin1String("polarity")) {
            tile.setPolarityReversed(true);
        } else if (action == QLatin1String("show mode")) {
            tile.setShowMode(true);
        } else if (action == QLatin1String("standby")) {
            emit c.standbyChanged(true);
        } else if (action == QLatin1String("delay above the range")) {
            tile.setDelayPower(true);
            tile.setAbsDelayValue(40000);
            tile.setDelayValue(0, -10);
        } else if (action == QLatin1String("delay below the range")) {
            tile.setDelayValue(0, 500);
        } else if (action == QLatin1String("delay rounded")) {
            tile.setAbsDelayValue(123.456789);
            tile.syncDelay(123.46, 0);
        } else if (action == QLatin1String("delay step and unit")) {
            tile.delayStepModeChange(3);
            tile.delayUnitsChange(1);
            tile.adjustDelayExt(true); // off: no step
            tile.syncDelayPower(true, 0);
            tile.adjustDelayExt(true);
            tile.adjustDelayExt(false);
            tile.adjustDelayExt(false);
        } else if (action == QLatin1String("labels")) {
            tile.updateTitle();
            tile.updateInputLabel();
        } else if (action == QLatin1String("fir")) {
            tile.setFirCoeffs({0.5f, 0.25f}, QStringLiteral("x.txt"), channelKeyInt(0, 5));
        } else if (action == QLatin1String("eq band")) {
            tile.setEqBandGain(4, -4.5f);
            tile.setEqBandFreq(1, 250.0f);
        }
    }
    late.buildPages();

    // Every part named by the tile (Qt names the boxes' own editors "qt_...").
    const auto shown = early.findChildren<QWidget *>(QRegularExpression(QStringLiteral("^(?!qt_).+")));
    QVERIFY(shown.size() > 20);
    for (QWidget *a : shown) {
        QWidget *b = late.findChild<QWidget *>(a->objectName());
        QVERIFY2(b, qPrintable(a->objectName()));
        const QByteArray what = a->objectName().toLatin1();
        QVERIFY2(a->isEnabled() == b->isEnabled(), what);
        if (auto *button = qobject_cast<QAbstractButton *>(a))
            QVERIFY2(button->isChecked() == qobject_cast<QAbstractButton *>(b)->isChecked(), what);
        if (auto *box = qobject_cast<QDoubleSpinBox *>(a)) {
            auto *other = qobject_cast<QDoubleSpinBox *>(b);
            QCOMPARE(other->value(), box->value());
            QCOMPARE(other->text(), box->text());
            QCOMPARE(other->singleStep(), box->singleStep());
        }
        if (auto *label = qobject_cast<QLabel *>(a))
            QCOMPARE(qobject_cast<QLabel *>(b)->text(), label->text());
        if (auto *meter = qobject_cast<Meter *>(a))
            QVERIFY2(meter->isActive() == qobject_cast<Meter *>(b)->isActive(), what);
        if (auto *fir = qobject_cast<firDisplay *>(a))
            QCOMPARE(qobject_cast<firDisplay *>(b)->firCoeffs(), fir->firCoeffs());
        if (auto *eq = qobject_cast<eqDisplay *>(a)) {
            auto *other = qobject_cast<eqDisplay *>(b);
            QCOMPARE(other->activeBand(), eq->activeBand());
            for (int band = 0; band < eqDisplay::kBands; ++band) {
                QCOMPARE(other->band(band).getGain(), eq->band(band).getGain());
                QCOMPARE(other->band(band).getFreq(), eq->band(band).getFreq());
            }
        }
    }
    // What was sent: both amplifiers get the delay on show.
    const double delay = early.findChild<QDoubleSpinBox *>(QStringLiteral("delayBox"))->value();
    for (const auto &c : clients)
        QTRY_COMPARE(c->getDelayValue(0), delay);
    QCOMPARE(clients[1]->getMuteState(0), clients[0]->getMuteState(0));
    QCOMPARE(clients[1]->getPolarityReversedState(0), clients[0]->getPolarityReversedState(0));
}

void tst_groupChannel::impedanceText_data()
{
    QTest::addColumn<float>("ohms");
    QTest::addColumn<QString>("text");
    QTest::newRow("8 ohm") << 8.0f << QStringLiteral("R: 8.0 Ω");
    QTest::newRow("highest number") << 39.9f << QStringLiteral("R: 39.9 Ω");
    QTest::newRow("no load") << 40.0f << QStringLiteral("R: ∞ Ω");
    QTest::newRow("rounded") << 3.96f << QStringLiteral("R: 4.0 Ω");
    QTest::newRow("not a number") << float(NAN) << QStringLiteral("R: ∞ Ω");
}

void tst_groupChannel::impedanceText()
{
    QFETCH(float, ohms);
    QFETCH(QString, text);
    QCOMPARE(groupChannel::impedanceText(ohms), text);
}

void tst_groupChannel::clipState_data()
{
    QTest::addColumn<float>("dB");
    QTest::addColumn<bool>("standby");
    QTest::addColumn<int>("state");
    QTest::newRow("below -10") << -10.5f << false << int(groupChannel::ClipRed);
    QTest::newRow("-10 exactly") << -10.0f << false << int(groupChannel::ClipOrange);
    QTest::newRow("between") << -6.0f << false << int(groupChannel::ClipOrange);
    QTest::newRow("-4 exactly") << -4.0f << false << int(groupChannel::ClipGreen);
    QTest::newRow("above -4 in standby") << 0.0f << true << int(groupChannel::ClipStandby);
    QTest::newRow("no clip value") << -INFINITY << false << int(groupChannel::ClipRed);
}

void tst_groupChannel::clipState()
{
    QFETCH(float, dB);
    QFETCH(bool, standby);
    QFETCH(int, state);
    QCOMPARE(groupChannel::clipStateFor(dB, standby), state);
}

void tst_groupChannel::meterLevel_data()
{
    QTest::addColumn<float>("linear");
    QTest::addColumn<float>("level");
    QTest::newRow("full scale") << 1.0f << 60.0f;
    QTest::newRow("-60 dB") << 0.001f << 0.0f;
    QTest::newRow("silence") << 0.0f << -120.0f;
    QTest::newRow("negative") << -0.5f << -120.0f;
}

void tst_groupChannel::meterLevel()
{
    QFETCH(float, linear);
    QFETCH(float, level);
    QVERIFY(qAbs(groupChannel::meterLevel(linear) - level) < 1e-4f);
}

// Only the meters of the page on show move, each from its own channel.
void tst_groupChannel::metersFollowThePageOnShow()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    groupChannel tile(c.get(), 2);
    // 0.05 is 34.0 on the meter scale (19 of 33 px), 0.5 is 54.0 (31 px).
    const float values[5][4] = {{0, 0, 0.05f, 0.5f}, {0, 0, 0.5f, 0.05f}, {}, {0, 0, 1, 1}, {}};
    ClientProbe::feed(*c, meterFrame(values));
    Meter *in0 = part<Meter>(tile, "inputMeter0");
    Meter *in1 = part<Meter>(tile, "inputMeter1");
    Meter *out0 = part<Meter>(tile, "outputMeter0");

    tile.changeUiLayout(groupChannel::OutputPage);
    tile.updateUi(); // in standby while off-line: nothing
    QCOMPARE(out0->holdPixels(), 0);
    {
        Awake awake(*c);
        tile.updateUi();
        QCOMPARE(out0->holdPixels(), 31);
        QCOMPARE(part<Meter>(tile, "outputMeter1")->holdPixels(), 19);
        QCOMPARE(in0->holdPixels(), 0);

        tile.changeUiLayout(groupChannel::InputPage);
        tile.updateUi();
        QCOMPARE(in0->holdPixels(), 19);
        QCOMPARE(in1->holdPixels(), 31);
    }
    QCOMPARE(tile.findChild<QStackedLayout *>()->currentWidget(), in0->parentWidget());

    // A layout outside the nine pages keeps the page on show.
    tile.changeUiLayout(12);
    QCOMPARE(tile.findChild<QStackedLayout *>()->currentWidget(), in0->parentWidget());
}

// On the desktop a tile under another window, scrolled out of the viewport
// or on a hidden desktop feeds no meter per tick; the first tick after it
// comes into view shows the current levels. A tile half under another
// window moves only the meters left in view.
void tst_groupChannel::onTheDesktopOnlyMetersInViewMove()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    mdiMouseEvents desktop;
    desktop.resize(400, 300);
    auto *tile = new groupChannel(c.get(), 2);
    mdiSubWinMouseEvents *window = tiles::addWindow(&desktop, tile, QPoint(10, 10));
    auto *cover = new QWidget;
    cover->setFixedSize(200, 100);
    mdiSubWinMouseEvents *over = tiles::addWindow(&desktop, cover, QPoint(0, 0));
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    Meter *in0 = part<Meter>(*tile, "inputMeter0");
    Meter *in1 = part<Meter>(*tile, "inputMeter1");
    // Each feed louder than the last: a fed meter's hold marker rises.
    auto feed = [&](float level) {
        const float values[5][4] = {{0, 0, level, level}, {}, {}, {}, {}};
        ClientProbe::feed(*c, meterFrame(values));
    };
    Awake awake(*c);

    feed(0.01f);
    over->raise();
    tile->updateUi();
    QCOMPARE(in0->holdPixels(), 0);
    QCOMPARE(in1->holdPixels(), 0);

    window->raise();
    tile->updateUi();
    const int first = in0->holdPixels();
    QVERIFY(first > 0);
    QCOMPARE(in1->holdPixels(), first);

    // Half covered: the cover's right edge between the two meters.
    const int between = (in0->mapTo(window, QPoint()).x() + in1->mapTo(window, QPoint()).x()) / 2;
    over->move(window->x() + between - cover->width(), window->y());
    over->raise();
    feed(0.1f);
    tile->updateUi();
    QCOMPARE(in0->holdPixels(), first);
    const int second = in1->holdPixels();
    QVERIFY(second > first);

    // Scrolled out of the viewport, then on a hidden desktop.
    over->move(300, 200);
    window->move(500, 10);
    feed(0.5f);
    tile->updateUi();
    QCOMPARE(in1->holdPixels(), second);
    window->move(10, 10);
    desktop.hide();
    tile->updateUi();
    QCOMPARE(in1->holdPixels(), second);
    desktop.show();
    tile->updateUi();
    QVERIFY(in1->holdPixels() > second);
    QVERIFY(in0->holdPixels() > first);
}

void tst_groupChannel::meterBackInViewHoldsNoOldPeak_data()
{
    QTest::addColumn<QString>("away");
    QTest::newRow("another page on show") << QStringLiteral("page");
    QTest::newRow("under another window") << QStringLiteral("covered");
    QTest::newRow("desktop hidden") << QStringLiteral("hidden");
}

// A meter out of view is not fed, so the peaks it holds
// grow old. Back in view, its hold marker comes from the fresh peaks only,
// not from a loud peak of before; fed in view, it holds the newest ten
// peaks as before.
void tst_groupChannel::meterBackInViewHoldsNoOldPeak()
{
    QFETCH(QString, away);
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    mdiMouseEvents desktop;
    desktop.resize(400, 300);
    auto *tile = new groupChannel(c.get(), 2);
    mdiSubWinMouseEvents *window = tiles::addWindow(&desktop, tile, QPoint(10, 10));
    auto *cover = new QWidget;
    cover->setFixedSize(200, 100);
    mdiSubWinMouseEvents *over = tiles::addWindow(&desktop, cover, QPoint(200, 180));
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    Meter *in0 = part<Meter>(*tile, "inputMeter0");
    auto feed = [&](float level) {
        const float values[5][4] = {{0, 0, level, level}, {}, {}, {}, {}};
        ClientProbe::feed(*c, meterFrame(values));
    };
    // Pixels of the marker for a peak: 33 px for 0..55.
    auto held = [](float linear) { return int(float(int(groupChannel::meterLevel(linear))) / 55.0f * 33.0f); };
    const int loud = held(0.5f);
    const int quiet = held(0.01f);
    QVERIFY(quiet > 0 && quiet < loud);
    Awake awake(*c);

    feed(0.5f);
    tile->updateUi();
    QCOMPARE(in0->holdPixels(), loud);

    if (away == QLatin1String("page")) {
        tile->changeUiLayout(groupChannel::OutputPage);
    } else if (away == QLatin1String("covered")) {
        over->move(0, 0);
        over->raise();
    } else {
        desktop.hide();
    }
    feed(0.01f);
    for (int i = 0; i < 3; ++i)
        tile->updateUi();
    QCOMPARE(in0->holdPixels(), loud); // not fed meanwhile

    if (away == QLatin1String("page"))
        tile->changeUiLayout(groupChannel::InputPage);
    else if (away == QLatin1String("covered"))
        window->raise();
    else
        desktop.show();
    tile->updateUi();
    QCOMPARE(in0->holdPixels(), quiet);

    // In view, a peak is held over the next refreshes again.
    feed(0.5f);
    tile->updateUi();
    feed(0.01f);
    for (int i = 0; i < 5; ++i) {
        tile->updateUi();
        QCOMPARE(in0->holdPixels(), loud);
    }
}

void tst_groupChannel::temperaturesOfTheLinkedChannels()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    groupChannel tile(c.get(), 2);
    tile.changeUiLayout(groupChannel::TemperaturePage);
    // Temperatures of channels 0..3, two power supplies, one fan, mains.
    ClientProbe::feed(*c, frame(201, qint32(4), qint32(90), qint32(90), qint32(40), qint32(70), qint32(2),
                                qint32(30), qint32(30), qint32(1), qint32(900), qint32(115)));
    // 131 px for 10..100 degrees.
    QTRY_COMPARE(part<Meter>(tile, "temperatureMeter0")->levelPixels(), 43);
    QCOMPARE(part<Meter>(tile, "temperatureMeter1")->levelPixels(), 87);
}

void tst_groupChannel::labels()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    c->setVarnolithName(QStringLiteral("Stage left"));
    c->setInputSource(2, 0);
    c->setActiveInputs(2, 0, true);
    c->setActiveInputs(2, 1, true);
    groupChannel tile(c.get(), 2);
    tile.updateTitle();
    tile.updateInputLabel();
    QCOMPARE(part<QLabel>(tile, "channelsLabel")->text(),
             QStringLiteral("ch:3+4 ") + c->getChannelPresetName(2));
    QCOMPARE(part<QLabel>(tile, "deviceNameLabel")->text(), QStringLiteral("Stage left"));
    QCOMPARE(part<QLabel>(tile, "ipLabel")->text(), QStringLiteral("127.0.0.5"));
    QCOMPARE(part<QLabel>(tile, "inputLabel0")->text(), QStringLiteral("a12"));
    QCOMPARE(part<QLabel>(tile, "inputLabel1")->text(), QStringLiteral("a12"));

    c->setInputSource(2, 1);
    c->setActiveInputs(2, 0, false);
    tile.updateInputLabel();
    QCOMPARE(part<QLabel>(tile, "inputLabel0")->text(), QStringLiteral("d2"));

    tile.setGroupName(QStringLiteral("Subs"));
    QCOMPARE(tile.getGroupName(), QStringLiteral("Subs"));
    QVERIFY(part<QLabel>(tile, "groupNameLabel")->toolTip().isEmpty());
    const QString wide = QStringLiteral("Delay line towers, upstage left and right");
    tile.setGroupName(wide);
    QCOMPARE(part<QLabel>(tile, "groupNameLabel")->toolTip(), wide);
}

// One report on entering a limit and one on leaving it, also for a jump
// from one limit to the other; a deleted tile gives back what it holds.
void tst_groupChannel::gainLimitsReportedOncePerEntry()
{
    auto c = tiles::offlineClient(5);
    auto *tile = new groupChannel(c.get(), 0);
    QSignalSpy min(tile, &groupChannel::gainReachedMin);
    QSignalSpy max(tile, &groupChannel::gainReachedMax);

    tile->setAbsGain(-59.5f);
    tile->setGain(0, 1);
    tile->setGain(0, 1);
    QCOMPARE(min.size(), 1);
    QCOMPARE(min.at(0).at(0).toBool(), true);
    tile->setGain(0, -0.5f);
    QCOMPARE(min.size(), 2);
    QCOMPARE(min.at(1).at(0).toBool(), false);

    tile->setGain(0, 1); // at -60 again
    min.clear();
    tile->setAbsGain(7.0f);
    QCOMPARE(min.size(), 1);
    QCOMPARE(min.at(0).at(0).toBool(), false);
    QCOMPARE(max.size(), 1);
    QCOMPARE(max.at(0).at(0).toBool(), true);

    min.clear();
    max.clear();
    delete tile;
    QCOMPARE(min.size(), 0);
    QCOMPARE(max.size(), 1);
    QCOMPARE(max.at(0).at(0).toBool(), false);
}

void tst_groupChannel::gainStepsSentOnceAfterTheBurst_data()
{
    QTest::addColumn<bool>("fromGroup");
    QTest::newRow("steps of the tile") << false;
    QTest::newRow("steps of its group") << true;
}

// Ten setGain steps 5 ms apart make one setGainValue call on the
// client, with the final gain, 20 ms after the last step, and only then does
// the box show it. The same when the steps come from the group's fader: one
// gain command per tile per pause, not one per step. The queue's clock is the
// test's, so no margin of time is needed.
void tst_groupChannel::gainStepsSentOnceAfterTheBurst()
{
    QFETCH(bool, fromGroup);
    QCOMPARE(groupChannel::gainSendMs, 20);
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 0);
    groupController group(nullptr, QStringLiteral("Front"));
    connect(&group, &groupController::gainChanged, &tile, &groupChannel::setGain);
    auto *box = part<QDoubleSpinBox>(tile, "gainBox");
    TileSendQueue::ManualClock clock;
    tile.setAbsGain(-20.0f);
    clock.advance(20);
    QCOMPARE(c->getGain(0), -20.0f);
    QCOMPARE(box->value(), -20.0);
    QSignalSpy sent(c.get(), &client::localGainChanged);

    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            clock.advance(5);
        if (fromGroup)
            QVERIFY(QMetaObject::invokeMethod(&group, "on_gainUpButton_pressed"));
        else
            tile.setGain(0, -0.5f);
        QCOMPARE(sent.size(), 0);
    }
    clock.advance(19);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(c->getGain(0), -20.0f);
    QCOMPARE(box->value(), -20.0);
    clock.advance(1);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toFloat(), -15.0f);
    QCOMPARE(c->getGain(0), -15.0f);
    QCOMPARE(box->value(), -15.0);
    clock.advance(1000);
    QCOMPARE(sent.size(), 1);
}

// A single group step is one send too, after the debounce like any other.
// Every member comes due at the same moment, also when the step took its
// time to reach them all, so their frames leave in one pass, one batch.
void tst_groupChannel::groupStepSentAfterTheDebounce()
{
    auto c = tiles::offlineClient(5);
    groupChannel first(c.get(), 0);
    groupChannel second(c.get(), 1);
    groupController group(nullptr, QStringLiteral("Front"));
    TileSendQueue::ManualClock clock;
    connect(&group, &groupController::gainChanged, &first, &groupChannel::setGain);
    connect(&group, &groupController::gainChanged, &group, [&clock] { clock.advance(3); });
    connect(&group, &groupController::gainChanged, &second, &groupChannel::setGain);
    QSignalSpy sent(c.get(), &client::localGainChanged);
    int batches = 0;
    connect(c.get(), &client::localGainChanged, &group, [&batches, &sent, &c] {
        // The views hear of the first send once both frames are written.
        if (sent.size() == 1 && c->getGain(0) == -59.5f && c->getGain(1) == -59.5f)
            ++batches;
    });

    QVERIFY(QMetaObject::invokeMethod(&group, "on_gainUpButton_pressed"));
    QCOMPARE(sent.size(), 0);
    clock.advance(16); // 19 ms after the step began
    QCOMPARE(sent.size(), 0);
    clock.advance(1);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(batches, 1);
    clock.advance(1000);
    QCOMPARE(sent.size(), 2);
}

void tst_groupChannel::reportedGainIsStoredNotSent()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 1);
    QSignalSpy sent(c.get(), &client::localGainChanged);
    TileSendQueue::ManualClock clock;

    tile.syncGain(-12.0f, 1);
    QCOMPARE(c->getGain(1), -12.0f);
    tile.syncGain(-3.0f, 2);
    QCOMPARE(c->getGain(1), -12.0f);
    clock.advance(1000);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(part<QDoubleSpinBox>(tile, "gainBox")->text(), QStringLiteral("-12.0"));

    // The next step starts from the reported gain.
    tile.setGain(0, 0.5f);
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toFloat(), -12.5f);
}

// The gain box shows a reported gain at once. A box made after it shows
// it too, as a box made early does.
void tst_groupChannel::gainBoxMadeLateShowsTheReportedGain()
{
    std::unique_ptr<client> clients[2] = {tiles::offlineClient(5), tiles::offlineClient(5)};
    groupChannel early(clients[0].get(), 1);
    early.buildPages();
    groupChannel late(clients[1].get(), 1);
    QVERIFY(!late.findChild<QDoubleSpinBox *>(QStringLiteral("gainBox")));
    TileSendQueue::ManualClock clock;
    for (groupChannel *tile : {&early, &late}) {
        tile->setAbsGain(-20.0f);
        clock.advance(groupChannel::gainSendMs);
        tile->syncGain(-12.0f, 1);
        clock.advance(1000);
    }
    for (const auto &c : clients)
        QCOMPARE(c->getGain(1), -12.0f);
    late.buildPages();
    auto *earlyBox = early.findChild<QDoubleSpinBox *>(QStringLiteral("gainBox"));
    auto *lateBox = late.findChild<QDoubleSpinBox *>(QStringLiteral("gainBox"));
    QCOMPARE(earlyBox->value(), -12.0);
    QCOMPARE(lateBox->value(), -12.0);
    QCOMPARE(lateBox->text(), earlyBox->text());

    // The next send shows the gain, from the reported one on.
    late.setGain(0, -1.0f);
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(lateBox->value(), -11.0);
}

// A gain another view sets (a strip, the level popup; here off line) is
// the program's: the box shows it, the limits follow it and the next step
// starts from it. A change of the tile's own still to be sent wins over
// what comes meanwhile, as over a report.
void tst_groupChannel::gainSetElsewhereIsShown()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 1);
    auto *box = part<QDoubleSpinBox>(tile, "gainBox");
    QSignalSpy sent(c.get(), &client::localGainChanged);
    QSignalSpy atMin(&tile, &groupChannel::gainReachedMin);
    TileSendQueue::ManualClock clock;

    c->setGainValue(1, -15.0f);
    QCOMPARE(box->value(), -15.0);
    c->setGainValue(0, -3.0f);
    QCOMPARE(box->value(), -15.0);
    sent.clear();
    tile.setGain(0, -0.5f);
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toFloat(), -14.5f);

    tile.setGain(0, -0.5f);
    c->setGainValue(1, -30.0f);
    tile.syncGain(-40.0f, 1);
    QCOMPARE(box->value(), -14.5);
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(c->getGain(1), -14.0f);
    QCOMPARE(box->value(), -14.0);

    c->setGainValue(1, -60.0f);
    QCOMPARE(box->value(), -60.0);
    QVERIFY(tile.isAtMinGain());
    QCOMPARE(atMin.size(), 1);
}

void tst_groupChannel::ampDataPagesMadeLateShowWhatTheClientHolds_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("impedance") << int(groupChannel::ImpedancePage);
    QTest::newRow("temperature") << int(groupChannel::TemperaturePage);
}

// A page is filled from the client when the layout changes to
// it. A parked tile's page is made only when the tile comes into view; made
// then, it shows at once what the client holds, as a page made early would,
// not "R: ∞ Ω" and empty bars until the amplifier's next report.
void tst_groupChannel::ampDataPagesMadeLateShowWhatTheClientHolds()
{
    QFETCH(int, page);
    std::unique_ptr<client> clients[2] = {tiles::offlineClient(5, TwoWayTwoWay),
                                          tiles::offlineClient(5, TwoWayTwoWay)};
    for (const auto &c : clients) {
        // Temperatures of channels 0..3, two power supplies, one fan, mains.
        ClientProbe::feed(*c, frame(201, qint32(4), qint32(90), qint32(90), qint32(40), qint32(70), qint32(2),
                                    qint32(30), qint32(30), qint32(1), qint32(900), qint32(115)));
        // Output level and current of channels 2 and 3: loads of some ohms.
        const float values[5][4] = {{}, {0, 0, 0.5f, 0.25f}, {}, {}, {0, 0, 0.1f, 0.1f}};
        for (int i = 0; i < 100; ++i)
            ClientProbe::feed(*c, meterFrame(values));
    }
    // The client works the reports out behind the event loop; once they are
    // in, nothing else comes.
    for (const auto &c : clients) {
        QTRY_VERIFY(c->getChannelImpedanceMean(2) < 10 && c->getChannelImpedanceMean(3) < 5);
        QCOMPARE(c->getChannelTemp(3), 70);
    }
    QTest::qWait(0);
    client &c = *clients[1];

    groupChannel early(clients[0].get(), 2);
    early.buildPages();
    early.changeUiLayout(page);

    mdiMouseEvents desktop;
    desktop.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    desktop.resize(400, 300);
    auto *late = new groupChannel(&c, 2, desktop.parkingLot());
    desktop.park(late, late->size(), [late](mdiSubWinMouseEvents *) { late->preparePage(); });
    mdiMouseEvents::moveTo(late, QPoint(1000, 0));
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    QVERIFY(mdiMouseEvents::isParked(late));
    late->changeUiLayout(page);
    QVERIFY(!late->findChild<QLabel *>(QStringLiteral("impedanceLabel0")));
    QVERIFY(!late->findChild<Meter *>(QStringLiteral("temperatureMeter0")));

    // Into view: its window and its page are made.
    desktop.horizontalScrollBar()->setValue(desktop.horizontalScrollBar()->maximum());
    QTRY_VERIFY(!mdiMouseEvents::isParked(late) && late->isVisible());
    for (int i = 0; i < 2; ++i) {
        const QString n = QString::number(i);
        if (page == groupChannel::ImpedancePage) {
            const QString shown = late->findChild<QLabel *>(QStringLiteral("impedanceLabel") + n)->text();
            QCOMPARE(shown, groupChannel::impedanceText(c.getChannelImpedanceMean(2 + i)));
            QCOMPARE(shown, early.findChild<QLabel *>(QStringLiteral("impedanceLabel") + n)->text());
            QVERIFY(shown != groupChannel::impedanceText(qInf()));
        } else {
            const int lit = late->findChild<Meter *>(QStringLiteral("temperatureMeter") + n)->levelPixels();
            QCOMPARE(lit, early.findChild<Meter *>(QStringLiteral("temperatureMeter") + n)->levelPixels());
            QVERIFY(lit > 1);
        }
    }
}

void tst_groupChannel::typedGainAppliesOnEnterOnly()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 0);
    tile.show();
    QApplication::setActiveWindow(&tile);
    QVERIFY(QTest::qWaitForWindowActive(&tile));
    auto *box = part<QDoubleSpinBox>(tile, "gainBox");
    QSignalSpy sent(c.get(), &client::localGainChanged);
    TileSendQueue::ManualClock clock;

    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("-12"));
    clock.advance(1000);
    QCOMPARE(sent.size(), 0);

    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(!box->hasFocus());
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toFloat(), -12.0f);

    // The wheel never changes the gain.
    QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    QCOMPARE(box->value(), -12.0);
}

// The amplifier's answer to the value the box holds comes while the
// operator types the next one: the number typed stays and is sent.
void tst_groupChannel::typedGainOutlivesTheAnswerToTheBox()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 0);
    tile.show();
    QApplication::setActiveWindow(&tile);
    QVERIFY(QTest::qWaitForWindowActive(&tile));
    auto *box = part<QDoubleSpinBox>(tile, "gainBox");
    TileSendQueue::ManualClock clock;
    tile.setAbsGain(-9.0f);
    clock.advance(groupChannel::gainSendMs);
    QSignalSpy sent(c.get(), &client::localGainChanged);

    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("-12"));
    tile.syncGain(-9.0f, 0);
    QCOMPARE(box->cleanText(), QStringLiteral("-12"));
    QTest::keyClick(box, Qt::Key_Return);
    clock.advance(groupChannel::gainSendMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toFloat(), -12.0f);
}

void tst_groupChannel::delaySteps()
{
    auto c = tiles::offlineClient(5);
    c->setDelay(0, 300);
    groupChannel tile(c.get(), 0);
    auto *box = part<QUnitSpinBox>(tile, "delayBox");
    QCOMPARE(box->value(), 300.0);
    QVERIFY(!box->isEnabled());
    QSignalSpy sent(c.get(), &client::localDelayChanged);

    // Disabled (delay off): the bulk steps leave it.
    tile.adjustDelayExt(true);
    QCOMPARE(box->value(), 300.0);

    // A report of the shown value sends nothing; the next step is sent.
    tile.syncDelayPower(true, 0);
    tile.syncDelay(300, 0);
    tile.adjustDelayExt(true);
    QCOMPARE(box->value(), 350.0);
    QVERIFY(sent.wait());
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toDouble(), 350.0);

    // A reported value is stored, not sent back.
    sent.clear();
    tile.syncDelay(1000, 0);
    QCOMPARE(c->getDelayValue(0), 1000.0);
    QTest::qWait(groupChannel::delaySendMs * 3);
    QCOMPARE(sent.size(), 0);

    // Relative steps are clamped by the box's range.
    tile.setAbsDelayValue(300);
    tile.setDelayValue(0, 500);
    QCOMPARE(box->value(), 0.0);
    tile.setAbsDelayValue(32767);
    tile.adjustDelayExt(true);
    QCOMPARE(box->value(), 32767.0);
    tile.delayStepModeChange(96);
    tile.adjustDelayExt(false);
    QCOMPARE(box->value(), 32671.0);

    tile.delayUnitsChange(0);
    QCOMPARE(box->text(), QStringLiteral("340.32 ms"));
    tile.delayUnitsChange(2);
    QCOMPARE(box->text(), QStringLiteral("326.71 ft"));
    tile.delayUnitsChange(3);
    QCOMPARE(box->text(), QStringLiteral("326.71 ft"));
}

void tst_groupChannel::deletedTileSendsWhatIsPending()
{
    auto c = tiles::offlineClient(5);
    auto *tile = new groupChannel(c.get(), 3);
    tile->setDelayPower(true);
    tile->setAbsGain(-9.5f);
    tile->setAbsDelayValue(480);
    QSignalSpy gains(c.get(), &client::localGainChanged);
    QSignalSpy delays(c.get(), &client::localDelayChanged);
    delete tile;
    QCOMPARE(gains.size(), 1);
    QCOMPARE(c->getGain(3), -9.5f);
    QCOMPARE(delays.size(), 1);
    QCOMPARE(c->getDelayValue(3), 480.0);
}

void tst_groupChannel::showModeQuestion_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<int>("answer");
    QTest::newRow("mute, No") << QStringLiteral("muteButton") << int(QMessageBox::No);
    QTest::newRow("mute, Yes") << QStringLiteral("muteButton") << int(QMessageBox::Yes);
    QTest::newRow("polarity, No") << QStringLiteral("polarityButton") << int(QMessageBox::No);
    QTest::newRow("polarity, Yes") << QStringLiteral("polarityButton") << int(QMessageBox::Yes);
}

// Declining leaves the channel, the button and the group as they were.
void tst_groupChannel::showModeQuestion()
{
    QFETCH(QString, buttonName);
    QFETCH(int, answer);
    const bool mute = buttonName == QLatin1String("muteButton");

    auto c = tiles::offlineClient(5);
    c->setMuteState(0, false);
    groupChannel tile(c.get(), 0);
    tile.setShowMode(true);
    QSignalSpy pressed(&tile, &groupChannel::chMuteButtonPressed);
    QSignalSpy mutes(c.get(), &client::localMuteChanged);
    QSignalSpy polarities(c.get(), &client::localPolarityChanged);
    PromptRecorder prompts;
    prompts.queueAnswer(QMessageBox::StandardButton(answer));

    QPushButton *b = button(tile, buttonName);
    b->click();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Show mode: are you sure?")});
    QCOMPARE(prompts.requests().first().buttons, QMessageBox::Yes | QMessageBox::No);

    const bool yes = answer == QMessageBox::Yes;
    QCOMPARE(b->isChecked(), yes);
    QCOMPARE(c->getMuteState(0), mute && yes);
    QCOMPARE(c->getPolarityReversedState(0), !mute && yes);
    QCOMPARE(mutes.size(), mute && yes ? 1 : 0);
    QCOMPARE(polarities.size(), !mute && yes ? 1 : 0);
    QCOMPARE(pressed.size(), mute && yes ? 1 : 0);

    // Out of show mode nothing is asked.
    tile.setShowMode(false);
    b->click();
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(b->isChecked(), !yes);
}

void tst_groupChannel::soloOnATwoWayTile()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    c->setMuteState(2, false);
    groupChannel tile(c.get(), 2);
    tile.syncAll();
    ClientProbe::remoteStandby(*c) = false;
    ClientProbe::online(*c) = true;
    tile.setShowMode(false);
    ClientProbe::online(*c) = false;
    QPushButton *solo1 = button(tile, "soloButton0");
    QPushButton *solo2 = button(tile, "soloButton1");
    QVERIFY(solo2->isEnabled());

    solo2->click();
    QVERIFY(!ClientProbe::solo(*c, 2));
    QVERIFY(ClientProbe::solo(*c, 3));
    solo1->click();
    QVERIFY(solo1->isChecked() && !solo2->isChecked());
    QVERIFY(ClientProbe::solo(*c, 2));
    QVERIFY(!ClientProbe::solo(*c, 3));
    solo1->click();
    QVERIFY(ClientProbe::solo(*c, 2) && ClientProbe::solo(*c, 3));

    // A muted lead channel ignores solo presses.
    c->setMuteState(2, true);
    QMetaObject::invokeMethod(&tile, "soloButtonPressed", Q_ARG(int, 1));
    QVERIFY(ClientProbe::solo(*c, 2) && ClientProbe::solo(*c, 3));
}

void tst_groupChannel::soloReleasedWheneverItIsTakenAway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("muted by the group") << QStringLiteral("mute");
    QTest::newRow("mute reported") << QStringLiteral("report");
    QTest::newRow("show mode") << QStringLiteral("show");
    QTest::newRow("standby") << QStringLiteral("standby");
    QTest::newRow("tile deleted") << QStringLiteral("delete");
}

// No solo stays engaged once no button shows it.
void tst_groupChannel::soloReleasedWheneverItIsTakenAway()
{
    QFETCH(QString, how);
    auto c = tiles::offlineClient(5, FourWay);
    c->setMuteState(0, false);
    auto *tile = new groupChannel(c.get(), 0);
    ClientProbe::remoteStandby(*c) = false;
    ClientProbe::online(*c) = true;
    tile->setShowMode(false);
    ClientProbe::online(*c) = false;
    button(*tile, "soloButton2")->click();
    QVERIFY(!ClientProbe::solo(*c, 0) && ClientProbe::solo(*c, 2));

    if (how == QLatin1String("mute"))
        tile->setMute(true);
    else if (how == QLatin1String("report"))
        tile->syncMuteState(true, 0);
    else if (how == QLatin1String("show"))
        tile->setShowMode(true);
    else if (how == QLatin1String("standby"))
        QMetaObject::invokeMethod(tile, "standbyHandler", Q_ARG(bool, true));
    else
        delete std::exchange(tile, nullptr);

    for (int ch = 0; ch < 4; ++ch)
        QVERIFY2(ClientProbe::solo(*c, ch), qPrintable(QString::number(ch)));
    if (tile) {
        QVERIFY(!button(*tile, "soloButton2")->isChecked());
        QVERIFY(!button(*tile, "soloButton2")->isEnabled());
    }
    delete tile;
}

void tst_groupChannel::soloButtonsOffForEmptyPreset()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    c->setMuteState(0, false);
    groupChannel tile(c.get(), 0);
    ClientProbe::remoteStandby(*c) = false;
    ClientProbe::online(*c) = true;
    // A mute change looks at the client's preset name.
    tile.setMute(false);
    const bool emptyNow = c->getChannelPresetName(0).compare(QLatin1String("empty"), Qt::CaseInsensitive) == 0;
    QCOMPARE(button(tile, "soloButton0")->isEnabled(), !emptyNow);
    QMetaObject::invokeMethod(&tile, "presetChange", Q_ARG(int, 0), Q_ARG(int, 3), Q_ARG(QString, "Sub 18"));
    QVERIFY(button(tile, "soloButton0")->isEnabled());
    QMetaObject::invokeMethod(&tile, "presetChange", Q_ARG(int, 2), Q_ARG(int, 0), Q_ARG(QString, "empty"));
    QVERIFY(button(tile, "soloButton0")->isEnabled());
    QMetaObject::invokeMethod(&tile, "presetChange", Q_ARG(int, 0), Q_ARG(int, 0), Q_ARG(QString, "Empty"));
    QVERIFY(!button(tile, "soloButton1")->isEnabled());
    ClientProbe::online(*c) = false;
}

void tst_groupChannel::singleChannelTileHasNoSolo()
{
    auto c = tiles::offlineClient(5, Singles);
    c->setMuteState(1, false);
    c->channelSolo(1, false);
    auto *tile = new groupChannel(c.get(), 1);
    tile->setShowMode(true);
    QMetaObject::invokeMethod(tile, "standbyHandler", Q_ARG(bool, true));
    delete tile;
    QVERIFY(!ClientProbe::solo(*c, 1));
}

// A group that does not blink takes nothing away from one that does, and a
// deleted tile gives back only its own request.
void tst_groupChannel::logoBlinkCountsOnlyWhatTheTileAdded()
{
    auto c = tiles::offlineClient(5);
    auto *blinking = new groupChannel(c.get(), 0);
    auto *quiet = new groupChannel(c.get(), 1);
    blinking->setLogoBlinking(true);
    blinking->setLogoBlinking(true);
    QCOMPARE(ClientProbe::blinkCount(*c), 1);
    quiet->setLogoBlinking(false);
    QCOMPARE(ClientProbe::blinkCount(*c), 1);
    quiet->setLogoBlinking(true);
    QCOMPARE(ClientProbe::blinkCount(*c), 2);
    delete quiet;
    QCOMPARE(ClientProbe::blinkCount(*c), 1);
    delete blinking;
    QCOMPARE(ClientProbe::blinkCount(*c), 0);
}

void tst_groupChannel::keyedSlotsIgnoreOtherChannels()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 2);
    const QList<float> taps {0.5f, 0.25f};
    for (int key : {channelKeyInt(1, 5), channelKeyInt(2, 6)}) {
        tile.setFirCoeffs(taps, QStringLiteral("x.txt"), key);
        tile.setChSelectedByGrp(true, key);
    }
    QVERIFY(c->getFirCoeffs(2) != taps);
    QVERIFY(part<firDisplay>(tile, "firView")->firCoeffs().isEmpty());
    QVERIFY(!tile.styleSheet().contains(QLatin1String("rgb(20,200,0)")));

    const int own = channelKeyInt(2, 5);
    tile.setFirCoeffs(taps, QStringLiteral("x.txt"), own);
    QCOMPARE(c->getFirCoeffs(2), taps);
    QCOMPARE(part<firDisplay>(tile, "firView")->firCoeffs(), taps);

    // Channels 8 to 15 set the key's top bit.
    auto high = tiles::offlineClient(7);
    high->setNumChannelOutputs(16);
    groupChannel upper(high.get(), 12);
    upper.setFirCoeffs(taps, QStringLiteral("x.txt"), channelKeyInt(12, 7));
    QCOMPARE(high->getFirCoeffs(12), taps);
}

void tst_groupChannel::eqSettersRedrawTheCurve()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 1);
    QSignalSpy changed(&tile, &groupChannel::eqChanged);
    tile.setEqBandFreq(3, 2500.0f);
    tile.setEqBandGain(3, -4.5f);
    QCOMPARE(c->getUserEq(1, 3)->getFreq(), 2500.0f);
    const eqDisplay *view = part<eqDisplay>(tile, "eqView");
    QCOMPARE(view->band(3).getFreq(), 2500.0f);
    QCOMPARE(view->band(3).getGain(), -4.5f);
    tile.setEqEnable(false);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.last().at(0).toInt(), 0);
}

void tst_groupChannel::selectionStyles()
{
    auto c = tiles::offlineClient(5);
    groupChannel tile(c.get(), 0);
    tile.setBorderColor(105, 38, 140);
    QVERIFY(tile.styleSheet().startsWith(
        QLatin1String("#groupChannel {border: 2px rgb(105,38,140); border-style: groove; }")));
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(47,79,79)")));
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(245,153,1)")));

    tile.setSelectionState(true);
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(25,70,100)")));
    tile.setChSelectedByGrp(true, channelKeyInt(0, 5));
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(25,70,100)")));
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(20,200,0)")));
    tile.setSelectionState(false);
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(47,79,79)")));
    QVERIFY(tile.styleSheet().contains(QLatin1String("rgb(20,200,0)")));
}

void tst_groupChannel::paintsAsQtPaintsItsSheet_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("byGroup");

    QTest::newRow("single, input") << int(Singles) << 1 << int(groupChannel::InputPage) << false << false;
    QTest::newRow("single, info, selected") << int(Singles) << 1 << int(groupChannel::InfoPage) << true << false;
    QTest::newRow("2-way, output, by group") << int(TwoWayTwoWay) << 0 << int(groupChannel::OutputPage) << false
                                            << true;
    QTest::newRow("4-way, impedance, both") << int(FourWay) << 0 << int(groupChannel::ImpedancePage) << true
                                           << true;
    QTest::newRow("4-way, temperature") << int(FourWay) << 0 << int(groupChannel::TemperaturePage) << false
                                        << false;
}

// A tile copies its background and border from the face shared by its look,
// and its labels leave their background to it: the pixels are those Qt
// paints from the style sheets, in every selection state and on every page.
void tst_groupChannel::paintsAsQtPaintsItsSheet()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(int, page);
    QFETCH(bool, selected);
    QFETCH(bool, byGroup);

    auto c = tiles::offlineClient(5, mode);
    QImage shots[2];
    for (int i = 0; i < 2; ++i) {
        StyledFace::enabled = i == 0;
        // A desktop's sheet beneath, and the tile off its parent's origin.
        QWidget desk;
        desk.setStyleSheet(QStringLiteral("QWidget { background-color: rgb(0, 55, 51); font-size: 9pt; } "
                                          "QLabel { color: rgb(245,153,1); }"));
        desk.resize(200, 80);
        auto *tile = new groupChannel(c.get(), channel, &desk);
        tile->move(3, 5);
        tile->setMatchIndex(channelKeyInt(channel, 5));
        tile->setGroupName(QStringLiteral("Front fill"));
        tile->setChannelName(QStringLiteral("Ch 2"));
        tile->setBorderColor(105, 38, 140);
        tile->setSelectionState(selected);
        tile->setChSelectedByGrp(byGroup, channelKeyInt(channel, 5));
        tile->changeUiLayout(page);
        if (i == 1) {
            // As Qt paints it: every widget fills its own styled background.
            tile->buildPages();
            for (QWidget *w : tile->findChildren<QWidget *>()) {
                if (qobject_cast<QLabel *>(w) || w->metaObject() == &QWidget::staticMetaObject)
                    w->setAttribute(Qt::WA_NoSystemBackground, false);
            }
        }
        // The pointer where an earlier test left it would hover a button.
        QCursor::setPos(desk.mapToGlobal(QPoint(199, 79)));
        desk.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desk));
        // Taken over only at a whole pixel ratio (a scaled screen of 1.5 is not).
        const qreal ratio = desk.devicePixelRatioF();
        QCOMPARE(tile->testAttribute(Qt::WA_OpaquePaintEvent), i == 0 && ratio == std::round(ratio));
        shots[i] = desk.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The clip line is its colour all over, on a screen of any ratio.
        auto *line = tile->findChild<QFrame *>(QStringLiteral("clipLine"));
        const qreal scale = shots[i].devicePixelRatio();
        const QRect onDesk(tile->mapTo(&desk, line->geometry().topLeft()), line->size());
        const QRectF exact(QPointF(onDesk.topLeft()) * scale, QSizeF(onDesk.size()) * scale);
        const QRgb clip = line->palette().color(QPalette::WindowText).rgb();
        // Every device pixel wholly inside it.
        for (int y = int(std::ceil(exact.top())); y < int(std::floor(exact.bottom())); ++y) {
            for (int x = int(std::ceil(exact.left())); x < int(std::floor(exact.right())); ++x)
                QCOMPARE(shots[i].pixel(x, y), clip);
        }
    }
    StyledFace::enabled = true;
    QCOMPARE(shots[0].size(), shots[1].size());
    // At a ratio like 1.5 Qt rounds a label's background over the tile's
    // border, which the tile now keeps whole.
    const qreal scale = shots[0].devicePixelRatio();
    if (scale != std::round(scale))
        QSKIP("the same pixels only at a whole pixel ratio");
    QVERIFY(shots[0] == shots[1]);
    QVERIFY(StyledFace::held() > 0);
}

// Standby freezes the meters, skips refreshes and darkens the clip line;
// waking up turns it green.
void tst_groupChannel::standbyFreezesAndDarkens()
{
    auto c = tiles::offlineClient(5, TwoWayTwoWay);
    groupChannel tile(c.get(), 0);
    tile.setBorderColor(66, 93, 164);
    auto *line = part<QFrame>(tile, "clipLine");
    auto colour = [&] { return line->palette().color(QPalette::WindowText); };

    QMetaObject::invokeMethod(&tile, "onlineStatusChanged", Q_ARG(bool, true));
    QCOMPARE(tile.clipState(), int(groupChannel::ClipGreen));
    QCOMPARE(colour(), QColor(0, 185, 0));
    QVERIFY(part<Meter>(tile, "outputMeter1")->isActive());

    QMetaObject::invokeMethod(&tile, "standbyHandler", Q_ARG(bool, true));
    QCOMPARE(colour(), QColor(20, 20, 20));
    QVERIFY(!part<Meter>(tile, "outputMeter1")->isActive());
    QVERIFY(!part<Meter>(tile, "temperatureMeter0")->isActive());

    // The clip state from the amplifier is painted by the next refresh.
    {
        Awake awake(*c);
        const float values[5][4] = {{}, {}, {}, {0.4f, 0, 0, 0}, {}};
        ClientProbe::feed(*c, meterFrame(values));
        QTRY_COMPARE(tile.clipState(), int(groupChannel::ClipOrange));
        QCOMPARE(colour(), QColor(20, 20, 20));
        tile.updateUi();
        QCOMPARE(colour(), QColor(250, 175, 0));
        tile.setSelectionState(true);
        QCOMPARE(colour(), QColor(250, 175, 0));
    }
}

QTEST_MAIN(tst_groupChannel)
#include "tst_groupchannel.moc"
