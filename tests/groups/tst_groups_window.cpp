// The main window's group handling with off-line project devices: group
// colours, sub-groups and their question, channels joining and leaving with
// their list rows and marks, removing channels and groups, moves in the tree
// and show-mode refusals.

#include "support_grouprig.h"
#include "support_treedrag.h"

#include "app/simpletextinput.h"
#include "groups/groupchannel.h"
#include "link/biquad.h"
#include "support/promptrecorder.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <memory>

using namespace grouprig;

// Drives the main window's group tree, channel list and prompts without amplifiers and checks that
// they agree after an edit. Each test function builds its own window, so counters, colours and
// devices do not carry over. A typical test adds devices and groups, joins channels, clears the
// recorded prompts and the projectChanged flag, performs one action, then compares the tree, the
// free-channel list, the group's channel table and the overview marks. Where an action would ask
// the operator something, a PromptRecorder or a handler set by the test must be in place
// beforehand to answer. Deleted controllers and tiles are watched through QPointer.
class TestGroupsWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function, so the environment is set up before a
    // window exists.
    void initTestCase() { initEnvironment(); }

    // The colour is picked by the value of groupCounter when the group is made, not by looking for
    // one that is free. The first window pins the colours for counter values 0 to 3.
    void groupColoursFollowTheCounter()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        const QList<QColor> first{{105, 38, 140}, {162, 115, 42}, {139, 164, 79}, {66, 93, 164}};
        QList<QColor> got;
        for (int i = 0; i < 4; ++i)
            got << colourOf(addGroup(*w, QStringLiteral("G%1").arg(i))->getGroupController());
        QCOMPARE(got, first);
        QCOMPARE(w->groupCounter, 4);

        // A second window counts from zero again. Three groups bring it to 3 and removing one
        // brings it to 2, so "four" gets the colour at index 2, the one "three" was given and
        // still has.
        WindowPtr v = makeWindow();
        dndTreeWidgetItem *g1 = addGroup(*v, QStringLiteral("one"));
        addGroup(*v, QStringLiteral("two"));
        addGroup(*v, QStringLiteral("three"));
        // removeGroup works on the selection, so g1 has to be the only selected item.
        v->groupTree->clearSelection();
        g1->setSelected(true);
        v->removeGroup();
        QCOMPARE(v->groupCounter, 2);
        QCOMPARE(colourOf(addGroup(*v, QStringLiteral("four"))->getGroupController()), first.at(2));
    }

    // The loading row carries the answer Yes on purpose: if the question were asked there after
    // all, the sub-group would take over the settings and the checks for an unsynced group would
    // fail.
    void subGroupFollowsItsParent_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("answer");
        QTest::newRow("project loading") << true << int(QMessageBox::Yes);
        QTest::newRow("answer No") << false << int(QMessageBox::No);
        QTest::newRow("answer Yes") << false << int(QMessageBox::Yes);
    }

    // Gives the parent settings that can be recognised, adds a sub-group under one data row, then
    // checks three things in turn: what was asked, what was taken over at once, and what follows
    // the parent afterwards.
    void subGroupFollowsItsParent()
    {
        QFETCH(bool, loading);
        QFETCH(int, answer);
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::StandardButton(answer));
        WindowPtr w = makeWindow();
        groupController *p = addGroup(*w, QStringLiteral("Mains"))->getGroupController();
        p->setLocalEqBandType(2, Biquad::LowShelf);
        p->setLocalEqBandFreq(2, 150.0f);
        p->setLocalEqBandGain(2, 3.0f);
        p->setAbsGain(-12.0f);
        p->setPolarity(true);
        // Drops anything recorded while the parent was made, so the later comparison sees only
        // what adding the sub-group asked.
        prompts.clear();

        // The flag covers just the creation of the sub-group. It is reset before the first check
        // that could leave the function, and the linking checks run with a project that is no
        // longer loading.
        w->projectLoading = loading;
        dndTreeWidgetItem *subItem = addGroup(*w, QStringLiteral("Subs"), w->groupTree->topLevelItem(0)
                                                                           ? static_cast<dndTreeWidgetItem *>(
                                                                               w->groupTree->topLevelItem(0))
                                                                           : nullptr);
        w->projectLoading = false;
        QVERIFY(subItem);
        groupController *s = subItem->getGroupController();
        QVERIFY(s);
        QCOMPARE(s->getParentGroup(), p);
        QCOMPARE(prompts.texts(),
                 loading ? QStringList()
                         : QStringList{QStringLiteral("Do you want to sync initial settings from group Mains?\n\n")});
        // True for the "answer Yes" row alone: "answer No" fails the second condition, and
        // "project loading" fails the first although its answer is Yes.
        const bool sync = !loading && answer == QMessageBox::Yes;
        // The parent's bands are copied whatever the answer (the type not
        // resetting the others); an unslaved band takes them when slaved.
        QCOMPARE(s->getEqBandParentSlaveChBox(2), sync);
        // Slaving the band and then syncing it pulls in the parent's values, so all three rows
        // must end with a low shelf at 150 and a gain of 3, whether or not the settings were taken
        // over.
        s->setEqBandParentSlaveChBox(2, true);
        s->syncEqParams(2);
        QCOMPARE(s->getEqBandType(2), int(Biquad::LowShelf));
        QCOMPARE(s->getEqBandFreq(2), 150.0f);
        QCOMPARE(s->getEqBandGain(2), 3.0f);
        // Compares two truth values, so a row without sync demands that the gain is not -12,
        // rather than leaving it unchecked.
        QCOMPARE(s->getGain() == -12.0f, sync);
        QCOMPARE(s->getPolarity(), sync);

        // Linked: relative gain steps and the polarity follow.
        const float before = s->getGain();
        // The step is relative. The parent goes from -12 to -10; a synced sub-group does the same,
        // while an unsynced one moves by 2 from its own starting gain and keeps its distance.
        p->setAbsGain(p->getGain() + 2.0f);
        QCOMPARE(s->getGain(), before + 2.0f);
        p->setPolarity(false);
        QVERIFY(!s->getPolarity());
        QCOMPARE(w->groupCounter, 2);
    }

    // The new sub-group is linked to its parent before the operator is
    // asked, and linked once.
    void subGroupLinkedBeforeTheQuestion()
    {
        WindowPtr w = makeWindow();
        dndTreeWidgetItem *mains = nullptr;
        {
            // The recorder lives only for the first group; its scope ends before the test installs
            // its own handler, so the two never compete for the same question.
            PromptRecorder none;
            mains = addGroup(*w, QStringLiteral("Mains"));
        }
        groupController *p = mains->getGroupController();
        int asked = 0;
        bool linkedWhenAsked = false;
        // Runs in the middle of addGroup, while the question is open. It tests the link by effect:
        // it unmutes the parent, looks whether the newest child's mute followed, and mutes the
        // parent again. Answering No keeps the parent's settings from being taken over.
        prompt::setHandler([&](const prompt::Request &) {
            ++asked;
            // The new item is expected as the last child. With no child yet the index is -1, for
            // which child() returns null, and linkedWhenAsked then stays false instead of the
            // handler crashing.
            auto *item = static_cast<dndTreeWidgetItem *>(mains->child(mains->childCount() - 1));
            groupController *s = item ? item->getGroupController() : nullptr;
            if (s) {
                p->setMute(false);
                linkedWhenAsked = !s->getMute();
                p->setMute(true);
            }
            return QMessageBox::No;
        });
        dndTreeWidgetItem *sub = addGroup(*w, QStringLiteral("Subs"), mains);
        // The handler captures local variables by reference, so it must be taken out before this
        // function returns; a later prompt would otherwise write to variables that no longer
        // exist.
        prompt::setHandler(nullptr);
        QCOMPARE(asked, 1);
        QVERIFY(linkedWhenAsked);
        groupController *s = sub->getGroupController();
        QCOMPARE(s->getParentGroup(), p);
        // Shows that the link exists once: with two connections the parent's single step of 1
        // would move the sub-group by 2.
        const float before = s->getGain();
        p->setAbsGain(p->getGain() + 1.0f);
        QCOMPARE(s->getGain(), before + 1.0f);
    }

    // The click handler does not return until its modal dialog is closed, so the ModalAnswer that
    // operates the dialog is created before each click and kept in scope until the handler is
    // back.
    void addGroupButton()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        // Returns a callable that holds its own copy of the name, because the temporary passed in
        // is gone by the time the dialog opens and the callable runs.
        auto typeAndOk = [](const QString &name) {
            return [name](simpleTextInput *d) {
                d->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(name);
                d->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
            };
        };
        {
            // The label text is copied while the dialog is open and compared after the click
            // handler has returned.
            QString label;
            windowrig::ModalAnswer<simpleTextInput> answer([&](simpleTextInput *d) {
                label = d->labelText();
                typeAndOk(QStringLiteral("Mains"))(d);
            });
            w->on_addGroup_clicked();
            QCOMPARE(label, QStringLiteral("enter group name:"));
        }
        QCOMPARE(w->groupTree->topLevelItemCount(), 1);
        QCOMPARE(w->groupTree->topLevelItem(0)->text(0), QStringLiteral("Mains"));
        QVERIFY(w->projectChanged);

        // Cleared so that the two attempts below, OK with an empty name and Cancel, can be shown
        // to leave the project unchanged. Both must also pass without a message box.
        w->projectChanged = false;
        {
            windowrig::ModalAnswer<simpleTextInput> answer(typeAndOk(QString()));
            w->on_addGroup_clicked();
        }
        {
            windowrig::ModalAnswer<simpleTextInput> answer(
                [](simpleTextInput *d) { d->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click(); });
            w->on_addGroup_clicked();
        }
        QCOMPARE(w->groupTree->topLevelItemCount(), 1);
        QVERIFY(!w->projectChanged);
        QCOMPARE(prompts.count(), 0);
    }

    // The slot is given by name and called through the meta-object, so a row needs a slot without
    // arguments, spelled exactly as declared.
    void showModeRefusesStructuralEdits_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("add group") << "on_addGroup_clicked" << "Cannot add group in showmode";
        QTest::newRow("remove group") << "removeGroup" << "Cannot remove group in showmode";
        QTest::newRow("add channels") << "on_moveCh_clicked" << "Cannot move channel in showmode";
        QTest::newRow("remove channels") << "on_removeCh_clicked" << "Cannot remove channels in showmode";
    }

    // Prepares a state in which any of the four edits would have something to work on: a current
    // and selected group, a selected member and a selected list row. A refusal can then only come
    // from show mode, not from an empty selection.
    void showModeRefusesStructuralEdits()
    {
        QFETCH(QString, slot);
        QFETCH(QString, text);
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        addDevice(*w, 31);
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *ch = join(*w, g, 0, 31);
        w->groupTree->setCurrentItem(g);
        g->setSelected(true);
        ch->setSelected(true);
        w->groupingChannelList->selectRow(0);
        const QList<int> list = listKeys(*w);
        byName<QAction>(w.get(), "actionShow")->trigger();
        // Forgets whatever the preparation and the switch to show mode recorded or changed, so the
        // refusal must be the one and only prompt.
        prompts.clear();
        w->projectChanged = false;

        // invokeMethod returns false when no such slot exists, so a renamed slot fails here
        // instead of passing as an edit that did nothing.
        QVERIFY(QMetaObject::invokeMethod(w.get(), slot.toLatin1().constData()));
        QCOMPARE(prompts.texts(), QStringList{text});
        QCOMPARE(prompts.requests().at(0).title, QStringLiteral("Varnolith"));
        QCOMPARE(w->groupTree->topLevelItemCount(), 1);
        QCOMPARE(g->childCount(), 1);
        QCOMPARE(listKeys(*w), list);
        QVERIFY(!w->projectChanged);
    }

    // Channels join from the list and leave again: tiles, desktop windows,
    // the group's channel table, list rows and marks.
    void channelsJoinAndLeave()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        addDevice(*w, 31);    // single channels
        addDevice(*w, 32, 1); // 2 way + 2 way
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Mains"));
        groupController *gc = g->getGroupController();
        const QColor colour = colourOf(gc);
        // The list holds one row per lead channel, ordered by device and then channel. Device 31
        // gives four rows; device 32 gives only channels 0 and 2, since 1 and 3 belong to their
        // pairs.
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 31), channelKeyInt(1, 31), channelKeyInt(2, 31),
                                           channelKeyInt(3, 31), channelKeyInt(0, 32), channelKeyInt(2, 32)}));

        // "add channels" takes the selected rows into the current group.
        w->groupTree->setCurrentItem(g);
        // Rows are found by key because their numbers shift as the list changes. setRangeSelected
        // adds to the selection, so it is emptied first and both rows are selected at the end.
        w->groupingChannelList->clearSelection();
        for (int key : {channelKeyInt(1, 31), channelKeyInt(0, 32)})
            w->groupingChannelList->setRangeSelected(QTableWidgetSelectionRange(listRow(*w, key), 0, listRow(*w, key), 4),
                                                     true);
        w->projectChanged = false;
        w->on_moveCh_clicked();
        QCOMPARE(g->childCount(), 2);
        auto *first = static_cast<dndTreeWidgetItem *>(g->child(0));
        // Members are added in list order, device 31 before 32. The channel table compared further
        // down has its own order, with channel 0 of 32 ahead of channel 1 of 31.
        QCOMPARE(first->channelKey(), channelKeyInt(1, 31));
        QVERIFY(first->text(0).startsWith(QStringLiteral("31 \"")));
        // Keys count channels from 0 and the texts count from 1, so channel 1 is shown as "ch2".
        QVERIFY(first->text(0).contains(QStringLiteral("ch2 ")));
        for (int i = 0; i < 2; ++i) {
            auto *item = static_cast<dndTreeWidgetItem *>(g->child(i));
            QVERIFY(item->getChannelController());
            QCOMPARE(windowsOf(*w, item->getChannelController()), 1);
        }
        QCOMPARE(windowsOf(*w, gc), 1);
        QCOMPARE(editorKeys(gc), (QList<int>{channelKeyInt(0, 32), channelKeyInt(1, 31)}));
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 31), channelKeyInt(2, 31), channelKeyInt(3, 31),
                                           channelKeyInt(2, 32)}));
        QCOMPARE(overviewGroups(*w, 31), (QStringList{"", "Mains", "", ""}));
        QCOMPARE(overviewGroups(*w, 32), (QStringList{"Mains", "Mains", "", ""})); // with its linked channel
        QCOMPARE(groupCell(*w, channelKeyInt(1, 31))->text(), QStringLiteral("Mains"));
        QCOMPARE(groupCell(*w, channelKeyInt(1, 31))->background().color(), colour);
        QVERIFY(w->projectChanged);

        // Cancel removes nothing and changes nothing.
        w->groupTree->clearSelection();
        g->child(0)->setSelected(true);
        w->projectChanged = false;
        // A queued answer serves one question. The second removal below gets the recorder's
        // default answer again and goes through.
        prompts.queueAnswer(QMessageBox::Cancel);
        w->on_removeCh_clicked();
        QCOMPARE(prompts.texts().last(), QStringLiteral("Are you sure you want to remove selected channels?"));
        QCOMPARE(g->childCount(), 2);
        QVERIFY(!w->projectChanged);

        // Ok: the rows come back at their places (channel 1 between 0 and 2).
        g->child(1)->setSelected(true);
        // The QPointer turns null when the tile is destroyed, so the check after the removal
        // proves deletion, not just that the tile left the group.
        QPointer<groupChannel> tile = static_cast<dndTreeWidgetItem *>(g->child(0))->getChannelController();
        const int asked = prompts.count();
        w->on_removeCh_clicked();
        QCOMPARE(prompts.count(), asked + 1); // asked once for both
        QCOMPARE(g->childCount(), 0);
        QVERIFY(!tile);
        QVERIFY(editorKeys(gc).isEmpty());
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 31), channelKeyInt(1, 31), channelKeyInt(2, 31),
                                           channelKeyInt(3, 31), channelKeyInt(0, 32), channelKeyInt(2, 32)}));
        // The row is looked up anew, as its earlier number means nothing after rows were taken out
        // and put back.
        const int back = listRow(*w, channelKeyInt(1, 31));
        QCOMPARE(w->groupingChannelList->item(back, 0)->text(), QStringLiteral("31"));
        QCOMPARE(w->groupingChannelList->item(back, 0)->background().color(), QColor(115, 0, 0)); // off-line
        QVERIFY(!(w->groupingChannelList->item(back, 0)->flags() & Qt::ItemIsEditable));
        QCOMPARE(overviewGroups(*w, 32), (QStringList{"", "", "", ""}));
        QCOMPARE(groupCell(*w, channelKeyInt(1, 31))->text(), QString());
        QVERIFY(w->projectChanged);
    }

    // A 4 way device has a single lead channel and so a single list row. Joining channel 0
    // therefore empties the list, while the overview names the group at all four channels.
    void fourWayMarkCoversAllFourChannels()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        addDevice(*w, 33, 9); // 4 way
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Subs"));
        join(*w, g, 0, 33);
        QCOMPARE(overviewGroups(*w, 33), (QStringList{"Subs", "Subs", "Subs", "Subs"}));
        QVERIFY(listKeys(*w).isEmpty());
    }

    // One question for a group with a sub-tree; every controller and tile
    // goes, every channel comes back, the counter drops by the groups.
    void removingAGroupWithItsSubTree()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        addDevice(*w, 31);
        addDevice(*w, 32);
        dndTreeWidgetItem *top = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *sub = addGroup(*w, QStringLiteral("Subs"), top);
        dndTreeWidgetItem *other = addGroup(*w, QStringLiteral("Fills"));
        join(*w, top, 0, 31);
        join(*w, sub, 2, 31);
        join(*w, sub, 1, 32);
        // Two devices with four single channels give eight rows, and three channels have joined.
        QCOMPARE(listKeys(*w).size(), 5);
        // Collects what must be destroyed: two controllers here and three tiles from the loop. The
        // sub-group is itself a child of "Mains" but has no channel tile, so the loop passes over
        // it and the total is 5.
        QList<QPointer<QObject>> gone{top->getGroupController(), sub->getGroupController()};
        for (dndTreeWidgetItem *item : {top, sub})
            for (int i = 0; i < item->childCount(); ++i)
                if (auto *tile = static_cast<dndTreeWidgetItem *>(item->child(i))->getChannelController())
                    gone << tile;
        QCOMPARE(gone.size(), 5);
        prompts.clear();

        w->groupTree->clearSelection();
        top->setSelected(true);
        // Selecting a second group checks that one call removes one group. The counter drops from
        // 3 to 1, for "Mains" and "Subs", and "Fills" stays.
        other->setSelected(true);
        w->removeGroup();
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(prompts.requests().at(0).text, QStringLiteral("Are you sure you want to remove group \"Mains\" ?"));
        QCOMPARE(prompts.requests().at(0).informativeText, QStringLiteral("All subgroups and channels will be removed"));
        for (const QPointer<QObject> &p : gone)
            QVERIFY(!p);
        QCOMPARE(w->groupTree->topLevelItemCount(), 1); // only the first selected group
        QCOMPARE(w->groupCounter, 1);
        // Every channel back in its place, the list sorted and sorting on.
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 31), channelKeyInt(1, 31), channelKeyInt(2, 31),
                                           channelKeyInt(3, 31), channelKeyInt(0, 32), channelKeyInt(1, 32),
                                           channelKeyInt(2, 32), channelKeyInt(3, 32)}));
        // A QTableWidget with sorting on can move a row while its cells are still being filled, so
        // code that adds rows has reason to switch sorting off; it must be on again afterwards.
        QVERIFY(w->groupingChannelList->isSortingEnabled());

        // A group without children asks without the informative text; Cancel keeps it.
        prompts.clear();
        prompts.queueAnswer(QMessageBox::Cancel);
        w->groupTree->clearSelection();
        w->groupTree->topLevelItem(0)->setSelected(true);
        w->removeGroup();
        QCOMPARE(prompts.requests().at(0).informativeText, QString());
        QCOMPARE(w->groupTree->topLevelItemCount(), 1);
    }

    // Moving channels by drag and drop: the new member gets a tile, the old
    // tile goes and its group forgets it; a channel dropped back into its
    // own group (in a mixed selection) stays in that group's channel table.
    void channelsMovedInTheTree()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        w->show();
        addDevice(*w, 31);
        dndTreeWidgetItem *a = addGroup(*w, QStringLiteral("A"));
        dndTreeWidgetItem *b = addGroup(*w, QStringLiteral("B"));
        dndTreeWidgetItem *a1 = join(*w, a, 0, 31);
        dndTreeWidgetItem *b1 = join(*w, b, 1, 31);
        // Items inside a collapsed group have no place in the view, so the tree is expanded before
        // members are dragged. The same is done again after later joins.
        w->groupTree->expandAll();
        QPointer<groupChannel> oldA1 = a1->getChannelController();
        const QList<int> list = listKeys(*w);

        {
            // The handler must exist before the drag starts, as it carries out the drop, here onto
            // group B, while the drag is running.
            treedrag::Handler drag(treedrag::onto(w->groupTree, b));
            treedrag::drag(w->groupTree, {a1});
        }
        QCOMPARE(a->childCount(), 0);
        QCOMPARE(b->childCount(), 2);
        QVERIFY(!oldA1);
        // The member is fetched again from B, behind b1 which was there first. The old item
        // pointer a1 is not used after the drop.
        auto *moved = static_cast<dndTreeWidgetItem *>(b->child(1));
        QCOMPARE(moved->channelKey(), channelKeyInt(0, 31));
        QVERIFY(moved->getChannelController());
        QVERIFY(editorKeys(a->getGroupController()).isEmpty());
        QCOMPARE(editorKeys(b->getGroupController()), (QList<int>{channelKeyInt(0, 31), channelKeyInt(1, 31)}));
        QCOMPARE(listKeys(*w), list); // no row comes back
        QCOMPARE(overviewGroups(*w, 31).mid(0, 2), (QStringList{"B", "B"}));

        // b1 and a channel of A dragged together onto B (pressing the A one).
        dndTreeWidgetItem *a2 = join(*w, a, 2, 31);
        w->groupTree->expandAll();
        {
            treedrag::Handler drag(treedrag::onto(w->groupTree, b));
            treedrag::drag(w->groupTree, {a2, b1});
        }
        QCOMPARE(b->childCount(), 3);
        // Channel 1 leaves and rejoins B within the same drop. If its key were taken out of the
        // table after the new member had been entered, the channel would be in the tree but
        // missing here.
        QCOMPARE(editorKeys(b->getGroupController()),
                 (QList<int>{channelKeyInt(0, 31), channelKeyInt(1, 31), channelKeyInt(2, 31)}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(windowsOf(*w, static_cast<dndTreeWidgetItem *>(b->child(i))->getChannelController()), 1);
    }

    // A device's channel items come from one walk of the tree, kept until it
    // changes: the same as a fresh walk after items are added, moved, given
    // another channel, sorted and removed.
    void deviceChannelItemsFollowTheTree()
    {
        WindowPtr w = makeWindow();
        // The constructor puts the item into the tree before its text and key are set, so a kept
        // list has to notice a change of data as well as an added item.
        auto item = [](QTreeWidgetItem *parent, const QString &text, const QVariant &data) {
            auto *made = new dndTreeWidgetItem(parent);
            made->setText(0, text);
            made->setData(0, Qt::UserRole, data);
            return made;
        };
        auto group = [&](const QString &text) {
            auto *made = new dndTreeWidgetItem(w->groupTree);
            made->setText(0, text);
            made->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
            return made;
        };
        // The reference result: walks the whole tree afresh, leaves out groups and keeps the
        // channels of one device in tree order.
        auto walked = [&](int id) {
            QList<QTreeWidgetItem *> all;
            for (int i = 0; i < w->groupTree->topLevelItemCount(); ++i)
                MainWindow::collectChildItems(w->groupTree->topLevelItem(i), all);
            QList<dndTreeWidgetItem *> items;
            for (QTreeWidgetItem *item : qAsConst(all)) {
                auto *own = static_cast<dndTreeWidgetItem *>(item);
                if (!own->isGroup() && deviceIdOfKey(quint32(own->channelKey())) == id)
                    items << own;
            }
            return items;
        };
        // Compares item pointers and their order for both devices. Each call also leaves a kept
        // list behind, so the next change to the tree is tested against a list that would be out
        // of date.
        auto same = [&] { return w->deviceChannelItems(23) == walked(23) && w->deviceChannelItems(24) == walked(24); };

        // The first group is named "B" and the second "A", so that sorting later really reverses
        // them. Device 23 then starts with item "1" of group "A", where item "2" stood first
        // before.
        dndTreeWidgetItem *a = group(QStringLiteral("B"));
        dndTreeWidgetItem *b = group(QStringLiteral("A"));
        dndTreeWidgetItem *first = item(a, QStringLiteral("2"), channelKeyInt(1, 23));
        item(a, QStringLiteral("3"), channelKeyInt(0, 24));
        item(b, QStringLiteral("1"), channelKeyInt(2, 23));
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(23).size(), 2);

        dndTreeWidgetItem *late = item(b, QStringLiteral("4"), channelKeyInt(3, 23));
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(23).size(), 3);
        // Two changes in one statement: the item leaves one group and enters the other at the
        // front, keeping its address. Only its position in the result may change.
        b->insertChild(0, a->takeChild(a->indexOfChild(first)));
        QVERIFY(same());
        // Only the key changes here; the item stays where it is but moves from device 23 to device
        // 24, which then has items "3" and "4".
        late->setData(0, Qt::UserRole, channelKeyInt(3, 24));
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(24).size(), 2);
        w->groupTree->sortItems(0, Qt::AscendingOrder);
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(23).first()->text(0), QStringLiteral("1"));
        // Deleting a tree item also detaches it from its parent, so the kept list must drop it or
        // it would hand out a dangling pointer.
        delete late;
        QVERIFY(same());
        // A group goes with its members; a member taken out is no longer listed.
        dndTreeWidgetItem *c = group(QStringLiteral("C"));
        item(c, QStringLiteral("5"), channelKeyInt(1, 24));
        // Item "6" sits one group deeper than "5", so the walk must descend into nested groups.
        // Device 24 then has "3", "5" and "6".
        item(item(c, QStringLiteral("D"), QStringLiteral("GROUP_ITEM")), QStringLiteral("6"), channelKeyInt(2, 24));
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(24).size(), 3);
        delete c;
        QVERIFY(same());
        // takeChild passes ownership to the caller, hence the unique_ptr. The item still exists
        // but is outside the tree, and device 23 is left with "2" alone.
        std::unique_ptr<QTreeWidgetItem> taken(b->takeChild(0));
        QVERIFY(same());
        QCOMPARE(w->deviceChannelItems(23).size(), 1);
        w->groupTree->clear();
        QVERIFY(w->deviceChannelItems(23).isEmpty() && w->deviceChannelItems(24).isEmpty());
    }

    // Groups moved by drag and drop: linked to the new parent, its limit
    // reports handed from the old parent chain to the new one.
    void groupsMovedInTheTree()
    {
        PromptRecorder prompts;
        // No keeps the groups' own settings for the first move; only the move of T further down is
        // answered Yes.
        prompts.setDefaultAnswer(QMessageBox::No);
        WindowPtr w = makeWindow();
        w->show();
        dndTreeWidgetItem *a = addGroup(*w, QStringLiteral("A"));
        dndTreeWidgetItem *s = addGroup(*w, QStringLiteral("S"), a);
        dndTreeWidgetItem *b = addGroup(*w, QStringLiteral("B"));
        dndTreeWidgetItem *t = addGroup(*w, QStringLiteral("T"));
        groupController *ac = a->getGroupController();
        groupController *sc = s->getGroupController();
        groupController *bc = b->getGroupController();
        groupController *tc = t->getGroupController();
        // The report climbs to the parent group, which counts one sub-group at its limit. After
        // the move the count must be 0 in A and 1 in B, or A would go on being held by a group it
        // no longer contains.
        sc->setGainStopMax(true); // a member of S sits at +6 dB
        QCOMPARE(ac->gainStopCountMax(), 1);
        w->groupTree->expandAll();

        {
            treedrag::Handler drag(treedrag::onto(w->groupTree, b));
            treedrag::drag(w->groupTree, {s});
        }
        QCOMPARE(ac->gainStopCountMax(), 0);
        QCOMPARE(bc->gainStopCountMax(), 1);
        QCOMPARE(sc->getParentGroup(), bc);
        QCOMPARE(windowsOf(*w, sc), 1);
        const float before = sc->getGain();
        bc->setAbsGain(bc->getGain() - 1.0f);
        QCOMPARE(sc->getGain(), before - 1.0f);
        // The old link must be gone: S was moved by B's step to 1 below its former gain, and a
        // step of A must leave it there instead of taking it to 2 below.
        ac->setAbsGain(ac->getGain() - 1.0f);
        QCOMPARE(sc->getGain(), before - 1.0f);

        // A top-level group answered Yes takes over the new parent's settings.
        prompts.setDefaultAnswer(QMessageBox::Yes);
        // Set before the drop, so that T has a setting to take over that can be told apart in the
        // checks.
        bc->setPolarity(true);
        {
            treedrag::Handler drag(treedrag::onto(w->groupTree, b));
            treedrag::drag(w->groupTree, {t});
        }
        QCOMPARE(tc->getParentGroup(), bc);
        QVERIFY(tc->getPolarity());
        QCOMPARE(tc->getGain(), bc->getGain());
        QCOMPARE(w->groupTree->topLevelItemCount(), 2);
        // Moving groups neither adds nor removes any, so the counter stays at 4 although only A
        // and B remain at the top level.
        QCOMPARE(w->groupCounter, 4);
    }

    // Dropped data names channels: only free lead channels of project devices
    // join, and a channel dropped onto the list leaves its group.
    void droppedChannelKeysAreChecked()
    {
        PromptRecorder prompts;
        WindowPtr w = makeWindow();
        w->show();
        addDevice(*w, 32, 1); // lead channels 0 and 2
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Mains"));
        // Counts the members that really join, so a refused drop must both return false and stay
        // silent.
        QSignalSpy joined(w->groupTree, &dndQTreeWidget::channelAdded);
        using controlleritem::Element;
        // Three different reasons to refuse: channel 1 is the linked half of the pair led by 0,
        // device 77 is not in the project, and channel 5 does not exist on a device with channels
        // 0 to 3.
        const QList<int> refused{channelKeyInt(1, 32), channelKeyInt(0, 77), channelKeyInt(5, 32)};
        for (int key : refused) {
            QMimeData mime;
            mime.setData(controlleritem::kMimeType, controlleritem::write({Element::newChannel("x", key)}));
            QVERIFY(!w->groupTree->dropPayload(&mime, g));
        }
        QCOMPARE(joined.count(), 0);
        QMimeData mime;
        // Names the same free channel twice in one payload. The first entry makes it a member, so
        // the second must not add it again and the group ends with one child.
        mime.setData(controlleritem::kMimeType,
                     controlleritem::write({Element::newChannel("x", channelKeyInt(2, 32)),
                                            Element::newChannel("again", channelKeyInt(2, 32))}));
        QVERIFY(w->groupTree->dropPayload(&mime, g));
        QCOMPARE(g->childCount(), 1);
        QVERIFY(!w->groupTree->dropPayload(&mime, g)); // a member is no longer free

        // Dragged back out onto the list.
        w->groupTree->expandAll();
        {
            // Drops onto the viewport of the list, the widget that receives drag events in a Qt
            // scroll area.
            treedrag::Handler drag([&](const QMimeData *m) {
                return treedrag::dropAt(w->groupingChannelList->viewport(), QPoint(5, 5), m);
            });
            treedrag::drag(w->groupTree, {g->child(0)});
        }
        QCOMPARE(g->childCount(), 0);
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 32), channelKeyInt(2, 32)}));
    }
};

// Supplies main() with a QApplication and runs the private slots. The .moc include after it is
// needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestGroupsWindow)
#include "tst_groups_window.moc"
