// Gain stops of groups moved in the window's tree: every group holds, per
// direction, exactly the members below it that sit on a limit (channel tiles,
// and sub-groups whose own gain is on one), whatever the move, the answer to
// the sync question, the steps and the removals that follow.

#include "support_grouprig.h"
#include "support_treedrag.h"

#include "groups/groupchannel.h"
#include "support/promptrecorder.h"

#include <QtWidgets/QPushButton>

using namespace grouprig;

namespace {

constexpr int kAmp = 34;

struct Expected
{
    int max = 0;
    int min = 0;
};

// What the group's counts must be: the members below it on a limit.
Expected expectedStops(const QTreeWidgetItem *group)
{
    Expected e;
    for (int i = 0; i < group->childCount(); ++i) {
        const auto *child = static_cast<const dndTreeWidgetItem *>(group->child(i));
        if (child->isGroup()) {
            groupController *g = child->getGroupController();
            const Expected below = expectedStops(child);
            e.max += below.max + (g->getGain() >= groupController::kMaxGain ? 1 : 0);
            e.min += below.min + (g->getGain() <= groupController::kMinGain ? 1 : 0);
        } else if (const groupChannel *tile = child->getChannelController()) {
            e.max += tile->isAtMaxGain() ? 1 : 0;
            e.min += tile->isAtMinGain() ? 1 : 0;
        }
    }
    return e;
}

// Compares every group of the tree with what it must hold.
bool stopsHold(const MainWindow &w, QString *report)
{
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < w.groupTree->topLevelItemCount(); ++i)
        MainWindow::collectChildItems(w.groupTree->topLevelItem(i), items);
    bool ok = true;
    for (QTreeWidgetItem *item : qAsConst(items)) {
        auto *group = static_cast<dndTreeWidgetItem *>(item);
        if (!group->isGroup())
            continue;
        groupController *g = group->getGroupController();
        const Expected e = expectedStops(group);
        if (g->gainStopCountMax() != e.max || g->gainStopCountMin() != e.min) {
            ok = false;
            *report += QStringLiteral("%1: max %2 (want %3), min %4 (want %5); ")
                           .arg(group->text(0))
                           .arg(g->gainStopCountMax())
                           .arg(e.max)
                           .arg(g->gainStopCountMin())
                           .arg(e.min);
        }
    }
    return ok;
}

#define CHECK_STOPS(w)                                                                                               \
    do {                                                                                                             \
        QString report;                                                                                              \
        QVERIFY2(stopsHold(w, &report), qPrintable(report));                                                         \
    } while (false)

QPushButton *gainButton(groupController *g, bool up)
{
    return g->findChild<QPushButton *>(QLatin1String(up ? "gainUpButton" : "gainDownButton"));
}

void moveGroup(MainWindow &w, dndTreeWidgetItem *group, dndTreeWidgetItem *target)
{
    w.groupTree->expandAll();
    treedrag::Handler drag(treedrag::onto(w.groupTree, target));
    treedrag::drag(w.groupTree, {group});
}

dndTreeWidgetItem *itemOf(const MainWindow &w, groupController *g)
{
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < w.groupTree->topLevelItemCount(); ++i)
        MainWindow::collectChildItems(w.groupTree->topLevelItem(i), items);
    for (QTreeWidgetItem *item : qAsConst(items)) {
        auto *i2 = static_cast<dndTreeWidgetItem *>(item);
        if (i2->isGroup() && i2->getGroupController() == g)
            return i2;
    }
    return nullptr;
}

} // namespace

