// EQ and FIR edits reach simulated amplifiers the way a channel strip wires
// the editors to its client: a handle drag after its debounce, a paste into
// another amplifier's editor, and a loaded FIR file as one command.

#include "channel/eqclipboard.h"
#include "channel/eqcontroller.h"
#include "channel/eqwindow.h"
#include "channel/fircontroller.h"
#include "link/support_clientwait.h"
#include "support/filedialoganswer.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>

namespace {

// Record lookups, commands and expected frames share this index. As it is not 0, a channel
// argument left at zero would fail the comparison.
constexpr int kChannel = 1;

// An editor bound to the client's channel, wired as the strip wires it.
std::unique_ptr<eqController> editorFor(client *c, eqClipboard *clipboard)
{
    std::unique_ptr<eqController> e(new eqController(nullptr, 6, clipboard));
    // Binding comes before the connections because it announces values that differ from the
    // selectors' start; connected earlier, these would go out as commands. The editor works on the
    // client's own records, so the client has to outlive it.
    for (int b = 0; b < 6; ++b)
        e->setBandData(b, c->getUserEq(kChannel, b));
    QObject::connect(e.get(), &eqController::bandMuteChanged, c,
                     [c](int b, bool m) { c->setEqBandMuteStatus(kChannel, b, m); });
    QObject::connect(e.get(), &eqController::bandTypeChanged, c,
                     [c](int b, int t) { c->setEqBandType(kChannel, b, t); });
    QObject::connect(e.get(), &eqController::bandFreqChanged, c,
                     [c](int b, float v) { c->setEqBandFreq(kChannel, b, v); });
    QObject::connect(e.get(), &eqController::bandQChanged, c,
                     [c](int b, float v) { c->setEqBandQ(kChannel, b, v); });
    QObject::connect(e.get(), &eqController::bandGainChanged, c,
                     [c](int b, float v) { c->setEqBandGain(kChannel, b, v); });
    return e;
}

// Sends one mouse event synchronously. Qt expects a move to name no button but to report the held
// one, and a release to name its button with none held any more; a drag is only recognised with
// these states right.
void mouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Joins real editors to clients that talk to simulated amplifiers, and checks the frames that
// arrive. A test empties the received list after syncing and before its edit, so the counts cover
// that edit alone.
class TestEqFirAmplifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initSyncedClientTests(); }
    void handleDragReachesAmplifierOnce();
    void pasteReachesTheOtherAmplifier();
    void loadedFilterReachesAmplifier();
};

void TestEqFirAmplifier::handleDragReachesAmplifierOnce()
{
    ClientRig rig;
    QVERIFY(startSynced(rig, 41));
    auto editor = editorFor(rig.cl.get(), nullptr);
    QVERIFY(rig.barrier());
    rig.amp->clearReceived();

    eqWindow *view = editor->responseView();
    view->resize(600, 300);
    view->drawGrid();
    view->grab();
    const QRectF handle = view->handleRect(1); // band 2 at 300 Hz, 0 dB
    const QPoint at(int(handle.x()) + 8, int(handle.y()) + 8);
    mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, at);
    // Four counted moves make one reported move: x 300 is 630.96 Hz, y 75 is +7.5 dB.
    for (int i = 0; i < 4; ++i)
        mouse(view, QEvent::MouseMove, Qt::LeftButton, QPoint(300, 75));
    QTRY_COMPARE(framesWithCode(*rig.amp, 10).size(), 1);
    // The first frame ends the wait above; the barrier then lets anything sent after it arrive, so
    // the exact lists below would also catch a surplus frame.
    QVERIFY(rig.barrier());
    // The fraction of 630.96 Hz is cut, so both the frame and the client's record hold 630.
    QCOMPARE(framesWithCode(*rig.amp, 10),
             QList<SentFrame>({{10, wireArgs(qint32(kChannel), qint32(1), 630.0f)}}));
    QCOMPARE(framesWithCode(*rig.amp, 14),
             QList<SentFrame>({{14, wireArgs(qint32(kChannel), qint32(1), 7.5f)}}));
    QCOMPARE(framesWithCode(*rig.amp, 12).size(), 1);
    QCOMPARE(rig.cl->getUserEq(kChannel, 1)->getFreq(), 630.0f);

    // The release confirms the values once more, and nothing follows it.
    mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(300, 75));
    // Waiting three debounce periods gives a leftover timer the time to fire. The total of 2 is
    // one frame from the debounce and one from the release.
    QTest::qWait(3 * eqController::dragDebounceMs);
    QVERIFY(rig.barrier());
    QCOMPARE(framesWithCode(*rig.amp, 10).size(), 2);
}

void TestEqFirAmplifier::pasteReachesTheOtherAmplifier()
{
    ClientRig first;
    ClientRig second;
    QVERIFY(startSynced(first, 42));
    QVERIFY(startSynced(second, 43));
    eqClipboard clipboard;
    auto source = editorFor(first.cl.get(), &clipboard);
    auto target = editorFor(second.cl.get(), &clipboard);
    QVERIFY(second.barrier());
    second.amp->clearReceived();

    // The object name selects the spin boxes of band 2, and the third of them is the gain. The
    // change goes to the first amplifier; the second must get it only through the paste.
    source->findChildren<QDoubleSpinBox *>(QStringLiteral("QDoubleSpinBox,2")).at(2)->setValue(4.5);
    QMetaObject::invokeMethod(source.get(), "copyBand", Q_ARG(int, 2));
    QMetaObject::invokeMethod(target.get(), "pasteBand");
    // The bands otherwise agree, so a single gain frame for band 2 is expected.
    QTRY_COMPARE(framesWithCode(*second.amp, 14),
                 QList<SentFrame>({{14, wireArgs(qint32(kChannel), qint32(2), 4.5f)}}));
    QCOMPARE(second.cl->getUserEq(kChannel, 2)->getGain(), 4.5f);
}

void TestEqFirAmplifier::loadedFilterReachesAmplifier()
{
    ClientRig rig;
    QVERIFY(startSynced(rig, 44, Received::Clear));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<float> taps = {0.123456791f, -0.5f, 1e-3f, 0.0f};
    QFile file(dir.filePath(QStringLiteral("hp.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text mixes plain and exponent notation, uses CRLF line ends and has no line end after
    // the last value. All four taps must still come out as the floats listed above.
    file.write("0.123456791\r\n-0.5\r\n1e-3\r\n0");
    file.close();

    firController page;
    client *c = rig.cl.get();
    QObject::connect(&page, &firController::coeffsLoaded, c,
                     [c](QList<float> coeffs, QString name) { c->setFirCoeffs(kChannel, coeffs, name); });
    {
        // The answer must be in place before the click, since the click opens the file dialog; the
        // block limits it to this one dialog.
        FileDialogAnswer dialog(file.fileName());
        for (QPushButton *b : page.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("load FIR filter"))
                b->click();
        }
    }
    QTRY_COMPARE(framesWithCode(*rig.amp, 56).size(), 1);
    QVERIFY(rig.barrier());
    // One frame carries the whole filter: channel, file name without its directory, the count 4
    // and the taps in file order. They are compared as floats, so 0.123456791 may not lose digits
    // on the way.
    QCOMPARE(framesWithCode(*rig.amp, 56),
             QList<SentFrame>({{56, wireArgs(qint32(kChannel), QStringLiteral("hp.txt"), qint32(4), taps.at(0),
                                            taps.at(1), taps.at(2), taps.at(3))}}));
}

QTEST_MAIN(TestEqFirAmplifier)
#include "tst_eqfir_amplifier.moc"
