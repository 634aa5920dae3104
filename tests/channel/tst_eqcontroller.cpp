// The EQ editor: binding, type rules, mute lock-out, handle drags, wheel and
// reset; and copy and paste through the one clipboard.

#include "support_eqeditor.h"

#include <QtCore/QDataStream>
#include <QtGui/QWheelEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMenu>

// Drives an eqController through its selectors, type boxes, mute buttons and the signals of its
// response view, then compares what it announced and what it stored. Tests that use EqEditorRig
// read its log, where an entry is a parameter name, a zero-based band and a value, so "q 0 3"
// means band 0 announced Q 3. Records are mostly prepared before bindAll, because binding is what
// loads them into the selectors; after bindAll the log starts empty. The clipboard tests hand one
// eqClipboard to the rigs, and the last tests build the editor directly to check its layout and
// lifetime.
class TestEqController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bindingAnnouncesChangedValues();
    void selectorsStoreBeforeAnnouncing();
    void shelfLimitsQ();
    void leavingOffLoadsDefaults();
    void typeWithoutEntryLeavesRecord();
    void muteLockOut();
    void handleDrags();
    void dragIsDebounced();
    void wheelOverTypeSelector();
    void resetOfMutedBand();
    void copyPayload();
    void pasteReturnsBandsToTheirIndex();
    void pasteThroughTheTypeRules();
    void pasteIgnoresBrokenPayloads();
    void copyMenuNotWhileQDrag();
    void pageAndEditorGoInEitherOrder_data();
    void pageAndEditorGoInEitherOrder();
    void onlyTheLayoutIsShown_data();
    void onlyTheLayoutIsShown();
    void controlsMadeInThePageLookTheSame();
};

void TestEqController::initTestCase()
{
    // Both delays are static, so setting them here covers the tests that follow. The waits below
    // are tied to them: the mute lock must outlast the ignored clicks, and the debounce must end
    // well within the QTRY timeouts.
    eqController::muteLockMs = 200;
    eqController::dragDebounceMs = 40;
}

void TestEqController::bindingAnnouncesChangedValues()
{
    EqEditorRig rig;
    rig.editor->setBandData(0, &rig.records[0]);
    // Gain 0 is what the selector showed already.
    QCOMPARE(rig.log, QStringList({"freq 0 300", "q 0 1", "type 0 2", "mute 0 0"}));
    rig.log.clear();
    // With six bands the valid indexes are 0 to 5. One past the end and -1 must both be dropped
    // without an announcement, although the record passed along is valid.
    rig.editor->setBandData(6, &rig.records[0]);
    rig.editor->setBandData(-1, &rig.records[0]);
    QVERIFY(rig.log.isEmpty());
}

void TestEqController::selectorsStoreBeforeAnnouncing()
{
    EqEditorRig rig;
    rig.bindAll();
    QStringList seen;
    // Each slot subtracts the announced value from the stored one while the signal is still being
    // delivered. A result of 0 proves the record was written first; announcing before storing
    // would give the difference between old and new value.
    connect(rig.editor.get(), &eqController::bandFreqChanged, rig.editor.get(),
            [&](int b, float f) { seen << QString::number(double(rig.records[b].getFreq() - f)); });
    connect(rig.editor.get(), &eqController::bandQChanged, rig.editor.get(),
            [&](int b, float q) { seen << QString::number(double(rig.records[b].getQ() - q)); });
    connect(rig.editor.get(), &eqController::bandGainChanged, rig.editor.get(),
            [&](int b, float g) { seen << QString::number(double(rig.records[b].getGain() - g)); });
    rig.selector(1, 0)->setValue(1234);
    rig.selector(1, 1)->setValue(2.5);
    rig.selector(1, 2)->setValue(-4.5);
    QCOMPARE(seen, QStringList({"0", "0", "0"}));
    QCOMPARE(rig.records[1].getFreq(), 1234.0f);
    QCOMPARE(rig.records[1].getGain(), -4.5f);
    // The curve view has to follow the selector as well, otherwise the handle would stay at the
    // old frequency while the record has moved.
    QCOMPARE(rig.editor->responseView()->band(1).getFreq(), 1234.0f);
}

