// bench_desktop: the group-controller desktop alone, without a network. N
// channel tiles of off-line clients (four channels each, fed meter messages
// as an amplifier sends them every 100 ms) are put on a desktop on a hidden
// tab page, as drops from the Grouping tab make them; then the page is
// shown and the tiles run live on the 100 ms UI tick. Prints the time to
// make the tiles, to show the page, the main thread's load and timer
// lateness while live, resident memory, and the time to switch every tile
// to another page (made then) and back.
//
//   bench_desktop [--tiles N] [--seconds S] [--page P]

#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "groups/groupchannel.h"
#include "groups/grouptiles.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"
#include "link/frame.h"
#include "tests/link/support_clientprobe.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace bench;

namespace {

// Meter message: input, output, limiter, clip and current values of four channels.
QByteArray meterFrame(int tick, int id)
{
    wire::FrameBuilder builder(200);
    builder << qint32(4);
    for (int row = 0; row < 5; ++row) {
        for (int ch = 0; ch < 4; ++ch)
            builder << float(0.05 + 0.45 * std::fabs(std::sin(0.3 * tick + id + ch + row)));
    }
    return builder.frame();
}

} // namespace

int main(int argc, char *argv[])
{
    prepareWindowBench();
    QApplication app(argc, argv);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Desktop benchmark: N live channel tiles."));
    p.addHelpOption();
    const QCommandLineOption tilesOption(QStringLiteral("tiles"), QStringLiteral("Number of tiles."),
                                         QStringLiteral("N"), QStringLiteral("1016"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the live phase."),
                                     QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("Tile page (0 input, 1 output)."),
                                  QStringLiteral("P"), QStringLiteral("0"));
    p.addOptions({tilesOption, seconds, page});
    p.process(app);
    const int n = p.value(tilesOption).toInt();
    const int layout = p.value(page).toInt();
    if (n < 1 || p.value(seconds).toInt() < 1)
        return 2;

    QTabWidget window;
    window.resize(1400, 900);
    // As the main window's: every widget below it is styled through a sheet.
    window.setStyleSheet(QStringLiteral("QToolTip { border: 1px solid black; padding: 1px; } "
                                        "QRadioButton { color: rgb(188,217,233); }"));
    // As the main window sets it for the program.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/dorvik_logo.png")));
    auto *desktop = new mdiMouseEvents;
    desktop->setBackground(QBrush(QColor(40, 40, 40)));
    window.addTab(new QWidget, QStringLiteral("Grouping"));
    window.addTab(desktop, QStringLiteral("Group Controllers"));
    window.show();
    runFor(200);
    const double rssBefore = residentMb();

    QTimer tick;
    tick.setInterval(100);
    std::vector<std::unique_ptr<client>> clients;
    const int amps = (n + 3) / 4;
    QElapsedTimer clock;
    clock.start();
    const double cpuMake = threadCpuSeconds();
    for (int a = 0; a < amps; ++a) {
        auto c = std::make_unique<client>(nullptr);
        c->setNumChannelOutputs(4);
        c->setNumChannelInputs(4);
        c->setMatchIndex(a + 1);
        c->setSystemLineState(true);
        c->setIpAddress(QStringLiteral("127.0.0.%1").arg(a % 254 + 1));
        ClientProbe::online(*c) = true;
        ClientProbe::remoteStandby(*c) = false;
        for (int ch = 0; ch < 4 && a * 4 + ch < n; ++ch) {
            // As a joining channel's tile: in a window when in view, else parked.
            const grouptiles::TileSpot spot = grouptiles::tileSpot(desktop, groupChannel::tileSize(c.get(), ch));
            auto *tile = new groupChannel(c.get(), ch, spot.parent);
            tile->setFocusPolicy(Qt::ClickFocus);
            tile->setChannelName(QStringLiteral("Ch %1").arg(ch + 1));
            tile->updateInputLabel();
            tile->updateTitle();
            tile->setGroupName(QStringLiteral("G%1").arg(a / 16 + 1));
            tile->setBorderColor(200, 100, 50);
            QObject::connect(&tick, &QTimer::timeout, tile, &groupChannel::updateUi);
            tile->changeUiLayout(layout);
            grouptiles::placeTile(desktop, spot, tile);
        }
        clients.push_back(std::move(c));
    }
    QCoreApplication::processEvents();
    const double makeMs = double(clock.nsecsElapsed()) / 1e6;
    const double makeCpu = threadCpuSeconds() - cpuMake;

    clock.restart();
    window.setCurrentIndex(1);
    QCoreApplication::processEvents();
    const double showMs = double(clock.nsecsElapsed()) / 1e6;

    // The amplifiers' meter messages, as the link delivers them.
    int count = 0;
    QTimer feed;
    feed.setInterval(100);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        ++count;
        for (size_t i = 0; i < clients.size(); ++i)
            ClientProbe::feed(*clients[i], meterFrame(count, int(i)));
    });
    feed.start();
    tick.start();
    runFor(1000);
    const Phase live = measure(p.value(seconds).toInt());
    const double rssTiles = residentMb();

    // The view buttons: every tile to another page, which each tile makes
    // the first time, then back to a page it has.
    QList<groupChannel *> tiles = desktop->findChildren<groupChannel *>();
    auto switchTo = [&](int page) {
        QElapsedTimer switching;
        switching.start();
        for (groupChannel *tile : qAsConst(tiles))
            tile->changeUiLayout(page);
        QCoreApplication::processEvents();
        return double(switching.nsecsElapsed()) / 1e6;
    };
    const int other = layout == 1 ? 0 : 1;
    const double firstSwitchMs = switchTo(other);
    const double backMs = switchTo(layout);
    const double rssTwoPages = residentMb();

    int inView = 0;
    for (QMdiSubWindow *w : desktop->subWindowList())
        inView += desktop->viewport()->rect().intersects(w->geometry()) ? 1 : 0;
    std::printf("tiles %d (page %d), %d in view: made in %.0f ms (%.2f s CPU); page shown in %.0f ms; live: main "
                "thread %.3f core, timer late p50 %.1f p99 %.1f max %.1f ms; memory %.0f MB before, %.0f MB with "
                "the tiles; to page %d in %.0f ms the first time, back in %.0f ms; memory with two pages %.0f MB\n",
                n, layout, inView, makeMs, makeCpu, showMs, live.core, live.late.p50, live.late.p99, live.late.max,
                rssBefore, rssTiles, other, firstSwitchMs, backMs, rssTwoPages);
    return 0;
}
