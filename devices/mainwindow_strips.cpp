// MainWindow's channel strip windows: at most one per amplifier and output
// channel, opened from the overview and the Grouping tab's channel list.

#include "app/mainwindow.h"

#include "channel/torvanelchannelstrip.h"
#include "devices/stripwindows.h"
#include "link/client.h"

void MainWindow::openChannelStrip(client *c, int channel)
{
    if (!c || channel < 0 || channel >= client::kChannels)
        return;

    for (torvanelChannelStrip *strip : stripwindows::openStrips(this)) {
        if (strip->getClient() == c && strip->getChannel() == channel) {
            // Hiding and showing again brings it to the front.
            strip->hide();
            strip->show();
            return;
        }
    }

    auto *strip = new torvanelChannelStrip(this, c, eqClipboard);
    const QString title = c->getIpAdd().split(QLatin1Char('.')).value(3) + QStringLiteral(" \"")
        + c->getVarnolithName() + QStringLiteral("\" ") + QStringLiteral("ch") + c->getOutputModeAtChString(channel)
        + QStringLiteral(" \"") + c->getChannelName(channel) + QStringLiteral("\" ") + QStringLiteral("preset: ")
        + c->getChannelPresetName(channel) + (c->isOnline() ? QStringLiteral(" online") : QStringLiteral(" offline"));
    strip->setWindowTitle(title);
    strip->setChannel(channel);

    connect(strip, &QDialog::finished, this, &MainWindow::onChannelstripClosed);
    connect(this, &MainWindow::inShowMode, strip, &torvanelChannelStrip::setShowMode);
    strip->setShowMode(showMode);
    connect(c, &client::muteChanged, strip, &torvanelChannelStrip::syncMuteState);
    connect(c, &client::polarityChanged, strip, &torvanelChannelStrip::syncPolarityState);
    connect(c, &client::gainChanged, strip, &torvanelChannelStrip::syncGain);
    connect(c, &client::eqEnabledChanged, strip, &torvanelChannelStrip::syncBypassEqState);
    connect(c, &client::delayChanged, strip, &torvanelChannelStrip::syncDelay);
    connect(c, &client::delayPowerChanged, strip, &torvanelChannelStrip::syncDelayPower);

    strip->show();
}

int MainWindow::onChannelstripClosed(int result)
{
    // Deferred: the strip is still inside its own finished() signal.
    if (auto *strip = qobject_cast<torvanelChannelStrip *>(sender()))
        stripwindows::release(strip);
    return result;
}