void TestEqController::shelfLimitsQ()
{
    EqEditorRig rig;
    rig.records[0].setQ(5);
    rig.bindAll();
    // A shelf allows Q up to 3, so the stored 5 is cut, and the cut Q is announced before the
    // type. A receiver that applies the values in order does not get a shelf that still has Q 5.
    // The Q entry appears twice, and the exact comparison pins that too.
    rig.typeBox(0)->setCurrentIndex(Biquad::LowShelf);
    QCOMPARE(rig.log, QStringList({"q 0 3", "q 0 3", "type 0 3"}));
    QCOMPARE(rig.records[0].getQ(), 3.0f);
    QCOMPARE(rig.selector(0, 1)->maximum(), 3.0);
    rig.log.clear();
    // Going back to parametric widens the range to 10 again but does not bring the old Q 5 back,
    // so the type is all that is announced.
    rig.typeBox(0)->setCurrentIndex(Biquad::Parametric);
    QCOMPARE(rig.log, QStringList({"type 0 2"}));
    QCOMPARE(rig.selector(0, 1)->maximum(), 10.0);
    QCOMPARE(rig.records[0].getQ(), 3.0f);
}

void TestEqController::leavingOffLoadsDefaults()
{
    EqEditorRig rig;
    rig.records[3].setFreq(5000);
    rig.records[3].setQ(4);
    rig.records[3].setGain(3);
    rig.bindAll();
    // Choosing Off announces the type alone and keeps the 5000 Hz in the record; only the
    // selectors are disabled.
    rig.typeBox(3)->setCurrentIndex(Biquad::Off);
    QCOMPARE(rig.log, QStringList({"type 3 5"}));
    QCOMPARE(rig.records[3].getFreq(), 5000.0f);
    QVERIFY(!rig.selector(3, 0)->isEnabled() && !rig.selector(3, 2)->isEnabled());
    rig.log.clear();
    // Leaving Off replaces the stored 5000 Hz, Q 4 and gain 3 by the defaults of band 3, which are
    // 1250 Hz, Q 1 and gain 0. The values go out before the type. A high pass has no use for gain,
    // so that selector stays disabled.
    rig.typeBox(3)->setCurrentIndex(Biquad::HighPass);
    QCOMPARE(rig.log, QStringList({"freq 3 1250", "q 3 1", "gain 3 0", "type 3 1"}));
    QVERIFY(rig.selector(3, 0)->isEnabled() && !rig.selector(3, 2)->isEnabled());
}

void TestEqController::typeWithoutEntryLeavesRecord()
{
    // Type 7 (or a stray value) has no selector entry: the record keeps it,
    // so a later push never sends type -1.
    EqEditorRig rig;
    rig.records[2].setType(Biquad::GainPolarity);
    rig.records[4].setType(42);
    rig.bindAll();
    QCOMPARE(rig.records[2].getType(), int(Biquad::GainPolarity));
    QCOMPARE(rig.records[4].getType(), 42);
    rig.editor->syncEqParams(2);
    // The push may announce other parameters, so the check only rules out a type entry instead of
    // asking for an empty log.
    QVERIFY(!rig.log.join(' ').contains(QStringLiteral("type")));
    QCOMPARE(rig.typeBox(2)->currentIndex(), -1);
}

void TestEqController::muteLockOut()
{
    EqEditorRig rig;
    rig.bindAll();
    // The buttons are picked by their place among the editor's children, so this depends on the
    // mute buttons being created in band order with no other push button ahead of them.
    auto *mute0 = qobject_cast<QPushButton *>(rig.editor->findChildren<QPushButton *>().at(0));
    auto *mute1 = qobject_cast<QPushButton *>(rig.editor->findChildren<QPushButton *>().at(1));
    mute0->click();
    QCOMPARE(rig.log, QStringList({"mute 0 1"}));
    QVERIFY(rig.records[0].isMuted());
    QCOMPARE(mute0->text(), QStringLiteral("muted"));
    auto *busy = mute0->findChild<QLabel *>();
    // isHidden reads the label's own flag, so the check also works while the editor itself is not
    // on screen.
    QVERIFY(busy && !busy->isHidden());
    // Clicks on any band are ignored while the lock runs.
    mute0->click();
    mute1->click();
    QCOMPARE(rig.log.size(), 1);
    // The wait runs the event loop, which the lock needs to expire. Only then may the other band's
    // click count, which also shows that the earlier click on it was dropped and not queued.
    QTRY_VERIFY(busy->isHidden());
    mute1->click();
    QCOMPARE(rig.log.last(), QStringLiteral("mute 1 1"));
}

