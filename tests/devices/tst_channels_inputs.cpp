// Channel inputs and names end to end against simulated amplifiers: the
// input channel and input source selectors, the digital sample rate, and
// renaming channels with OK and with "next", refused in show mode.

#include "support_channelrig.h"

#include "devices/dndtablewidget.h"
#include "link/frame.h"
#include "support/netns.h"

#include <QtWidgets/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTreeWidget>

using namespace rig;

namespace {

// Drives a MainWindow against simulated amplifiers and checks both ends: the commands an amplifier
// received and what the window shows. The device tests start with addSynced, which brings up an
// amplifier, adds it to the window, waits for sync and then empties the amplifier's log, so later
// checks see what the tested action sent. Commands arrive asynchronously, so a test waits for the
// expected count before comparing contents and order. The window, amplifiers and prompt recorder
// are members that are torn down after each test.
struct Command
{
    qint32 channel;
    qint32 value;
    bool flag;
    bool operator==(const Command &o) const { return channel == o.channel && value == o.value && flag == o.flag; }
};

// Command 24 as (channel, input, on).
QList<Command> activeInputCommands(const SimAmp &amp)
{
    QList<Command> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(24)) {
        // The reader hands out arguments one after another, so the reads must stay in wire order:
        // channel, input, then the on flag.
        wire::ArgReader in(r.args);
        Command c;
        c.channel = in.readInt();
        c.value = in.readInt();
        c.flag = in.readBool();
        out << c;
    }
    return out;
}

// Command 16 as channel -> name, in arrival order.
QList<QPair<int, QString>> channelNameCommands(const SimAmp &amp)
{
    QList<QPair<int, QString>> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(16)) {
        wire::ArgReader in(r.args);
        const int ch = in.readInt();
        out.append({ch, in.readString()});
    }
    return out;
}

} // namespace

// Lets QList<Command> serve as a test data column; it must stand before the addColumn and QFETCH
// calls that use the type.
Q_DECLARE_METATYPE(Command)

char *toString(const Command &c)
{
    // The flag prints as 1 or 0, so {0, 3, false} becomes "(0, 3, 0)". The caller owns the
    // returned array and frees it with delete[].
    return QTest::toString(QStringLiteral("(%1, %2, %3)").arg(c.channel).arg(c.value).arg(c.flag));
}

class TestChannelsInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inputPairInOrder();
    void noInputAndSingleInputs_data();
    void noInputAndSingleInputs();
    void differentChannelCountsRefused();
    void digitalSourceAndSampleRate();
    void renamePairLead();
    void renameRefusedInShowMode();
    void renameStepsWithNext();

private:
    client *addSynced(int id, int ampMode = 0);
    QTableWidget *table() { return byName<QTableWidget>(*w, "tableWidget"); }

    QList<std::shared_ptr<SimAmp>> amps;
    WindowPtr w;
    std::unique_ptr<PromptRecorder> prompts;
};

void TestChannelsInputs::initTestCase()
{
    initEnvironment();
}

void TestChannelsInputs::init()
{
    REQUIRE_PRIVATE_NETNS();
    // The recorder is created before the window and destroyed after it, so it is there for the
    // window's whole life.
    prompts.reset(new PromptRecorder);
    w.reset(new MainWindow);
}

void TestChannelsInputs::cleanup()
{
    // The window goes first, while the simulated amplifiers it talks to still exist.
    w.reset();
    amps.clear();
    prompts.reset();
}

client *TestChannelsInputs::addSynced(int id, int ampMode)
{
    // Failure is returned as nullptr because QVERIFY contains a plain return and cannot be used in
    // a function with a result. Callers must check the pointer.
    auto amp = startAmp(id, ampMode);
    if (!amp)
        return nullptr;
    // Shared ownership in the member keeps the simulator running after this function returns,
    // until cleanup.
    amps << amp;
    client *c = addDevice(*w, id);
    if (!c || !waitSynced(c))
        return nullptr;
    amp->clearReceived();
    return c;
}

void TestChannelsInputs::inputPairInOrder()
{
    client *c = addSynced(31);
    QVERIFY(c);
    SimAmp &amp = *amps.first();
    const int row = rowsOfDevice(table(), 31).first();
    selectRows(table(), {row});
    QComboBox *inputs = byName<QComboBox>(*w, "inputSelectBox");
    QCOMPARE(inputs->itemText(2), QStringLiteral("1 + 2"));

    w->on_inputSelectBox_activated(2);

    QTRY_COMPARE(activeInputCommands(amp).size(), 5);
    // Every input except the first chosen one is switched off, then the chosen ones are switched
    // on in order. For "1 + 2" input index 1 is therefore sent twice, off and then on, which makes
    // five commands and leaves inputs 0 and 1 active.
    const QList<Command> expected{{0, 1, false}, {0, 2, false}, {0, 3, false}, {0, 0, true}, {0, 1, true}};
    QCOMPARE(activeInputCommands(amp), expected);
    QCOMPARE(table()->item(rowsOfDevice(table(), 31).first(), 8)->text(), QStringLiteral("1 + 2"));
    QCOMPARE(inputs->currentText(), QStringLiteral("1 + 2"));
    QTRY_COMPARE(amp.state().channels.at(0).activeInputs, (QVector<bool>{true, true, false, false}));
    QVERIFY(w->windowTitle().contains(QLatin1Char('*')));
}

