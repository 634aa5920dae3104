// The group tree on its own: its items, making groups and channels, moving
// channels and groups by drag and drop (through the tree's drag seam and
// synthetic drop events), its refusals, and payloads from other programs.

#include "support_standin.h"
#include "support_treedrag.h"

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/client.h"
#include "link/channelkey.h"
#include "link/controlleritem.h"
#include "link/prompt.h"
#include "support/promptrecorder.h"

#include <QtCore/QPointer>
#include <QtTest/QtTest>

using controlleritem::Element;

namespace {

// Marks an item as a group when stored in column 0 under Qt::UserRole. The match is exact and
// case-sensitive, so "group_item" does not count. Channel items hold their decimal channel key in
// the same place.
const QString kGroup = QStringLiteral("GROUP_ITEM");

// A shown tree: group A (channels a1, a2 and sub-group S with s1), group B
// (b1) and group H (empty), every group with a controller, a1 with a tile.
struct Fixture
{
    // Declared before the tree, so it is destroyed after it. The tile made for a1 points at this
    // object, and the destructor body deletes that tile while the device still exists.
    client device;
    dndQTreeWidget tree;
    // The tree owns these items. A move that succeeds makes new items at the target and deletes
    // the dragged ones, so a pointer to a moved item is dead afterwards, and the tests set it to
    // null.
    dndTreeWidgetItem *a = nullptr, *s = nullptr, *b = nullptr, *h = nullptr;
    dndTreeWidgetItem *a1 = nullptr, *a2 = nullptr, *s1 = nullptr, *b1 = nullptr;
    // Owned here, because items do not delete their controllers. The order is that of creation: A
    // is 0, S is 1, B is 2 and H is 3, and topLevelGroupMovesUnderAnother relies on S being at
    // index 1.
    QList<groupController *> controllers;

    // Builds the start state that shape() reports as "A(31 ch1,31 ch2,S(31 ch3)) B(32 ch1) H". The
    // expected shapes in the tests follow from it, so adding or reordering items here changes them
    // too.
    Fixture()
    {
        a = group(nullptr, "A");
        a1 = channel(a, 0, 31);
        a2 = channel(a, 1, 31);
        s = group(a, "S");
        s1 = channel(s, 2, 31);
        b = group(nullptr, "B");
        b1 = channel(b, 0, 32);
        h = group(nullptr, "H");
        device.setNumChannelOutputs(4);
        device.setMatchIndex(31);
        // Output 0 and device number 31 are the ones in a1's key. The other channels have no tile,
        // so getChannelController() is null for them.
        a1->setChannelController(new groupChannel(&device, 0));
        tree.resize(400, 600);
        tree.show();
        // Items inside a collapsed group have no rectangle in the viewport, and the synthetic
        // mouse and drop events are aimed at item positions.
        tree.expandAll();
    }
    // Runs while the tree still exists, so tiles are found through the items that hold them now,
    // including items re-created by a group move. Items without a tile give null, which delete
    // accepts. The tree deletes its items afterwards.
    ~Fixture()
    {
        for (QTreeWidgetItem *item : all())
            delete static_cast<dndTreeWidgetItem *>(item)->getChannelController();
        qDeleteAll(controllers);
    }

