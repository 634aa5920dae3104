#pragma once
// Fixture of the system file tests that drive a whole main window: the test
// locations, an answerer for the file dialogs, project devices made the way
// the device table makes them, and small readers of files, settings and the
// group tree.

#include "app/mainwindow.h"
#include "files/systemfileaccess.h"
#include "groups/dndqtreewidget.h"
#include "link/client.h"
#include "support/filedialoganswer.h"
#include "support/mainwindowrig.h"
#include "ui_mainwindow.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

namespace projectrig {

using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;

// A window whose clients never connect (nothing answers in these tests).
inline WindowPtr makeOfflineWindow()
{
    QSettings().setValue(QStringLiteral("offlineStartMode"), true);
    WindowPtr w(new MainWindow);
    QSettings().remove(QStringLiteral("offlineStartMode"));
    return w;
}

inline WindowPtr makeOnlineWindow()
{
    QSettings().setValue(QStringLiteral("offlineStartMode"), false);
    return WindowPtr(new MainWindow);
}

using FileDialogs = FileDialogAnswer;

// Recalls path and waits until the window has built the project; the
// recall's result, -1 when the build did not end.
inline int recalled(MainWindow &w, const QString &path)
{
    const int result = w.recallProject(path);
    return QTest::qWaitFor([&] { return !w.projectLoading; }, 60000) ? result : -1;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

inline QStringList recentFiles()
{
    return QSettings().value(QStringLiteral("recentFileList")).toStringList();
}

inline QString title(const QString &path)
{
    return QStringLiteral("Varnolith by Dorvik Audio - ") + path;
}

// The group tree as lines of text and item data, one space of indent a level.
inline QStringList treeShape(QTreeWidgetItem *item, const QString &indent = QString())
{
    QStringList lines{indent + item->text(0) + QLatin1Char('|') + item->data(0, Qt::UserRole).toString()};
    for (int i = 0; i < item->childCount(); ++i)
        lines << treeShape(item->child(i), indent + QLatin1Char(' '));
    return lines;
}

inline QStringList treeShape(dndQTreeWidget *tree)
{
    QStringList lines;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        lines << treeShape(tree->topLevelItem(i));
    return lines;
}

// A four-input, four-channel "KRV Torvanel 3" as a file holds it, values at
// their defaults.
inline systemfile::DeviceRecord fourChannelRecord(const QString &address)
{
    systemfile::DeviceRecord d;
    d.model = QStringLiteral("KRV Torvanel 3");
    d.address = address;
    d.inputs = 4;
    d.channels.resize(4);
    return d;
}

// A project device with program values other than a new client's.
inline client *addDevice(MainWindow &w, int id, int outputMode = 0)
{
    client *c = w.addDeviceToProject(QStringLiteral("127.0.0.%1").arg(id), 1, QStringLiteral("KRV Torvanel 3"),
                                     outputMode);
    if (!c)
        return nullptr;
    c->setVarnolithName(QStringLiteral("amp %1").arg(id));
    for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch) {
        c->setChannelName(ch, QStringLiteral("ch %1.%2").arg(id).arg(ch));
        c->setGainValue(ch, -12.5f + ch);
        c->setMuteState(ch, ch % 2 == 0);
        c->setDelayPower(ch, true);
        c->setDelay(ch, 48.0 * (ch + 1));
        c->setPolarityReversedState(ch, ch == 1);
        c->setInputSource(ch, ch == 3 ? 1 : 0);
        c->setActiveInputs(ch, ch, true);
        c->setEqBandGain(ch, 2, -3.0f);
    }
    c->setFirCoeffs(1, {0.5f, 0.25f}, QStringLiteral("short.txt"));
    Preset preset;
    preset.name = QStringLiteral("KRV-12");
    c->setChannelPreset(2, 4, preset);
    c->setChannelPresetOptionsString(2, {QStringLiteral("flown")});
    c->setChannelPresetOption(2, 0, 1);
    c->setPreAmpInLowNoise(true);
    c->setDeviceStartupMode(2);
    return c;
}

} // namespace projectrig
