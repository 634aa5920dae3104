#pragma once
// Channel tiles for the tests: off-line clients of a chosen output mode, and
// the wiring of a tile to its client, its group controller and a desktop
// window the way the main window makes it when a channel joins a group.

#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"

#include <QtCore/QTimer>

#include <memory>

namespace tiles {

// A four-output client that never connects.
inline std::unique_ptr<client> offlineClient(int id, int outputMode = 0)
{
    auto c = std::make_unique<client>(nullptr);
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setMatchIndex(id);
    c->setSystemLineState(true);
    c->setIpAddress(QStringLiteral("127.0.0.%1").arg(id));
    c->setOutputModus(outputMode);
    return c;
}

// A frameless desktop window around a widget (a tile or a controller).
inline mdiSubWinMouseEvents *addWindow(mdiMouseEvents *desktop, QWidget *widget, QPoint at = QPoint())
{
    auto *window = new mdiSubWinMouseEvents(desktop);
    window->setWidget(widget);
    desktop->addSubWindow(window, Qt::FramelessWindowHint);
    window->setFixedSize(widget->size());
    window->move(at);
    window->show();
    return window;
}

// Where the main window's signals come from: its refresh timer, layout and
// show-mode signals. Null parts are left out.
struct Shell
{
    const QObject *window = nullptr;
    QTimer *refresh = nullptr;
    int layout = 0;
    bool showMode = false;
};

// Builds and wires the tile of channel ch of c under group g.
template <typename Window>
groupChannel *joinGroup(groupController *g, client *c, int ch, const QString &groupName, const Shell &shell,
                        mdiMouseEvents *desktop = nullptr, QPoint at = QPoint())
{
    const int key = channelKeyInt(ch, c->getMatchIndex());
    g->chAdded(key, c);
    auto *tile = new groupChannel(c, ch);
    tile->setFocusPolicy(Qt::ClickFocus);
    tile->setMatchIndex(key);
    tile->setChannelName(c->getChannelName(ch));
    tile->updateInputLabel();
    tile->updateTitle();
    tile->setGroupName(groupName);
    tile->setBorderColor(g->getBorderRed(), g->getBorderGreen(), g->getBorderBlue());

    auto *w = static_cast<const Window *>(shell.window);
    if (w)
        QObject::connect(w, &Window::inShowMode, tile, &groupChannel::setShowMode);
    if (shell.refresh)
        QObject::connect(shell.refresh, &QTimer::timeout, tile, &groupChannel::updateUi);
    QObject::connect(c, &client::muteChanged, tile, &groupChannel::syncMuteState);
    QObject::connect(c, &client::polarityChanged, tile, &groupChannel::syncPolarityState);
    QObject::connect(c, &client::gainChanged, tile, &groupChannel::syncGain);
    QObject::connect(tile, &groupChannel::gainReachedMax, g, &groupController::setGainStopMax);
    QObject::connect(tile, &groupChannel::gainReachedMin, g, &groupController::setGainStopMin);
    QObject::connect(c, &client::delayChanged, tile, &groupChannel::syncDelay);
    QObject::connect(c, &client::delayPowerChanged, tile, &groupChannel::syncDelayPower);
    QObject::connect(c, &client::channelFirCoeffsChanged, g, &groupController::syncFirCoeffs, Qt::UniqueConnection);
    tile->changeUiLayout(shell.layout);
    if (w)
        QObject::connect(w, &Window::uiSetGrContLayout, tile, &groupChannel::changeUiLayout);
    tile->setShowMode(shell.showMode);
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

    // The channel keeps its own settings; only the band mutes follow.
    tile->syncAll();
    for (int band = 0; band < client::kBands; ++band)
        tile->setEqBandMute(band, g->getEqBandMute(band));
    tile->syncUiFirCoeffs(key);
    tile->setLogoBlinking(g->getLogoBlinkState());
    c->channelAddedToGroup(ch);

    if (desktop) {
        mdiSubWinMouseEvents *window = addWindow(desktop, tile, at);
        QObject::connect(window, &mdiSubWinMouseEvents::selectionChange, tile, &groupChannel::setSelectionState);
    }
    return tile;
}

} // namespace tiles