void TestEqController::handleDrags()
{
    EqEditorRig rig;
    rig.records[0].setType(Biquad::LowPass);
    rig.records[1].setType(Biquad::LowShelf);
    rig.records[1].setQ(3);
    // Q 9.95 lies just under the parametric limit of 10, so the three steps up further down must
    // be stopped by the range and not by chance land on it.
    rig.records[2].setQ(9.95f);
    rig.bindAll();
    eqWindow *view = rig.editor->responseView();

    // Left drags: a low pass takes only the frequency; a parametric band
    // takes the gain in half dB, halves away from zero.
    emit view->bandCursorMove(2345.9f, 6.3f, 0);
    // The fraction is cut, not rounded: 2345.9 becomes 2345. The 6.3 dB of the same move is
    // ignored, as a low pass takes no gain.
    QCOMPARE(rig.records[0].getFreq(), 2345.0f);
    QCOMPARE(rig.records[0].getGain(), 0.0f);
    emit view->bandCursorMove(800.2f, -6.25f, 2);
    QCOMPARE(rig.records[2].getFreq(), 800.0f);
    // -6.25 dB is 12.5 half-dB steps below zero; the tie goes to 13 steps, which gives -6.5 and
    // not -6.
    QCOMPARE(rig.records[2].getGain(), -6.5f);
    QCOMPARE(rig.selector(2, 2)->value(), -6.5);

    // Right drags: Q stops at the selector's range.
    emit view->bandCursorQChange(1, 1);
    // The shelf already stands at its limit of 3, so a step up changes nothing.
    QCOMPARE(rig.records[1].getQ(), 3.0f);
    for (int i = 0; i < 3; ++i)
        emit view->bandCursorQChange(2, 1);
    QCOMPARE(rig.records[2].getQ(), 10.0f);
    // The count is larger than needed to cross the range from 10 down to 0.1, so the surplus steps
    // test the lower stop. The direction 0 sent afterwards must leave Q where it is.
    for (int i = 0; i < 120; ++i)
        emit view->bandCursorQChange(2, -1);
    QCOMPARE(rig.records[2].getQ(), 0.1f);
    emit view->bandCursorQChange(2, 0);
    QCOMPARE(rig.records[2].getQ(), 0.1f);
    // During drags nothing is announced at once.
    QVERIFY(rig.log.isEmpty());

    // After the release each selector has one link again: a change announces once.
    for (int b : {0, 1, 2})
        emit view->bandCursorConfirm(b);
    // The confirmations announce the final values of the three bands; they are cleared so that the
    // log holds just the two changes made next. A link connected twice after the drag would show
    // as a repeated entry.
    rig.log.clear();
    rig.selector(2, 0)->setValue(900);
    rig.selector(2, 1)->setValue(2);
    QCOMPARE(rig.log, QStringList({"freq 2 900", "q 2 2"}));
}

void TestEqController::dragIsDebounced()
{
    EqEditorRig rig;
    rig.bindAll();
    eqWindow *view = rig.editor->responseView();
    emit view->bandCursorMove(1000.0f, 3.0f, 1);
    emit view->bandCursorMove(1100.0f, 4.0f, 1);
    QVERIFY(rig.log.isEmpty());
    // Two quick moves end in one announcement with the latest values, 1100 Hz and 4 dB. Q goes out
    // as well, although the drag did not touch it.
    QTRY_COMPARE(rig.log, QStringList({"freq 1 1100", "gain 1 4", "q 1 1"}));
    emit view->bandCursorMove(1200.0f, 4.0f, 1);
    // The release follows the move without running the event loop, so the debounce is still
    // pending and the three new entries must come from the release itself.
    emit view->bandCursorConfirm(1);
    QCOMPARE(rig.log.mid(3), QStringList({"freq 1 1200", "gain 1 4", "q 1 1"}));
    // The release sent the final values; the pending debounce adds nothing.
    QTest::qWait(3 * eqController::dragDebounceMs);
    QCOMPARE(rig.log.size(), 6);
}

