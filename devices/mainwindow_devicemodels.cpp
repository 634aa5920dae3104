// MainWindow's vocabulary of output modes: index, name and lead-channel mask.

#include "app/mainwindow.h"

#include "devices/devicemodel.h"

int MainWindow::outputModeFromString(QString name)
{
    const QStringList names = outputmodes::names();
    const int index = names.indexOf(name);
    return index < 0 ? 0 : index;
}

QString MainWindow::outputModeToString(int index)
{
    const QStringList names = outputmodes::names();
    return index >= 1 && index < names.size() ? names.at(index) : names.first();
}

int MainWindow::outputModeChannelMask(int mode)
{
    // Bit i set: output channel i + 1 leads; a clear bit follows the lead below it.
    static const int masks[outputmodes::kCount] = {0xF, 0x5, 0xD, 0x7, 0x5, 0x5, 0x5, 0x7, 0xD, 0x1};
    return mode >= 1 && mode < outputmodes::kCount ? masks[mode] : 0xF;
}

int MainWindow::leadChannelOf(int mask, int channel)
{
    for (int ch = qMin(channel, 3); ch > 0; --ch) {
        if ((mask >> ch) & 1)
            return ch;
    }
    return 0;
}
