#include "groups/grouptiles.h"

#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"
#include "link/client.h"

#include <QtCore/QSize>
#include <QtCore/QTimer>

namespace grouptiles {

namespace {

// The group's changes reach the tile, and the tile's mute button the group.
void connectTileToGroup(groupChannel *tile, groupController *g)
{
    QObject::connect(g, &groupController::muteChanged, tile, &groupChannel::setMute);
    QObject::connect(tile, &groupChannel::chMuteButtonPressed, g, &groupController::setMuteFromCh);
    QObject::connect(g, &groupController::gainChanged, tile, &groupChannel::setGain);
    QObject::connect(g, &groupController::EqEnableChanged, tile, &groupChannel::setEqEnable);
    QObject::connect(g, &groupController::eqBandFreq, tile, &groupChannel::setEqBandFreq);
    QObject::connect(g, &groupController::eqBandQ, tile, &groupChannel::setEqBandQ);
    QObject::connect(g, &groupController::eqBandGain, tile, &groupChannel::setEqBandGain);
    QObject::connect(g, &groupController::eqBandMute, tile, &groupChannel::setEqBandMute);
    QObject::connect(g, &groupController::eqBandType, tile, &groupChannel::setEqBandType);
    QObject::connect(g, &groupController::firCoeffsLoaded, tile, &groupChannel::setFirCoeffs);
    QObject::connect(g, &groupController::syncUiFirCoeffs, tile, &groupChannel::syncUiFirCoeffs);
    QObject::connect(g, &groupController::delayValue, tile, &groupChannel::setDelayValue);
    QObject::connect(g, &groupController::delayPowerChange, tile, &groupChannel::setDelayPower);
    QObject::connect(g, &groupController::delayStepModeChange, tile, &groupChannel::delayStepModeChange);
    QObject::connect(g, &groupController::delayUnitsChange, tile, &groupChannel::delayUnitsChange);
    QObject::connect(g, &groupController::polarityChanged, tile, &groupChannel::setPolarityReversed);
    QObject::connect(g, &groupController::groupLogoBlinkState, tile, &groupChannel::setLogoBlinking);
    QObject::connect(g, &groupController::chSelectionChanged, tile, &groupChannel::setChSelectedByGrp);
}

// The tile takes the group's settings, or keeps the channel's own and only
// the group's band mutes. FIR filters are never copied.
void takeOverGroupSettings(groupChannel *tile, groupController *g, bool syncToGroup, bool resendGain)
{
    if (syncToGroup) {
        tile->setAbsGain(g->getGain());
        tile->setMute(g->getMute());
        tile->setAbsDelayValue(g->getDelayValue());
        tile->setDelayPower(g->getDelayPower());
        tile->setPolarityReversed(g->getPolarity());
        tile->setEqEnable(g->getEqEnable());
        // The type first: setting it resets frequency, Q and gain.
        for (int band = 0; band < client::kBands; ++band) {
            tile->setEqBandType(band, g->getEqBandType(band));
            tile->setEqBandFreq(band, g->getEqBandFreq(band));
            tile->setEqBandQ(band, g->getEqBandQ(band));
            tile->setEqBandGain(band, g->getEqBandGain(band));
            tile->setEqBandMute(band, g->getEqBandMute(band));
        }
        return;
    }
    tile->syncAll(resendGain);
    for (int band = 0; band < client::kBands; ++band)
        tile->setEqBandMute(band, g->getEqBandMute(band));
}

} // namespace

// Added before it holds its widget: adding sets the window's flags, which
// styles the window and everything in it once more.
mdiSubWinMouseEvents *addEmptyWindow(mdiMouseEvents *area, QSize size)
{
    auto *window = new mdiSubWinMouseEvents(area);
    window->setFixedSize(size);
    area->addWindow(window);
    return window;
}

void showWidgetIn(mdiSubWinMouseEvents *window, QWidget *widget)
{
    window->setWidget(widget);
    window->show();
}

mdiSubWinMouseEvents *addDesktopWindow(mdiMouseEvents *area, QWidget *widget)
{
    mdiSubWinMouseEvents *window = addEmptyWindow(area, widget->size());
    showWidgetIn(window, widget);
    return window;
}

TileSpot tileSpot(mdiMouseEvents *desktop, QSize size)
{
    TileSpot spot;
    spot.size = size;
    if (desktop->nextPlaceInView(size))
        spot.window = addEmptyWindow(desktop, size);
    spot.parent = spot.window ? static_cast<QWidget *>(spot.window) : desktop->parkingLot();
    return spot;
}

void placeTile(mdiMouseEvents *desktop, const TileSpot &spot, groupChannel *tile)
{
    auto select = [tile](mdiSubWinMouseEvents *w) {
        QObject::connect(w, &mdiSubWinMouseEvents::selectionChange, tile, &groupChannel::setSelectionState);
        // A window made ahead of showing the desktop: the page is made now
        // too, not all of them at the show.
        tile->preparePage();
    };
    if (!spot.window) {
        tile->resize(spot.size);
        desktop->park(tile, spot.size, select);
        return;
    }
    showWidgetIn(spot.window, tile);
    // Styled now, once and finished, rather than all tiles together when the
    // desktop is next shown.
    spot.window->ensurePolished();
    select(spot.window);
    // Covered wholly by later tiles, it waits parked again, as one made parked.
    desktop->letPark(spot.window, select);
}

void releaseDesktopWindows(mdiMouseEvents *area, const QWidget *widget)
{
    if (area && area->unpark(widget))
        return;
    // A widget sits in at most one window, its parent: no walk over every
    // window of the desktop per removed channel.
    auto *window = widget ? qobject_cast<QMdiSubWindow *>(widget->parentWidget()) : nullptr;
    if (window && window->mdiArea() == area && window->widget() == widget) {
        window->hide();
        window->deleteLater();
    }
}

Joined joinGroup(const TileHost &host, groupController *g, client *c, int key, const QString &groupName,
                 dndTreeWidgetItem *item)
{
    const int ch = channelOfKey(quint32(key));
    g->chAdded(key, c);

    const TileSpot spot = tileSpot(host.desktop, groupChannel::tileSize(c, ch));
    auto *tile = new groupChannel(c, ch, spot.parent);
    tile->setFocusPolicy(Qt::ClickFocus);
    if (item)
        item->setChannelController(tile);
    tile->setMatchIndex(key);
    tile->setChannelName(c->getChannelName(ch));
    tile->updateInputLabel();
    tile->updateTitle();
    tile->setGroupName(groupName);
    tile->setBorderColor(g->getBorderRed(), g->getBorderGreen(), g->getBorderBlue());

    if (host.tick)
        QObject::connect(host.tick, &QTimer::timeout, tile, &groupChannel::updateUi);
    QObject::connect(c, &client::muteChanged, tile, &groupChannel::syncMuteState);
    QObject::connect(c, &client::polarityChanged, tile, &groupChannel::syncPolarityState);
    QObject::connect(c, &client::gainChanged, tile, &groupChannel::syncGain);
    QObject::connect(tile, &groupChannel::gainReachedMax, g, &groupController::setGainStopMax);
    QObject::connect(tile, &groupChannel::gainReachedMin, g, &groupController::setGainStopMin);
    QObject::connect(c, &client::delayChanged, tile, &groupChannel::syncDelay);
    QObject::connect(c, &client::delayPowerChanged, tile, &groupChannel::syncDelayPower);
    QObject::connect(c, &client::channelFirCoeffsChanged, g, &groupController::syncFirCoeffs, Qt::UniqueConnection);
    tile->changeUiLayout(host.layout);
    tile->setShowMode(host.showMode);
    connectTileToGroup(tile, g);

    // A tile a recall makes shows the file's values: it sends nothing of its own.
    takeOverGroupSettings(tile, g, host.syncToGroup, !host.loadingProject);
    tile->syncUiFirCoeffs(key);
    // The tile counts what it adds to the amplifier's logo blinking.
    if (g->getLogoBlinkState())
        tile->setLogoBlinking(true);
    c->channelAddedToGroup(ch);

    placeTile(host.desktop, spot, tile);
    return {tile, spot.window};
}

} // namespace grouptiles