void TestEqController::wheelOverTypeSelector()
{
    EqEditorRig rig;
    rig.bindAll();
    auto wheel = [](QWidget *w) {
        // An angle delta of 120 is one notch upwards. The event is sent directly and handled
        // before sendEvent returns, so no wait is needed.
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    wheel(rig.typeBox(0));
    QCOMPARE(rig.typeBox(0)->currentIndex(), int(Biquad::Parametric));
    // The same event on the gain selector moves it by one 0.5 dB step. This proves that the event
    // does work and that the type box above really ignored it.
    wheel(rig.selector(0, 2));
    QCOMPARE(rig.records[0].getGain(), 0.5f);
}

void TestEqController::resetOfMutedBand()
{
    EqEditorRig rig;
    rig.records[4].setMuted(true);
    rig.records[4].setFreq(777);
    rig.records[4].setGain(-3);
    rig.records[4].setQ(2);
    rig.bindAll();
    rig.editor->resetEqBand(4);
    // The reset unmutes first, then passes through Off (5) and back to parametric (2). Leaving Off
    // is what loads the defaults, here 3400 Hz, Q 1 and gain 0, so the order of these entries
    // matters.
    QCOMPARE(rig.log, QStringList({"mute 4 0", "type 4 5", "freq 4 3400", "q 4 1", "gain 4 0", "type 4 2",
                                   "type 4 2"}));
    QVERIFY(!rig.records[4].isMuted());
    QCOMPARE(rig.records[4].getType(), int(Biquad::Parametric));
}

void TestEqController::copyPayload()
{
    eqClipboard clipboard;
    EqEditorRig rig(&clipboard);
    rig.bindAll();
    rig.invoke("copyBand", 2);
    // The payload is big-endian: the count 1, then band 2, 300 Hz as a float, Q 1, gain 0 and type
    // 2. Each field has four bytes, so an entry takes 20 bytes, one band 4 + 20 = 24 and all six 4
    // + 6 * 20 = 124.
    QCOMPARE(clipboard.data().toHex(), QByteArray("00000001" "00000002" "43960000" "3f800000" "00000000"
                                                  "00000002"));
    rig.invoke("copyAllBands");
    QCOMPARE(clipboard.data().size(), 124);
    QCOMPARE(eqClipboard::decode(clipboard.data()).size(), 6);
    // A second copy replaces the first entirely.
    rig.invoke("copyBand", 5);
    QCOMPARE(clipboard.data().size(), 24);
    QCOMPARE(eqClipboard::decode(clipboard.data()).first().band, 5);

    // Without a holder copy and paste do nothing.
    EqEditorRig alone;
    alone.bindAll();
    alone.invoke("copyAllBands");
    alone.invoke("pasteBand");
    QVERIFY(alone.log.isEmpty());
}

void TestEqController::pasteReturnsBandsToTheirIndex()
{
    eqClipboard clipboard;
    EqEditorRig source(&clipboard);
    EqEditorRig target(&clipboard);
    source.bindAll();
    target.bindAll();

    // Paste before any copy changes nothing.
    target.invoke("pasteBand");
    QVERIFY(target.log.isEmpty());

    // Band b gets gain b + 1, so each band carries a different value and one pasted to the wrong
    // index would be noticed.
    for (int b = 0; b < 6; ++b)
        source.selector(b, 2)->setValue(b + 1);
    source.invoke("copyBand", 3);
    target.invoke("pasteBand");
    QCOMPARE(target.records[3].getGain(), 4.0f);
    // Only the gain differs between the two editors, so it is the only copied parameter announced.
    // The mute state follows, though the payload has no field for it.
    QCOMPARE(target.log, QStringList({"gain 3 4", "mute 3 0"}));

    // All bands into an editor whose bands 4 to 6 follow a parent group.
    for (int b = 3; b < 6; ++b)
        target.editor->setEqBandPassive(b, true);
    // The first paste left 4 dB here. Setting it back to 0 lets the check below tell a skipped
    // band from one that received the 4 dB again.
    target.records[3].setGain(0);
    target.editor->syncEqParams(3);
    source.invoke("copyAllBands");
    target.invoke("pasteBand");
    QCOMPARE(target.records[0].getGain(), 1.0f);
    QCOMPARE(target.records[2].getGain(), 3.0f);
    QCOMPARE(target.records[3].getGain(), 0.0f);
    QCOMPARE(target.records[5].getGain(), 0.0f);
}

void TestEqController::pasteThroughTheTypeRules()
{
    eqClipboard clipboard;
    EqEditorRig rig(&clipboard);
    rig.records[1].setType(Biquad::Off);
    rig.records[2].setType(Biquad::HighShelf);
    rig.bindAll();
    // Writes an encoded entry straight to the clipboard instead of copying from an editor, so type
    // and values can be combined freely.
    auto paste = [&](int band, float freq, float q, float gain, int type) {
        eqClipboard::Entry e;
        e.band = band;
        e.freq = freq;
        e.q = q;
        e.gain = gain;
        e.type = type;
        clipboard.setData(eqClipboard::encode({e}));
        rig.invoke("pasteBand");
    };
    // Off onto a band that shows another type: the band's defaults.
    paste(0, 5000, 4, 6, Biquad::Off);
    QCOMPARE(rig.records[0].getType(), int(Biquad::Off));
    QCOMPARE(rig.records[0].getFreq(), 120.0f);
    QCOMPARE(rig.records[0].getGain(), 0.0f);
    // Off onto a band already Off keeps the pasted values.
    paste(1, 5000, 4, 6, Biquad::Off);
    QCOMPARE(rig.records[1].getFreq(), 5000.0f);
    QCOMPARE(rig.records[1].getGain(), 6.0f);
    // A parametric Q 5 onto a shelf ends at Q 3.
    paste(2, 1000, 5, 2, Biquad::Parametric);
    QCOMPARE(rig.records[2].getType(), int(Biquad::Parametric));
    // Parametric alone would allow Q 5; the result 3 shows that the limit of the shelf shown
    // before the paste still applied to the pasted Q.
    QCOMPARE(rig.records[2].getQ(), 3.0f);
}

void TestEqController::pasteIgnoresBrokenPayloads()
{
    eqClipboard clipboard;
    EqEditorRig rig(&clipboard);
    rig.bindAll();
    eqClipboard::Entry good;
    good.band = 1;
    good.freq = 500;
    good.q = 1;
    good.gain = 2;
    good.type = Biquad::Parametric;
    eqClipboard::Entry badBand = good;
    badBand.band = 9;
    eqClipboard::Entry badType = good;
    badType.band = 2;
    badType.type = 7;
    // The bad entries come first, so a paste that gave up at the first of them would miss the good
    // one. Four entries make 84 bytes; after the chop 74 remain, which is the count, three whole
    // entries and half of the fourth.
    QByteArray payload = eqClipboard::encode({badBand, badType, good, good});
    // Claims four entries, the last one is cut short.
    payload.chop(10);
    clipboard.setData(payload);
    rig.invoke("pasteBand");
    QCOMPARE(rig.records[1].getFreq(), 500.0f);
    QCOMPARE(rig.records[2].getType(), int(Biquad::Parametric));
    // The entry with type 7 is dropped as a whole: its gain of 2 must not arrive either.
    QCOMPARE(rig.records[2].getGain(), 0.0f);

    // A count far beyond the bytes is not believed.
    QByteArray huge;
    QDataStream out(&huge, QIODevice::WriteOnly);
    out << qint32(0x7fffffff);
    // The count promises over two billion entries with no bytes behind it, so decode has to
    // measure what is there before trusting it. The next line has too few bytes even for the
    // count.
    QVERIFY(eqClipboard::decode(huge).isEmpty());
    QVERIFY(eqClipboard::decode(QByteArray("\x00\x01", 2)).isEmpty());
}

void TestEqController::copyMenuNotWhileQDrag()
{
    eqClipboard clipboard;
    EqEditorRig rig(&clipboard);
    rig.bindAll();
    eqWindow *view = rig.editor->responseView();
    view->resize(600, 300);
    view->drawGrid();
    // Rendering the view once after drawGrid comes before asking for the handle's place, as the
    // press has to land on the drawn handle.
    view->grab();
    const QRectF handle = view->handleRect(1);
    const QPoint at(int(handle.x()) + 8, int(handle.y()) + 8);

    QStringList seen;
    auto closeMenu = [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : menu->actions())
                seen << a->text();
            menu->close();
        }
    };

    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // The timer is queued before the call because an open menu runs its own event loop and holds
    // up the test; the timer fires inside that loop, notes the entries and closes the menu.
    QTimer::singleShot(0, closeMenu);
    QMetaObject::invokeMethod(rig.editor.get(), "copyEqSettingMenu", Q_ARG(QPoint, at));
    // No menu should have opened, so the timer is still waiting. Running the loop here uses it up
    // before the second attempt.
    QTest::qWait(10);
    QVERIFY(seen.isEmpty());

    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    QTimer::singleShot(0, closeMenu);
    QMetaObject::invokeMethod(rig.editor.get(), "copyEqSettingMenu", Q_ARG(QPoint, at));
    QCOMPARE(seen, QStringList({"copy EQ", "paste EQ"}));
}