    // Adds a group item with its own controller; a null parent makes it top-level. A sub-group's
    // controller is also linked to its parent's, so that a limit held by S counts in A and S is
    // subject to A's gain changes until the link is cut.
    dndTreeWidgetItem *group(dndTreeWidgetItem *parent, const char *name)
    {
        dndTreeWidgetItem *item = tree.createChildItem(parent, QString::fromLatin1(name), kGroup);
        auto *controller = new groupController(nullptr, QString::fromLatin1(name));
        controllers << controller;
        item->setGroupController(controller);
        if (parent)
            linkSubGroup(parent->getGroupController(), controller);
        return item;
    }
    // The key uses the zero-based channel and the text the one-based one: channel(s, 2, 31) is
    // shown as "31 ch3" but has the key of channel 2 on device 31.
    dndTreeWidgetItem *channel(dndTreeWidgetItem *parent, int ch, int id)
    {
        return tree.createChildItem(parent, QStringLiteral("%1 ch%2").arg(id).arg(ch + 1),
                                    QString::number(channelKeyInt(ch, id)));
    }
    // Walks each top-level item level by level. The inner list grows while it is read, so the loop
    // goes by index and asks for the size each time. For A the result is A, a1, a2, S, s1.
    QList<QTreeWidgetItem *> all() const
    {
        QList<QTreeWidgetItem *> items;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            QList<QTreeWidgetItem *> below{tree.topLevelItem(i)};
            for (int j = 0; j < below.size(); ++j) {
                items << below.at(j);
                for (int c = 0; c < below.at(j)->childCount(); ++c)
                    below << below.at(j)->child(c);
            }
        }
        return items;
    }
    // The tree as text: name(children...) per top-level item.
    QString shape() const
    {
        // A std::function rather than an auto lambda, because the body calls itself through the
        // captured name. Groups without children are written without brackets, so an empty H is
        // just "H".
        std::function<QString(QTreeWidgetItem *)> text = [&](QTreeWidgetItem *item) {
            QStringList children;
            for (int c = 0; c < item->childCount(); ++c)
                children << text(item->child(c));
            return item->text(0) + (children.isEmpty() ? QString() : QLatin1Char('(') + children.join(',') + ')');
        };
        QStringList tops;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            tops << text(tree.topLevelItem(i));
        return tops.join(' ');
    }
};

// Wraps raw payload bytes in the format the tree reads, so a drop can be made without a drag from
// the tree. The caller owns the result; the tests keep it in a QScopedPointer.
QMimeData *mimeOf(const QByteArray &payload)
{
    auto *mime = new QMimeData;
    mime->setData(controlleritem::kMimeType, payload);
    return mime;
}

} // namespace

// Slots that need a tree build their own, so no items or selections carry over between tests. The
// prompt handler is set through a free function and is not tied to a tree, so a test that installs
// one must also take it away.
class TestGroupTree : public QObject
{
    Q_OBJECT

private slots:
    // QPointer turns null when its object is deleted, which lets the test tell an item that merely
    // lets go of a controller from one that deletes it.
    void itemHoldsButNeverDeletesOnItsOwn()
    {
        QPointer<groupController> controller = new groupController;
        client device;
        QPointer<groupChannel> tile = new groupChannel(&device, 0);
        {
            // This item goes out of scope while holding both objects, and they must survive it.
            // Only the explicit delete calls on the second item may end them, and those must also
            // clear what the item holds.
            dndTreeWidgetItem item;
            QVERIFY(!item.getGroupController());
            QVERIFY(!item.getChannelController());
            item.deleteGroupController(); // nothing held: nothing happens
            item.deleteChannelController();
            item.setGroupController(controller);
            item.setChannelController(tile);
        }
        QVERIFY(controller && tile);
        dndTreeWidgetItem item;
        item.setGroupController(controller);
        item.setChannelController(tile);
        item.deleteGroupController();
        item.deleteChannelController();
        QVERIFY(!controller && !tile);
        QVERIFY(!item.getGroupController() && !item.getChannelController());

        item.setData(0, Qt::UserRole, QStringLiteral("group_item"));
        QVERIFY(!item.isGroup());
        item.setData(0, Qt::UserRole, kGroup);
        QVERIFY(item.isGroup());
    }

