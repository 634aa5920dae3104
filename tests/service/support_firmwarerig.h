#pragma once
// Fixture of the firmware tests: a main window in the test locations, update
// packs written as zip archives at test time, and the service tables' cells.

#include "app/mainwindow.h"
#include "link/client.h"
#include "support/filedialoganswer.h"
#include "support/mainwindowrig.h"
#include "support/promptrecorder.h"
#include "ui_mainwindow.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QTableWidget>

namespace fwrig {

using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;

inline void initEnvironment()
{
    windowrig::initEnvironment();
    windowrig::useShortClientDelays();
}

inline WindowPtr makeWindow()
{
    return WindowPtr(new MainWindow);
}

struct ZipEntry
{
    QString name;
    QByteArray data;
    bool symlink = false;
};

// Writes a zip archive with the given members, in order.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QuaZip zip(path);
    zip.setOsCode(3); // Unix: the mode bits below are read as such
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry &e : entries) {
        QuaZipNewInfo info(e.name);
        // Unix host, mode in the high half of the external attributes.
        info.externalAttr = quint32(e.symlink ? 0120777 : 0100644) << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return false;
        file.write(e.data);
        file.close();
        if (file.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// The bytes of a firmware package: gzip magic, then filler.
inline QByteArray packageBytes(int size, char fill = 'p')
{
    QByteArray data(qMax(size, 2), fill);
    data[0] = char(0x1f);
    data[1] = char(0x8b);
    return data;
}

// An info file offering these versions for one model.
inline QByteArray infoFor(const QString &model, const QString &front, const QString &dsp = QStringLiteral("1.40"),
                          const QString &presets = QStringLiteral("1.40"), const QString &main = QStringLiteral("1.40"))
{
    const QStringList words = model.split(QLatin1Char(' '));
    const QString first = words.first();
    const QString second = QStringList(words.mid(1)).join(QLatin1Char(' '));
    return QStringLiteral("model,%1,%2\nfirmware,front,%3\nfirmware,DSP,%4\nfirmware,presets,%5\n"
                          "firmware,main controller,%6\n")
        .arg(first, second, front, dsp, presets, main)
        .toLocal8Bit();
}

// A well-formed pack in dir, named family_update_version_complete.zip.
inline QString writePack(const QString &dir, const QString &family, int version, const QByteArray &info,
                         const QByteArray &package = packageBytes(1000))
{
    const QString path = dir + QStringLiteral("/%1_update_%2_complete.zip").arg(family).arg(version);
    if (!writeZip(path, {{QStringLiteral("updateInfo.txt"), info}, {QStringLiteral("updatePackage.tgz"), package}}))
        return QString();
    return path;
}

inline QStringList zipsOf(const QString &folder)
{
    return QDir(folder).entryList(QStringList() << QStringLiteral("*.zip"), QDir::Files, QDir::Name);
}

inline QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *cell = table->item(row, column);
    return cell ? cell->text() : QString();
}

// The row of the available-firmware table for a model, or -1.
inline int modelRow(const QTableWidget *table, const QString &model)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (cellText(table, row, 0) == model)
            return row;
    }
    return -1;
}

} // namespace fwrig

Q_DECLARE_METATYPE(fwrig::ZipEntry)