void TestEqController::pageAndEditorGoInEitherOrder_data()
{
    QTest::addColumn<bool>("pageFirst");
    QTest::newRow("page created first, deleted first") << true;
    QTest::newRow("editor deleted first") << false;
}

// An owner installs the editor's layout on its own page; whichever of the two
// its teardown deletes first, the other must not touch the layout again.
void TestEqController::pageAndEditorGoInEitherOrder()
{
    QFETCH(bool, pageFirst);
    Biquad records[6];
    auto *owner = new QWidget;
    // QObject deletes its children in the order they were added, so the order of creation decides
    // which of the two goes first.
    QFrame *page = pageFirst ? new QFrame(owner) : nullptr;
    auto *editor = new eqController(owner, 6, nullptr);
    if (!pageFirst)
        page = new QFrame(owner);
    page->setLayout(editor->getLayout());
    for (int b = 0; b < 6; ++b)
        editor->setBandData(b, &records[b]);
    // The guarded pointers show that both were deleted with the owner. The rest of the test is
    // that the teardown gets through without touching a deleted layout.
    QPointer<QFrame> pageAlive(page);
    QPointer<eqController> editorAlive(editor);
    delete owner;
    QVERIFY(pageAlive.isNull());
    QVERIFY(editorAlive.isNull());
}