    // Follows one tree through successive additions; the signal counts are running totals, so a
    // new step inserted here shifts the later ones.
    void makingGroupsAndChannels()
    {
        dndQTreeWidget tree;
        QSignalSpy groups(&tree, &dndQTreeWidget::groupAdded);
        QSignalSpy channels(&tree, &dndQTreeWidget::channelAdded);
        tree.addGroup(QStringLiteral("Mains"));
        QCOMPARE(tree.topLevelItemCount(), 1);
        auto *mains = static_cast<dndTreeWidgetItem *>(tree.topLevelItem(0));
        QCOMPARE(groups.count(), 1);
        QCOMPARE(groups.at(0).at(0).value<dndTreeWidgetItem *>(), mains);
        QCOMPARE(mains->foreground(0).color(), QColor(188, 217, 233));

        // A selected current group gets a sub-group; a current channel does not.
        tree.setCurrentItem(mains);
        mains->setSelected(true);
        tree.addGroup(QStringLiteral("Subs"));
        QCOMPARE(mains->childCount(), 1);
        QVERIFY(mains->isExpanded());
        const int key = channelKeyInt(3, 31);
        // The key goes in as decimal text and must come back as the same integer, both in the
        // channelAdded signal and from channelKey().
        dndTreeWidgetItem *ch = tree.createChildItem(mains, QStringLiteral("31 ch4"), QString::number(key));
        QCOMPARE(channels.count(), 1);
        QCOMPARE(channels.at(0).at(0).toInt(), key);
        QCOMPARE(ch->channelKey(), key);
        tree.setCurrentItem(ch);
        ch->setSelected(true);
        tree.addGroup(QStringLiteral("Delays"));
        QCOMPARE(tree.topLevelItemCount(), 2);
        QCOMPARE(tree.createChildItem(nullptr, QStringLiteral("Fills"), QString())->parent(), nullptr);
        // One announcement each for Mains, Subs, Delays and Fills. The channel went to
        // channelAdded instead.
        QCOMPARE(groups.count(), 4);
    }