void TestChannelsInputs::noInputAndSingleInputs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<Command>>("expected");
    QTest::addColumn<QString>("cell");
    // With no input chosen there is nothing to exempt, so all four inputs are switched off and no
    // "on" command follows.
    QTest::newRow("no input") << 6 << QList<Command>{{1, 0, false}, {1, 1, false}, {1, 2, false}, {1, 3, false}}
                              << "no input";
    QTest::newRow("3") << 3 << QList<Command>{{1, 0, false}, {1, 1, false}, {1, 3, false}, {1, 2, true}} << "3";
    QTest::newRow("3 + 4") << 5
                           << QList<Command>{{1, 0, false}, {1, 1, false}, {1, 3, false}, {1, 2, true}, {1, 3, true}}
                           << "3 + 4";
}

void TestChannelsInputs::noInputAndSingleInputs()
{
    QFETCH(int, index);
    QFETCH(QList<Command>, expected);
    QFETCH(QString, cell);
    QVERIFY(addSynced(31));
    SimAmp &amp = *amps.first();
    // The second row is channel index 1, which is why each expected command starts with 1.
    selectRows(table(), {rowsOfDevice(table(), 31).at(1)});
    w->on_inputSelectBox_activated(index);
    QTRY_COMPARE(activeInputCommands(amp).size(), expected.size());
    QCOMPARE(activeInputCommands(amp), expected);
    QCOMPARE(table()->item(rowsOfDevice(table(), 31).at(1), 8)->text(), cell);
}

void TestChannelsInputs::differentChannelCountsRefused()
{
    QVERIFY(addSynced(31));
    // An eight-output amplifier that is not there: its rows suffice.
    QVERIFY(w->addDeviceToProject(address(40), 1, QStringLiteral("KRV Velmora"), 0));
    SimAmp &amp = *amps.first();
    selectRows(table(), {rowsOfDevice(table(), 31).first(), rowsOfDevice(table(), 40).first()});
    w->on_inputSelectBox_activated(0);
    QCOMPARE(prompts->texts(), QStringList{"Amplifier channels must be of the same type!"});
    // Gives a wrongly sent command time to arrive; checking at once could pass before it did.
    QTest::qWait(200);
    QVERIFY(activeInputCommands(amp).isEmpty());
}

void TestChannelsInputs::digitalSourceAndSampleRate()
{
    client *c = addSynced(31);
    QVERIFY(c);
    SimAmp &amp = *amps.first();
    const QList<int> rows = rowsOfDevice(table(), 31);
    selectRows(table(), {rows.at(0)});
    w->on_inputSelectBox_activated(0); // input 1 feeds channel 1
    // Both rows are selected, so one source command per channel is expected, in row order and each
    // with value 1.
    selectRows(table(), {rows.at(0), rows.at(1)});
    w->on_sourceSelectBox_activated(QStringLiteral("digital"));

    QTRY_COMPARE(amp.countReceived(26), 2);
    QList<QPair<int, int>> sources;
    for (const SimAmp::Received &r : amp.receivedWithCode(26)) {
        wire::ArgReader in(r.args);
        const int ch = in.readInt();
        sources.append({ch, in.readInt()});
    }
    QCOMPARE(sources, (QList<QPair<int, int>>{{0, 1}, {1, 1}}));
    QTRY_COMPARE(amp.state().channels.at(1).inputSource, 1);

    // The amplifier reports 48 kHz at input 1: the channel it feeds shows it.
    amp.state().channels[0].inputSampleRate = 48.0f;
    amp.report(simproto::Msg::InputSampleRate, 0);
    QTRY_COMPARE(table()->item(rowsOfDevice(table(), 31).at(0), 7)->text(), QStringLiteral("digital 48.0kHz"));
    // The other digital channel has no active input fed by it.
    QCOMPARE(table()->item(rowsOfDevice(table(), 31).at(1), 7)->text().left(7), QStringLiteral("digital"));
}

