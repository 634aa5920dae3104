// The group editor's channel table and FIR loader, with off-line clients.

#include "channel/firdisplay.h"
#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "support/filedialoganswer.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

namespace {
// Gives one number per line, 0.001, 0.002 and so on, each line ended by a break, so count is also
// the number of taps. Zero gives an empty text.
QString numbers(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::number(0.001 * (i + 1)) + QLatin1Char('\n');
    return text;
}
} // namespace

// Fills a group's channel table from clients that have no connection, then loads coefficient files
// through the editor with the file dialog and message boxes answered by helpers. Results are read
// from the table and from the controller's signals, matched by channel key because rows can move
// when the table sorts. The temporary directory and two clients are shared by the tests and set up
// once in initTestCase(), so a test that changes a client has to put it back.
class tst_groupFirLoader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Members, so that they outlive the controllers which the tests create locally and hand these
    // pointers to.
    client amp12 {nullptr};
    client amp30 {nullptr};

    static QTableWidget *table(groupController &g) { return g.getEditor()->findChild<QTableWidget *>(QStringLiteral("chTableWidget")); }
    static void load(groupController &g)
    {
        // Calls the slot by name through the meta-object, without a button press. On the same
        // thread the call is direct, so the loader has finished when load() returns.
        QMetaObject::invokeMethod(g.getEditor(), "on_firCoeffsLoadButton_pressed");
    }
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // Opening for writing truncates, so data rows can reuse one file name. The file is closed
        // when f goes out of scope, before the loader reads it. An empty path reports failure.
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(content);
        return path;
    }
    // A group with channels 0 and 2 of device 12 and channel 1 of device 30.
    void fill(groupController &g)
    {
        // The key joins channel and device, in this order of arguments.
        g.chAdded(channelKeyInt(0, 12), &amp12);
        g.chAdded(channelKeyInt(2, 12), &amp12);
        g.chAdded(channelKeyInt(1, 30), &amp30);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        for (client *c : {&amp12, &amp30}) {
            c->setNumChannelOutputs(4);
            c->setUnitType(QStringLiteral("KRV Torvanel 3"));
        }
        amp12.setMatchIndex(12);
        amp30.setMatchIndex(30);
        amp12.setChannelName(2, QStringLiteral("left top"));
    }

    void rowsFollowChannels()
    {
        groupController g;
        fill(g);
        QTableWidget *t = table(g);
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(t->columnCount(), 6);
        QCOMPARE(t->horizontalHeaderItem(4)->text(), QStringLiteral("FIR name"));
        // The row is searched by channel name, since the order of adding does not fix its place.
        QList<QTableWidgetItem *> found = t->findItems(QStringLiteral("left top"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        const int row = found.first()->row();
        QCOMPARE(t->item(row, 0)->text(), QStringLiteral("12"));
        QCOMPARE(t->item(row, 4)->text(), QStringLiteral("impulse_empty"));
        QVERIFY(!(t->item(row, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(t->cellWidget(row, 5)->findChild<firDisplay *>());

        // Known key: only name and preset are refreshed.
        amp12.setChannelName(2, QStringLiteral("left low"));
        g.chAdded(channelKeyInt(2, 12), &amp12);
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(t->findItems(QStringLiteral("left low"), Qt::MatchExactly).size(), 1);
        // Restores the shared client for later tests. The table is not told, so the row keeps
        // "left low", which is checked further down.
        amp12.setChannelName(2, QStringLiteral("left top"));

        // The new index comes first, then the old. Both rows of device 12 move to 21, and from
        // here on their channels are addressed with keys of device 21.
        g.chMatchIndexChanged(21, 12);
        QCOMPARE(t->findItems(QStringLiteral("21"), Qt::MatchExactly).size(), 2);
        QSignalSpy ui(&g, &groupController::syncUiFirCoeffs);
        emit g.syncFirCoeffs({0.5f, 0.25f}, QStringLiteral("horn.txt"), channelKeyInt(2, 21));
        QCOMPARE(ui.count(), 1);
        found = t->findItems(QStringLiteral("horn.txt"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QCOMPARE(t->item(found.first()->row(), 2)->text(), QStringLiteral("left low"));
        QCOMPARE(t->cellWidget(found.first()->row(), 5)->findChild<firDisplay *>()->firCoeffs(),
                 (QList<float> {0.5f, 0.25f}));

        g.chRemoved(channelKeyInt(2, 21));
        g.chRemoved(channelKeyInt(3, 21)); // not listed: nothing
        QCOMPARE(t->rowCount(), 2);
        // The signal is still passed on for a key without a row, hence the count of 2, but the
        // table has nowhere to show it.
        emit g.syncFirCoeffs({}, QStringLiteral("x"), channelKeyInt(3, 21));
        QCOMPARE(ui.count(), 2);
    }

    // Channels added in one go are sorted once it is done; each row holds its
    // own channel's items, also when the table sorted itself in between.
    void rowsAddedInABurstAreSortedAfterIt()
    {
        // Declared before the controller, so that they are destroyed after it.
        client amps[4] = {client(nullptr), client(nullptr), client(nullptr), client(nullptr)};
        const int ids[4] = {40, 7, 200, 19};
        groupController g;
        QTableWidget *t = table(g);
        t->sortItems(2); // by channel name
        for (int i = 0; i < 4; ++i) {
            amps[i].setNumChannelOutputs(4);
            amps[i].setMatchIndex(ids[i]);
            // The letters run backwards, so added rows tend to belong ahead of earlier ones and
            // would move at once in a sorted table. Device 7 with i = 1 and ch = 2 gets "w-7"; the
            // number keeps names with the same letter apart.
            for (int ch = 0; ch < 4; ++ch)
                amps[i].setChannelName(ch, QStringLiteral("%1-%2").arg(QChar('z' - i - ch)).arg(ids[i]));
        }
        for (int i = 0; i < 4; ++i) {
            for (int ch = 0; ch < 4; ++ch)
                g.chAdded(channelKeyInt(ch, ids[i]), &amps[i]);
            if (i == 1)
                g.chMatchIndexChanged(8, 7); // sorts the table under the burst
        }
        // The device column is re-keyed on its own; the others keep the key
        // they were made with, and the name tells the device.
        auto rowsHoldTheirChannels = [&] {
            for (int row = 0; row < t->rowCount(); ++row) {
                // Column 1 serves as the reference for the row; a mix-up during sorting would show
                // as a different key in columns 2 to 4.
                const QVariant key = t->item(row, 1)->data(Qt::UserRole);
                for (int col = 2; col < 5; ++col) {
                    if (t->item(row, col)->data(Qt::UserRole) != key)
                        return false;
                }
                const int id = int(deviceIdOfKey(quint32(key.toInt())));
                // The dash is part of the match, so that 7 is not found at the end of a name such
                // as "x-17".
                if (!t->item(row, 2)->text().endsWith(QLatin1Char('-') + QString::number(id)))
                    return false;
            }
            return true;
        };
        QCOMPARE(t->rowCount(), 16);
        QVERIFY(rowsHoldTheirChannels());
        // Sorting comes back from the event loop once the burst is over, so the test has to let
        // events run until then. The rows are checked both before and after.
        QTRY_VERIFY(t->isSortingEnabled());
        QVERIFY(rowsHoldTheirChannels());
        for (int row = 1; row < t->rowCount(); ++row)
            QVERIFY(t->item(row - 1, 2)->text() <= t->item(row, 2)->text());
    }

    void nothingSelected()
    {
        PromptRecorder prompts;
        FileDialogAnswer file(QStringLiteral("/nonexistent"));
        groupController g;
        fill(g);
        load(g);
        QCOMPARE(prompts.texts(), QStringList {"No channels selected"});
        QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR loader"));
        // The selection is checked before a file is asked for, so the dialog must not open.
        QCOMPARE(file.requests.size(), 0);
    }

    void loaderFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // empty: loaded
        QTest::addColumn<int>("taps");
        QTest::newRow("664 values") << numbers(664).toUtf8() << QString() << 664;
        // 665 is both odd and too many; the limit is reported first.
        QTest::newRow("665 values") << numbers(665).toUtf8() << "Max 664 taps can be loaded, taps:665" << 0;
        QTest::newRow("666 values") << numbers(666).toUtf8() << "Max 664 taps can be loaded, taps:666" << 0;
        QTest::newRow("663 values") << numbers(663).toUtf8() << "Only even numbered coeff sets can be loaded" << 0;
        const QString format = QStringLiteral("Wrong file format! (accepts IEEE 754 32bit)");
        QTest::newRow("nan") << QByteArray("0.5\nnan\n") << format << 0;
        QTest::newRow("inf") << QByteArray("inf\n0.5\n") << format << 0;
        // A line of spaces is an error, while the lines without any characters further down are
        // skipped.
        QTest::newRow("spaces") << QByteArray("0.5\n   \n") << format << 0;
        QTest::newRow("two numbers") << QByteArray("0.5 0.25\n") << format << 0;
        // 1e40 is a valid double but beyond the range of a 32-bit float, about 3.4e38.
        QTest::newRow("too large for float") << QByteArray("1e40\n0\n") << format << 0;
        // No values is not an error: every selected channel is loaded with an empty set.
        QTest::newRow("empty file") << QByteArray() << QString() << 0;
        QTest::newRow("empty lines") << QByteArray("\n\r\n\n\r") << QString() << 0;
        // Covers Windows line ends, leading blanks and tabs, and a last line without a break.
        QTest::newRow("crlf, no last break") << QByteArray("1e-3\r\n-0.25\r\n \t0.5\r\n2") << QString() << 4;
    }

    void loaderFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(int, taps);
        const QString path = writeFile(QStringLiteral("coeffs.txt"), content);
        PromptRecorder prompts;
        FileDialogAnswer file(path);
        groupController g;
        fill(g);
        table(g)->selectAll();
        QSignalSpy loaded(&g, &groupController::firCoeffsLoaded);
        load(g);
        QCOMPARE(file.requests.size(), 1);
        QCOMPARE(file.requests.last().caption, QStringLiteral("open FIR coefficients file"));
        if (!message.isEmpty()) {
            QCOMPARE(prompts.texts(), QStringList {message});
            QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR loader"));
            QCOMPARE(loaded.count(), 0);
            // After an error the table must be untouched too, not just the signals absent.
            QCOMPARE(table(g)->findItems(QStringLiteral("coeffs.txt"), Qt::MatchExactly).size(), 0);
            return;
        }
        QCOMPARE(prompts.count(), 0);
        QCOMPARE(loaded.count(), 3);
        // Gathered as a set, since the order follows the table's rows and not the order of adding.
        QSet<int> keys;
        for (const auto &args : loaded) {
            QCOMPARE(args.at(0).value<QList<float>>().size(), taps);
            QCOMPARE(args.at(1).toString(), QStringLiteral("coeffs.txt"));
            keys << args.at(2).toInt();
        }
        QCOMPARE(keys, (QSet<int> {channelKeyInt(0, 12), channelKeyInt(2, 12), channelKeyInt(1, 30)}));
        QCOMPARE(table(g)->findItems(QStringLiteral("coeffs.txt"), Qt::MatchExactly).size(), 3);
        if (taps == 4) {
            const QList<float> values = loaded.first().at(0).value<QList<float>>();
            QCOMPARE(values, (QList<float> {1e-3f, -0.25f, 0.5f, 2.0f}));
        }
    }

    void onlySelectedRowsLoad()
    {
        const QString path = writeFile(QStringLiteral("two.dat"), "0.5\n0.25\n");
        PromptRecorder prompts;
        FileDialogAnswer file(path);
        groupController g;
        fill(g);
        table(g)->sortItems(4); // loading renames column 4 under the loop
        for (int row : {0, 2})
            table(g)->selectionModel()->select(table(g)->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The keys are read before loading, because afterwards the same row numbers may hold other
        // channels.
        const QSet<int> expected {table(g)->item(0, 0)->data(Qt::UserRole).toInt(),
                                  table(g)->item(2, 0)->data(Qt::UserRole).toInt()};
        QSignalSpy loaded(&g, &groupController::firCoeffsLoaded);
        load(g);
        QSet<int> keys;
        for (const auto &args : loaded)
            keys << args.at(2).toInt();
        QCOMPARE(keys, expected);
    }

    void cancelledOrUnreadable()
    {
        PromptRecorder prompts;
        groupController g;
        fill(g);
        table(g)->selectAll();
        QSignalSpy loaded(&g, &groupController::firCoeffsLoaded);
        {
            // An empty path is what a cancelled dialog returns, and it must end the load silently.
            // The braces end this answer's life before the next one is made.
            FileDialogAnswer file {QString()};
            load(g);
        }
        QCOMPARE(prompts.count(), 0);
        {
            FileDialogAnswer file(dir.filePath(QStringLiteral("missing.txt")));
            load(g);
        }
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR loader: Unable to open file"));
        QVERIFY(!prompts.requests().first().text.isEmpty());
        QCOMPARE(loaded.count(), 0);
    }

    void selectionHighlight()
    {
        groupController g;
        fill(g);
        QTableWidget *t = table(g);
        QSignalSpy sel(&g, &groupController::chSelectionChanged);
        t->selectRow(1);
        // Without the check box, selecting rows in the table is not reported.
        QCOMPARE(sel.count(), 0);

        auto *box = g.getEditor()->findChild<QCheckBox *>(QStringLiteral("chSelCheckBox"));
        box->click();
        // Switching it on reports every channel, not just the selected one, so that the others are
        // told they are not selected.
        QCOMPARE(sel.count(), 3);
        int selected = 0;
        for (const auto &args : sel) {
            if (args.at(0).toBool()) {
                ++selected;
                QCOMPARE(args.at(1).toInt(), t->item(1, 0)->data(Qt::UserRole).toInt());
            }
        }
        QCOMPARE(selected, 1);

        sel.clear();
        t->selectAll();
        // A selection change may be reported more than once, so just the lower bound and the final
        // state are fixed.
        QVERIFY(sel.count() >= 3);
        QVERIFY(sel.last().at(0).toBool());

        sel.clear();
        box->click();
        // Switching it off sends false to all channels although the rows stay selected in the
        // table.
        QCOMPARE(sel.count(), 3);
        for (const auto &args : sel)
            QVERIFY(!args.at(0).toBool());
    }

    void helpBox()
    {
        PromptRecorder prompts;
        groupController g;
        QMetaObject::invokeMethod(g.getEditor(), "on_firHelpButton_pressed");
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(prompts.requests().first().title, QStringLiteral("FIR help"));
        QCOMPARE(prompts.requests().first().buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        // Just the beginning is compared, so the help text after the heading can change freely.
        QVERIFY(prompts.requests().first().text.startsWith(QLatin1String("<center><h3>How to load FIR filters")));
    }
};

QTEST_MAIN(tst_groupFirLoader)
#include "tst_groupfirloader.moc"