    // Two channels of A and a group selected, dragged onto H: the payload has
    // the two channels only; H gets them as new members, and A's items are
    // announced as moved and deleted.
    void channelsMoveToAnotherGroup()
    {
        Fixture f;
        PromptRecorder prompts;
        QSignalSpy added(&f.tree, &dndQTreeWidget::channelAdded);
        QSignalSpy moved(&f.tree, &dndQTreeWidget::channelMoved);
        QList<dndTreeWidgetItem *> announced;
        // The check runs inside the signal, since the old item is deleted soon after. A failing
        // QCOMPARE here leaves only the lambda, but the test is still marked as failed.
        connect(&f.tree, &dndQTreeWidget::channelMoved, this, [&](dndTreeWidgetItem *item) {
            announced << item;
            QCOMPARE(item->parent(), f.a); // still in its old group when announced
        });
        const QList<dndTreeWidgetItem *> dragged{f.a1, f.a2};
        treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
        // B is selected between the two channels to show that a mixed selection drops its groups:
        // the payload has two items, and B is unchanged in the final shape.
        treedrag::drag(&f.tree, {f.a1, f.b, f.a2});

        QCOMPARE(drag.drags, 1);
        const controlleritem::Document doc = controlleritem::read(drag.payload);
        QCOMPARE(doc.items.size(), 2);
        QCOMPARE(doc.items.at(0).kind, controlleritem::Kind::NewChannel);
        QCOMPARE(doc.items.at(1).kind, controlleritem::Kind::NewChannel);
        QCOMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toInt(), channelKeyInt(0, 31));
        QCOMPARE(moved.count(), 2);
        // The old items are announced in the reverse of the payload order, a2 before a1. Both are
        // already deleted here, so their addresses are only compared and never followed.
        QCOMPARE(announced, (QList<dndTreeWidgetItem *>{f.a2, f.a1}));
        QCOMPARE(f.shape(), QStringLiteral("A(S(31 ch3)) B(32 ch1) H(31 ch1,31 ch2)"));
        // One warning covers the whole drop, not one per channel.
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(prompts.requests().at(0).text,
                 QStringLiteral("Channel settings (mute, gain, delay, EQ, etc) \n\nare going to be copied from the "
                                "group settings!\n\n"));
        QCOMPARE(prompts.requests().at(0).checkBoxText, QStringLiteral("Ok I understand!"));
        QCOMPARE(prompts.requests().at(0).defaultButton, QMessageBox::Cancel);
        f.a1 = f.a2 = nullptr;
    }

    // Installs its own handler because both the answer and the check box state change between
    // drags: first Cancel, then Ok with the box ticked, then a drag that must not ask at all.
    void moveWarningCancelAndUnderstood()
    {
        Fixture f;
        const QString before = f.shape();
        int asked = 0;
        QMessageBox::StandardButton answer = QMessageBox::Cancel;
        bool tick = false;
        prompt::setHandler([&](const prompt::Request &r) {
            ++asked;
            // The request carries a pointer to the caller's check box state, which may be null, so
            // it is tested before the tick is written back.
            if (r.checkBoxChecked)
                *r.checkBoxChecked = tick;
            return answer;
        });
        QSignalSpy added(&f.tree, &dndQTreeWidget::channelAdded);
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
            treedrag::drag(&f.tree, {f.b1});
        }
        QCOMPARE(asked, 1);
        QCOMPARE(f.shape(), before); // the source keeps its items
        QCOMPARE(added.count(), 0);
        // A cancelled drop must not count as done, just as it must leave b1 in B.
        QVERIFY(!f.tree.isDropDone());

        answer = QMessageBox::Ok;
        tick = true;
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
            treedrag::drag(&f.tree, {f.b1});
        }
        QCOMPARE(asked, 2);
        QVERIFY(!f.tree.showsMoveMessage());
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.b));
            treedrag::drag(&f.tree, {f.a2});
        }
        QCOMPARE(asked, 2); // understood: no more warnings
        // The result of both accepted drags: b1 went to H with the warning, then a2 went to B
        // without it.
        QCOMPARE(f.shape(), QStringLiteral("A(31 ch1,S(31 ch3)) B(31 ch2) H(32 ch1)"));
        f.tree.setShowMoveMessage(true);
        QVERIFY(f.tree.showsMoveMessage());
        // The handler captures locals of this function by reference, so it must be gone before
        // they are.
        prompt::setHandler(nullptr);
        f.b1 = f.a2 = nullptr;
    }

    // A top-level group dragged onto another group keeps its controller and
    // its members' tiles in the re-created items.
    void topLevelGroupMovesUnderAnother_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("sync") << true;
        QTest::newRow("keep own settings") << false;
    }

    // The prompt's answer must reach groupMoved as its second argument, and in both rows the same
    // controllers and tiles must turn up in the new items.
    void topLevelGroupMovesUnderAnother()
    {
        QFETCH(bool, sync);
        Fixture f;
        PromptRecorder prompts;
        prompts.setDefaultAnswer(sync ? QMessageBox::Yes : QMessageBox::No);
        groupController *controller = f.a->getGroupController();
        groupChannel *tile = f.a1->getChannelController();
        QSignalSpy groupsMoved(&f.tree, &dndQTreeWidget::groupMoved);
        QSignalSpy added(&f.tree, &dndQTreeWidget::channelAdded);
        QSignalSpy channelsMoved(&f.tree, &dndQTreeWidget::channelMoved);
        treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
        treedrag::drag(&f.tree, {f.a});

        const controlleritem::Document doc = controlleritem::read(drag.payload);
        // The payload has one top-level entry although A has four items below it: members travel
        // inside their group, not beside it.
        QCOMPARE(doc.items.size(), 1);
        QVERIFY(doc.items.at(0).rootNode);
        // Moving a group asks only the sync question; the channel settings warning does not
        // appear.
        QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Do you want to sync initial settings from group H?\n\n")});
        QCOMPARE(groupsMoved.count(), 1);
        auto *moved = groupsMoved.at(0).at(0).value<dndTreeWidgetItem *>();
        QCOMPARE(groupsMoved.at(0).at(1).toBool(), sync);
        QVERIFY(groupsMoved.at(0).at(2).toBool());
        QCOMPARE(moved->parent(), f.h);
        QCOMPARE(moved->getGroupController(), controller);
        // Child order survives the move, so index 0 is still a1 and index 2 is still S.
        QCOMPARE(static_cast<dndTreeWidgetItem *>(moved->child(0))->getChannelController(), tile);
        QCOMPARE(static_cast<dndTreeWidgetItem *>(moved->child(2))->getGroupController(), f.controllers.at(1));
        // Members of a moved group are not announced one by one. A listener that treated them as
        // new or moved channels would handle them twice.
        QCOMPARE(added.count(), 0);
        QCOMPARE(channelsMoved.count(), 0);
        QCOMPARE(f.shape(), QStringLiteral("B(32 ch1) H(A(31 ch1,31 ch2,S(31 ch3)))"));
        f.a = f.a1 = f.a2 = f.s = f.s1 = nullptr;
    }

    // A sub-group leaves its parent: the links are cut and the limit it
    // holds is handed back to the old parent before the move is announced.
    void subGroupLeavesItsParent()
    {
        Fixture f;
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        groupController *parent = f.a->getGroupController();
        groupController *sub = f.s->getGroupController();
        // Sets the stop on the controller directly, without a tile at the limit. The link made by
        // the fixture passes it up, so A's count becomes 1.
        sub->setGainStopMin(true); // a member of S sits at -60 dB
        QCOMPARE(parent->gainStopCountMin(), 1);
        // Starts at -1 so that a signal that never came differs from the expected count of 0.
        int parentStopsWhenAnnounced = -1;
        connect(&f.tree, &dndQTreeWidget::groupMoved, this,
                [&] { parentStopsWhenAnnounced = parent->gainStopCountMin(); });
        const float subGain = sub->getGain();

        treedrag::Handler drag(treedrag::onto(&f.tree, f.b));
        treedrag::drag(&f.tree, {f.s});

        QCOMPARE(parentStopsWhenAnnounced, 0);
        QCOMPARE(sub->heldGainStopsMin(), 1); // still held, for the new parent
        // If the link were still there, this step of 3 dB down would reach S and change its gain
        // from the value noted before the drag.
        parent->setAbsGain(parent->getGain() - 3.0f);
        QCOMPARE(sub->getGain(), subGain); // no longer linked
        QCOMPARE(f.shape(), QStringLiteral("A(31 ch1,31 ch2) B(32 ch1,S(31 ch3)) H"));
        f.s = f.s1 = nullptr;
    }

    // Refused while hovering or at the drop: the tree and the source stay.
    void refusedMoves()
    {
        // Each handler lives in its own block, so one drop target is gone before the next is
        // installed. The drags do start, as the count of 1 shows; it is the drop that is refused,
        // and before any prompt.
        Fixture f;
        PromptRecorder prompts;
        const QString before = f.shape();
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.s)); // into its own sub-tree
            treedrag::drag(&f.tree, {f.a});
            QCOMPARE(drag.drags, 1);
        }
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.b1)); // onto a channel
            treedrag::drag(&f.tree, {f.a1});
        }
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.a)); // back onto its own group
            treedrag::drag(&f.tree, {f.a1});
        }
        QVERIFY(!f.tree.isDropDone());
        QCOMPARE(f.shape(), before);
        QCOMPARE(prompts.count(), 0);

        // No selection, no drag; a done drop does not carry over.
        {
            treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
            treedrag::drag(&f.tree, {f.b1});
            QVERIFY(f.tree.isDropDone());
            f.tree.clearSelection();
            // With nothing selected the count stays at 1, yet the attempt still clears the done
            // flag left by the accepted drop of b1.
            treedrag::moveWithButton(&f.tree, f.a1);
            QCOMPARE(drag.drags, 1);
            QVERIFY(!f.tree.isDropDone());
        }
        f.b1 = nullptr;
    }

    // Show mode blocks the tree: the selection goes, no drag starts, no drop
    // is taken, even one from another widget.
    void showModeBlocksDragAndDrop()
    {
        Fixture f;
        PromptRecorder prompts;
        const QString before = f.shape();
        // Selected before show mode starts, so the next check proves that entering the mode clears
        // an existing selection. The press on a2 then proves that a new one cannot be made with
        // the mouse.
        treedrag::select(&f.tree, {f.a1});
        f.tree.setShowMode(true);
        QVERIFY(f.tree.selectedItems().isEmpty());
        treedrag::press(&f.tree, f.a2);
        QVERIFY(f.tree.selectedItems().isEmpty());

        treedrag::Handler drag(treedrag::onto(&f.tree, f.h));
        f.a1->setSelected(true); // even a selection made by the program
        treedrag::moveWithButton(&f.tree, f.a1);
        QCOMPARE(drag.drags, 0);

        QScopedPointer<QMimeData> mime(mimeOf(controlleritem::write({Element::newChannel("x", 31)})));
        QCOMPARE(treedrag::dropAt(f.tree.viewport(), treedrag::centreOf(&f.tree, f.h), mime.data()),
                 Qt::IgnoreAction);
        // Calls the drop routine directly, past the event handling, so the refusal must also hold
        // there and not only in the drag events.
        QVERIFY(!f.tree.dropPayload(mime.data(), f.h));
        QCOMPARE(f.shape(), before);

        f.tree.setShowMode(false);
        QCOMPARE(f.tree.selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    // Payloads from other programs: references name nothing of a running
    // drag, keys must pass the filter, lengths must fit.
    void foreignPayloadsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Each row spoils one thing. Here the reference 0x1234 was not given out by a running
        // drag, while the channel inside the group has an acceptable key.
        Element group = Element::group(QStringLiteral("G"), true, 0x1234);
        group.children << Element::newChannel(QStringLiteral("31 ch1"), channelKeyInt(0, 31));
        QTest::newRow("group with an unknown reference") << controlleritem::write({group});
        QTest::newRow("channel of a moved group")
            << controlleritem::write({Element::channel(QStringLiteral("31 ch1"), channelKeyInt(0, 31), 0)});
        QTest::newRow("unknown channel key")
            << controlleritem::write({Element::newChannel(QStringLiteral("99 ch1"), channelKeyInt(0, 99))});
        QByteArray negative = controlleritem::write({Element::newChannel(QStringLiteral("31"), 31)});
        // The payload starts with a four-byte length, highest byte first. Setting that byte to
        // 0xff turns the signed value negative.
        negative[0] = char(0xff);
        QTest::newRow("negative length") << negative;
        QByteArray past = controlleritem::write({Element::newChannel(QStringLiteral("31"), 31)});
        // Adds one to the lowest byte of the same length, so it claims slightly more than the data
        // holds.
        past[3] = char(past[3] + 1);
        QTest::newRow("length past the data") << past;
    }

    void foreignPayloadsChangeNothing()
    {
        QFETCH(QByteArray, payload);
        Fixture f;
        PromptRecorder prompts;
        // Accepts device 31 only. The rows with unknown references use channels of 31, so the
        // filter is not what refuses them; the row for device 99 is the one it must stop.
        f.tree.setChannelFilter([](int key, bool) { return deviceIdOfKey(quint32(key)) == 31; });
        const QString before = f.shape();
        QSignalSpy added(&f.tree, &dndQTreeWidget::channelAdded);
        QSignalSpy groupsAdded(&f.tree, &dndQTreeWidget::groupAdded);
        QSignalSpy groupsMoved(&f.tree, &dndQTreeWidget::groupMoved);
        QScopedPointer<QMimeData> mime(mimeOf(payload));
        // The event goes straight to the viewport without the tree having started a drag, as a
        // drop from another program would. IgnoreAction tells the source that nothing was taken.
        QCOMPARE(treedrag::dropAt(f.tree.viewport(), treedrag::centreOf(&f.tree, f.h), mime.data()),
                 Qt::IgnoreAction);
        QCOMPARE(f.shape(), before);
        QCOMPARE(added.count() + groupsAdded.count() + groupsMoved.count(), 0);
        QVERIFY(!f.tree.isDropDone());
    }
};

// Provides main() with the QApplication that widgets need, and runs the private slots in order; a
// slot ending in _data supplies the rows for the one it is named after.
QTEST_MAIN(TestGroupTree)
#include "tst_grouptree.moc"