void TestEqController::onlyTheLayoutIsShown_data()
{
    QTest::addColumn<bool>("madeInPage");
    QTest::newRow("controls made in the editor") << false;
    QTest::newRow("controls made in the page") << true;
}

void TestEqController::onlyTheLayoutIsShown()
{
    QFETCH(bool, madeInPage);
    QWidget owner;
    auto *page = new QFrame(&owner);
    auto *editor = new eqController(&owner, 6, nullptr, madeInPage ? page : nullptr);
    QCOMPARE(editor->responseView()->parentWidget() == page, madeInPage);
    // The page starts at y 40, leaving a bare strip of the owner above it. An editor that showed
    // itself at its default place would be found there by childAt(5, 5).
    page->setGeometry(0, 40, 600, 400);
    page->setLayout(editor->getLayout());
    owner.resize(600, 440);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QVERIFY(editor->responseView()->isVisible());
    QVERIFY(!editor->isVisible());
    QVERIFY(!owner.childAt(5, 5));
    // Installing a layout moves its widgets to the page, so the parent ends up the same in both
    // rows.
    QCOMPARE(editor->responseView()->parentWidget(), page);
}

// Controls made in the page the layout goes on look as those moved there.
void TestEqController::controlsMadeInThePageLookTheSame()
{
    QImage shots[2];
    for (int i = 0; i < 2; ++i) {
        QWidget owner;
        owner.setStyleSheet(QStringLiteral("QWidget { background-color: rgb(0, 55, 51); color: rgb(188,217,233); } "
                                           "QComboBox { border: 1px solid rgb(40,40,40); }"));
        auto *page = new QFrame(&owner);
        page->setGeometry(0, 0, 600, 400);
        Biquad records[6];
        // The first round creates the controls in the page, the second in the editor, from where
        // setLayout moves them. The owner's style sheet must reach both alike, down to the pixel.
        auto *editor = new eqController(&owner, 6, nullptr, i == 0 ? page : nullptr);
        page->setLayout(editor->getLayout());
        for (int b = 0; b < 6; ++b)
            editor->setBandData(b, &records[b]);
        owner.resize(600, 400);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        shots[i] = owner.grab().toImage();
    }
    QVERIFY(shots[0] == shots[1]);
}

// The class is declared in this source file, so its moc output has to be included below, after the
// declaration.
QTEST_MAIN(TestEqController)
#include "tst_eqcontroller.moc"
