#pragma once
// Fixture of the channel, overview, selector, sequencer and removal tests: a
// main window in the test locations, simulated amplifiers on 127.0.0.31 and
// up, and project devices added the way the discovered list adds them.

#include "link/channelkey.h"
#include "app/inputtextdialog.h"
#include "app/mainwindow.h"
#include "link/client.h"
#include "link/preset.h"
#include "link/networkmanager.h"
#include "sim/simamp.h"
#include "support/mainwindowrig.h"
#include "support/promptrecorder.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <memory>

namespace rig {

// Settings and data in the test locations, no firmware index download, short
// client intervals, and closing a window never ends the test program.
inline void initEnvironment()
{
    windowrig::initEnvironment();
    windowrig::useShortClientDelays();
}

// The library's empty preset, as installed beside the program's presets:
// the main window reads it at start-up.
inline bool writeEmptyPreset()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/presets/");
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("EMPTY.epst"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Preset empty;
    empty.name = QStringLiteral("EMPTY");
    QDataStream out(&file);
    out << empty;
    return out.status() == QDataStream::Ok;
}

// The discovery object and what the window left to deleteLater go with it.
using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;
using windowrig::byName;

inline QString address(int id)
{
    return QStringLiteral("127.0.0.%1").arg(id);
}

// A simulated amplifier on 127.0.0.<id>.
inline std::shared_ptr<SimAmp> startAmp(int id, int outputMode = 0,
                                        const QString &model = QStringLiteral("KRV Torvanel 3"))
{
    SimAmp::Config config;
    config.address = address(id);
    config.model = model;
    config.outputMode = outputMode;
    config.name = QStringLiteral("amp %1").arg(id);
    if (model == QLatin1String("KRV Velmora"))
        config.outputs = config.inputs = 8;
    auto amp = std::make_shared<SimAmp>(config);
    if (!amp->start())
        return nullptr;
    return amp;
}

// Adds the device as taking it from the discovered list does.
inline client *addDevice(MainWindow &w, int id, const QString &model = QStringLiteral("KRV Torvanel 3"),
                         int outputMode = 0)
{
    client *c = w.addDeviceToProject(address(id), 1, model, outputMode);
    if (c)
        c->setClientDiscovered();
    return c;
}

// Waits until the client has taken over its amplifier's values (just-discovered
// mark: it then turns to sync mode 0).
inline bool waitSynced(client *c, int timeoutMs = 8000)
{
    return QTest::qWaitFor([c] { return c->isOnline() && c->getSyncMode() == 0; }, timeoutMs)
        && QTest::qWaitFor([c] { return !c->isInStandby(); }, timeoutMs);
}

// Shows the window on its Overview tab: the overview makes the cell widgets
// of its rows when it is first shown.
inline bool showOverview(MainWindow &w)
{
    auto *tabs = byName<QTabWidget>(w, "tabWidget");
    tabs->setCurrentIndex(2);
    w.show();
    return QTest::qWaitForWindowExposed(&w) && byName<QWidget>(w, "overviewTreeWidget")->isVisible();
}

// Runs a script on the next modal text dialog that opens (from inside its own
// event loop); the script must close it.
using TextDialogDriver = windowrig::ModalAnswer<InputTextDialog>;

inline QLineEdit *dialogLine(InputTextDialog *d)
{
    return d->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
}

inline void dialogClick(InputTextDialog *d, const char *button)
{
    if (auto *b = d->findChild<QPushButton *>(QLatin1String(button)))
        b->click();
}

inline void dialogType(InputTextDialog *d, const QString &text)
{
    dialogLine(d)->setText(text);
}

// Rows of a table whose first cell's Qt::UserRole data, masked to the device
// ID, is id; top to bottom.
inline QList<int> rowsOfDevice(const QTableWidget *table, int id)
{
    QList<int> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, 0);
        if (cell && deviceIdOfKey(cell->data(Qt::UserRole).toUInt()) == id)
            rows << r;
    }
    return rows;
}

inline QStringList column(const QTableWidget *table, int col, const QList<int> &rows)
{
    QStringList texts;
    for (int r : rows)
        texts << (table->item(r, col) ? table->item(r, col)->text() : QString());
    return texts;
}

inline void selectRows(QTableWidget *table, const QList<int> &rows)
{
    table->clearSelection();
    for (int r : rows)
        table->setRangeSelected(QTableWidgetSelectionRange(r, 0, r, table->columnCount() - 1), true);
}

// One simulated amplifier in a window's project, on line and taken over: the
// fixture of the rows that follow one channel between the amplifier and the
// program. A row may make the amplifier before start() to give it a state
// of its own.
class OneAmplifierProject
{
public:
    OneAmplifierProject(int id, int channel)
        : id(id)
        , channel(channel)
    {
    }

    // Once per test program: the test locations and the empty preset, no
    // scans, and a lost connection made again within a row.
    static bool initOnce()
    {
        initEnvironment();
        const bool preset = writeEmptyPreset();
        networkManager::setScanInterval(3600 * 1000);
        client::reconnectIntervalMs = 200;
        return preset;
    }

    // The channel at -9 dB and unmuted, and an error log to download.
    bool start()
    {
        if (!amp)
            amp = startAmp(id);
        if (!amp)
            return false;
        SimChannel &held = amp->state().channels[channel];
        held.gain = -9.0f;
        held.mute = false;
        amp->state().files.insert(QStringLiteral("/logs/error.log"), QByteArrayLiteral("no errors\n"));
        w.reset(new MainWindow);
        // The library the amplifier reports as newer would be fetched on a
        // connection of its own: not part of these rows.
        w->presetLibraryTimer->setInterval(24 * 3600 * 1000);
        c = addDevice(*w, id);
        return c && waitSynced(c);
    }

    // The window goes before its amplifier.
    void stop()
    {
        w.reset();
        amp.reset();
        c = nullptr;
    }

    std::shared_ptr<SimAmp> amp;
    WindowPtr w;
    client *c = nullptr;

private:
    const int id;
    const int channel;
};

} // namespace rig