class TestGroupStopsMoves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }

    // The jammed fader: S is moved onto Mains, answered Yes, and
    // taking Mains' gain puts S's member on +6 dB. A step down on S lets the
    // member leave it, and then Mains' up button must raise Mains again.
    void stepAfterMoveWithYes()
    {
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::Yes);
        WindowPtr w = makeWindow();
        w->show();
        addDevice(*w, kAmp);
        dndTreeWidgetItem *mains = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *s = addGroup(*w, QStringLiteral("S"));
        groupController *mc = mains->getGroupController();
        groupController *sc = s->getGroupController();
        mc->setAbsGain(1.0f);
        dndTreeWidgetItem *member = join(*w, s, 0, kAmp);
        groupChannel *tile = member->getChannelController();
        QVERIFY(tile);
        tile->setAbsGain(0.0f); // S at -6 dB, its member 6 dB above

        moveGroup(*w, s, mains);
        QCOMPARE(sc->getParentGroup(), mc);
        QCOMPARE(sc->getGain(), 1.0f);
        QVERIFY(tile->isAtMaxGain());
        QCOMPARE(mc->gainStopCountMax(), 1);
        CHECK_STOPS(*w);

        gainButton(sc, false)->click();
        QVERIFY(!tile->isAtMaxGain());
        QCOMPARE(mc->gainStopCountMax(), 0);
        CHECK_STOPS(*w);
        gainButton(mc, true)->click();
        QCOMPARE(mc->getGain(), 1.5f);
    }

    void movesAnswersAndLimits_data()
    {
        QTest::addColumn<bool>("fromSubGroup"); // S under Other, else top-level
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("upper");        // the +6 dB limit, else -60 dB
        QTest::addColumn<float>("mainsGain");
        QTest::addColumn<float>("sGain");
        QTest::addColumn<float>("memberGain");
        QTest::addColumn<bool>("memberAtLimit"); // after the move
        QTest::addColumn<bool>("sAtLimit");      // S's own gain, after the move

        QTest::newRow("top, Yes, member lands on +6") << false << true << true << 1.0f << -6.0f << 0.0f << true << false;
        QTest::newRow("top, Yes, member lands on -60")
            << false << true << false << -12.0f << -6.0f << -55.0f << true << false;
        QTest::newRow("sub, Yes, member lands on +6") << true << true << true << 1.0f << -6.0f << 0.0f << true << false;
        QTest::newRow("sub, Yes, member lands on -60")
            << true << true << false << -12.0f << -6.0f << -55.0f << true << false;
        QTest::newRow("top, Yes, member on +6 before") << false << true << true << -6.0f << -6.0f << 6.0f << true
                                                       << false;
        QTest::newRow("sub, No, member on +6 before") << true << false << true << 1.0f << -6.0f << 6.0f << true
                                                      << false;
        QTest::newRow("sub, No, member on -60 before")
            << true << false << false << -12.0f << -6.0f << -60.0f << true << false;
        QTest::newRow("top, No, gains kept, no limit") << false << false << true << 1.0f << -6.0f << 0.0f << false
                                                       << false;
        QTest::newRow("sub, Yes, S itself lands on -60")
            << true << true << false << -60.0f << -6.0f << -20.0f << true << true;
        QTest::newRow("top, Yes, S itself lands on +6") << false << true << true << 6.0f << -6.0f << -20.0f << false
                                                        << true;
    }

    // After each move, answer, step and removal every group holds exactly
    // its members on a limit; a stop released below frees the group above.
    void movesAnswersAndLimits()
    {
        QFETCH(bool, fromSubGroup);
        QFETCH(bool, yes);
        QFETCH(bool, upper);
        QFETCH(float, mainsGain);
        QFETCH(float, sGain);
        QFETCH(float, memberGain);
        QFETCH(bool, memberAtLimit);
        QFETCH(bool, sAtLimit);

        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        WindowPtr w = makeWindow();
        w->show();
        addDevice(*w, kAmp);
        dndTreeWidgetItem *top = addGroup(*w, QStringLiteral("Top"));
        dndTreeWidgetItem *mains = addGroup(*w, QStringLiteral("Mains"), top);
        dndTreeWidgetItem *other = addGroup(*w, QStringLiteral("Other"));
        dndTreeWidgetItem *s = addGroup(*w, QStringLiteral("S"), fromSubGroup ? other : nullptr);
        QVERIFY(mains && other && s);
        groupController *mc = mains->getGroupController();
        groupController *oc = other->getGroupController();
        groupController *sc = s->getGroupController();
        top->getGroupController()->setAbsGain(0.0f);
        mc->setAbsGain(mainsGain);
        oc->setAbsGain(-6.0f);
        sc->setAbsGain(sGain);
        groupChannel *tile = join(*w, s, 0, kAmp)->getChannelController();
        groupChannel *quiet = join(*w, s, 1, kAmp)->getChannelController();
        groupChannel *mainsTile = join(*w, mains, 2, kAmp)->getChannelController();
        QVERIFY(tile && quiet && mainsTile);
        tile->setAbsGain(memberGain);
        quiet->setAbsGain(-20.0f);
        mainsTile->setAbsGain(-20.0f);
        CHECK_STOPS(*w);

        prompts.setDefaultAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
        moveGroup(*w, s, mains);
        s = itemOf(*w, sc);
        QVERIFY(s);
        QCOMPARE(s->parent(), mains);
        QCOMPARE(sc->getGain() == mainsGain, yes);
        QCOMPARE(upper ? tile->isAtMaxGain() : tile->isAtMinGain(), memberAtLimit);
        const bool sOnLimit = upper ? sc->getGain() >= groupController::kMaxGain
                                    : sc->getGain() <= groupController::kMinGain;
        QCOMPARE(sOnLimit, sAtLimit);
        QCOMPARE(oc->gainStopCountMax() + oc->gainStopCountMin(), 0); // nothing left behind
        CHECK_STOPS(*w);
        const auto onLimit = [upper](const groupChannel *t) { return upper ? t->isAtMaxGain() : t->isAtMinGain(); };
        const int held = int(onLimit(tile)) + int(onLimit(quiet)) + int(sAtLimit);
        QCOMPARE(upper ? mc->gainStopCountMax() : mc->gainStopCountMin(), held);

        // A step of S away from the limit frees Mains in that direction (the
        // member's stop ends, and so does S's own): Mains moves that way
        // again unless its own gain is on the limit.
        gainButton(sc, !upper)->click();
        CHECK_STOPS(*w);
        QCOMPARE(upper ? mc->gainStopCountMax() : mc->gainStopCountMin(), 0);
        const float before = mc->getGain();
        gainButton(mc, upper)->click();
        if (upper ? before < groupController::kMaxGain : before > groupController::kMinGain)
            QCOMPARE(mc->getGain(), before + (upper ? 0.5f : -0.5f));
        CHECK_STOPS(*w);

        // Back onto the limit through Mains, then S moves on to Other and
        // the member is removed: nothing stays counted anywhere.
        for (int i = 0; i < 140; ++i)
            gainButton(mc, upper)->click();
        CHECK_STOPS(*w);
        prompts.setDefaultAnswer(QMessageBox::No);
        moveGroup(*w, s, other);
        s = itemOf(*w, sc);
        QVERIFY(s);
        QCOMPARE(s->parent(), other);
        CHECK_STOPS(*w);
        for (int i = 0; i < s->childCount(); ++i) {
            auto *child = static_cast<dndTreeWidgetItem *>(s->child(i));
            if (child->getChannelController() == tile) {
                w->removeTreeItem(child);
                delete child;
                break;
            }
        }
        CHECK_STOPS(*w);
        QCOMPARE(upper ? mc->gainStopCountMax() : mc->gainStopCountMin(),
                 upper ? int(mainsTile->isAtMaxGain()) : int(mainsTile->isAtMinGain()));

        // Removing S releases whatever it still held in Other.
        w->removeTreeItem(s);
        delete s;
        CHECK_STOPS(*w);
        QCOMPARE(oc->gainStopCountMax() + oc->gainStopCountMin(), 0);
    }
};

QTEST_MAIN(TestGroupStopsMoves)
#include "tst_groupstops_moves.moc"