void TestChannelsInputs::renamePairLead()
{
    client *c = addSynced(31, 1); // "2 way + 2 way", taken over from the amplifier
    QVERIFY(c);
    QTRY_COMPARE(column(table(), 2, rowsOfDevice(table(), 31)), (QStringList{"1 active 2", "3 active 4"}));
    SimAmp &amp = *amps.first();
    // Emptied again once the paired rows have appeared, so that the counts below start from the
    // rename.
    amp.clearReceived();
    selectRows(table(), {rowsOfDevice(table(), 31).first()});
    const QString oldName = c->getChannelName(0);

    QString shown;
    // The driver has to exist before the click handler is called, since the dialog is already
    // handled when that call returns.
    TextDialogDriver driver([&](InputTextDialog *d) {
        shown = dialogLine(d)->text();
        dialogType(d, QStringLiteral("Main L"));
        dialogClick(d, "okButton");
    });
    w->on_channelNameEditButton_clicked();
    QCOMPARE(driver.handled, 1);
    QCOMPARE(shown, oldName);
    // In this mode the first row stands for channels 1 and 2, so one rename sends the name to
    // indexes 0 and 1, while the second pair keeps its own.
    QTRY_COMPARE(channelNameCommands(amp).size(), 2);
    QCOMPARE(channelNameCommands(amp), (QList<QPair<int, QString>>{{0, "Main L"}, {1, "Main L"}}));

    // Every view shows the name.
    QCOMPARE(table()->item(rowsOfDevice(table(), 31).first(), 3)->text(), QStringLiteral("Main L"));
    dndTableWidget *list = w->groupingChannelList;
    QCOMPARE(list->item(rowsOfDevice(list, 31).first(), 3)->text(), QStringLiteral("Main L"));
    auto *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    QTreeWidgetItem *device = tree->topLevelItem(0);
    QCOMPARE(device->child(0)->text(1), QStringLiteral("Main L"));
    QCOMPARE(device->child(1)->text(1), QStringLiteral("Main L"));
    QVERIFY(device->child(2)->text(1) != QStringLiteral("Main L"));
    QTRY_COMPARE(amp.state().channels.at(1).name, QStringLiteral("Main L"));
    QVERIFY(w->windowTitle().contains(QLatin1Char('*')));
}

void TestChannelsInputs::renameRefusedInShowMode()
{
    QVERIFY(addSynced(31));
    SimAmp &amp = *amps.first();
    selectRows(table(), {0});
    byName<QAction>(*w, "actionShow")->trigger();
    QVERIFY(w->showMode);

    // No dialog should open; if one did, the driver would cancel it and the count checked below
    // would no longer be 0.
    TextDialogDriver driver([](InputTextDialog *d) { dialogClick(d, "cancelButton"); });
    w->on_channelNameEditButton_clicked();
    QCOMPARE(prompts->texts(), QStringList{"Cannot change channel name in showmode"});
    // Compared as images because QPixmap has no comparison by content.
    QCOMPARE(prompts->requests().first().iconPixmap.toImage(), w->modeIcon.toImage());
    QTest::qWait(100);
    QCOMPARE(driver.handled, 0);
    QVERIFY(channelNameCommands(amp).isEmpty());
}

void TestChannelsInputs::renameStepsWithNext()
{
    QVERIFY(addSynced(31));
    SimAmp &amp = *amps.first();
    QTableWidget *t = table();
    const QList<int> rows = rowsOfDevice(t, 31);
    QCOMPARE(rows.size(), 4);
    selectRows(t, {rows.at(1), rows.at(2)});

    // Results are collected here and checked after the dialog closes, because a failing check
    // inside the lambda would leave only the lambda, not the test.
    QStringList offered;
    QList<QList<int>> selections;
    QStringList refusals;
    TextDialogDriver driver([&](InputTextDialog *d) {
        offered << dialogLine(d)->text();
        dialogType(d, QStringLiteral("Delays"));
        // Names both selected rows, 1 and 2, "Delays" and moves the selection to the row after
        // them, row 3.
        dialogClick(d, "nextItemButton");
        QList<int> sel;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->isSelected())
                sel << r;
        selections << sel;
        offered << dialogLine(d)->text();

        // An empty name changes nothing and keeps the dialog.
        dialogType(d, QString());
        dialogClick(d, "nextItemButton");
        // Copied right after the empty attempt, so the list shows what had been prompted by that
        // point.
        refusals = prompts->texts();

        dialogType(d, QStringLiteral("Sub"));
        dialogClick(d, "nextItemButton"); // the last row: wraps to the first
        sel.clear();
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->isSelected())
                sel << r;
        selections << sel;

        dialogType(d, QStringLiteral("Front"));
        dialogClick(d, "okButton");
    });
    w->on_channelNameEditButton_clicked();
    QCOMPARE(driver.handled, 1);
    // value() yields an empty list when the driver recorded nothing, so the comparison fails
    // instead of an index running out of range.
    QCOMPARE(selections.value(0), QList<int>{rows.at(3)});
    QCOMPARE(selections.value(1), QList<int>{rows.at(0)});
    QCOMPARE(refusals, QStringList{"Name cannot be empty"});
    QCOMPARE(offered.size(), 2);

    // Two commands come from the first "next", one from the second and one from OK; the refused
    // empty name adds none. The order is that of the steps, so channel 0 comes last.
    QTRY_COMPARE(channelNameCommands(amp).size(), 4);
    QCOMPARE(channelNameCommands(amp),
             (QList<QPair<int, QString>>{{1, "Delays"}, {2, "Delays"}, {3, "Sub"}, {0, "Front"}}));
    QCOMPARE(column(t, 3, rowsOfDevice(t, 31)), (QStringList{"Front", "Delays", "Delays", "Sub"}));
}

QTEST_MAIN(TestChannelsInputs)
#include "tst_channels_inputs.moc"
