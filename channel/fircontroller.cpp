/*
 * Holds one set of FIR taps and keeps the page's name, response plot and impulse window in line
 * with it. A set arrives either from a file the operator picks or through setCoeffs; both ways
 * store it, set the name and redraw, but only the file way emits coeffsLoaded. Redrawing the
 * response means a fresh DFT over all taps, while the impulse window is refreshed only when it is
 * already open.
 */
#include "channel/fircontroller.h"

#include "channel/firfile.h"
#include "channel/firresponse.h"
#include "channel/plotterdialog.h"
#include "link/filedialog.h"
#include "link/prompt.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>

namespace {

const QString kLoaderTitle = QStringLiteral("FIR loader");

} // namespace

firController::firController(QWidget *parent)
    : QWidget(parent)
    , lastDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
{
    nameLabel = new QLabel(this);
    nameLabel->setAlignment(Qt::AlignCenter);

    grid = new QGridLayout;
    grid->setContentsMargins(2, 2, 2, 10);
    grid->setSpacing(2);

    plot = new plotterDialog(this);
    plot->setWindowFlags(Qt::Widget); // embedded in the page, not a window
    plot->setMinimumSize(530, 220);
    plot->setGraph0Name(QStringLiteral("mag"));
    plot->setGraph1Name(QStringLiteral("phase"));
    plot->setXAxis(20, 20000, true, QStringLiteral("freq"));
    plot->setXAxis2(20, 20000, true, QString());
    plot->setYAxis(-10, 10, false, QStringLiteral("dB"));
    // Stays fixed, since phaseDeg yields nothing outside -90 to 90; plotFreqResponse rescales only
    // the dB axis.
    plot->setYAxis2(-90, 90, false, QStringLiteral("phase"));

    loadButton = new QPushButton(tr("load FIR filter"), this);
    impulseButton = new QPushButton(tr("show impuls"), this);
    for (QPushButton *b : {loadButton, impulseButton}) {
        b->setFixedSize(120, 23);
        // Inside a dialog an auto-default button would answer the Enter key.
        b->setDefault(false);
        b->setAutoDefault(false);
    }

    grid->addWidget(nameLabel, 0, 0, 1, 3);
    grid->addWidget(plot, 1, 0, 1, 3);
    grid->addWidget(loadButton, 2, 0, Qt::AlignHCenter);
    grid->addWidget(impulseButton, 2, 2, Qt::AlignHCenter);

    impulse = new plotterDialog(this);
    impulse->setGraph0Name(QStringLiteral("impuls response"));
    impulse->hide();

    connect(loadButton, &QPushButton::clicked, this, &firController::loadFirCoeffs);
    connect(impulseButton, &QPushButton::clicked, this, &firController::plotImpuls);
}

// The page can go first and delete the layout with it. The guarded pointer is then null, so
// nothing is deleted twice.
firController::~firController()
{
    // Installed on the strip's page, the layout belongs to that page.
    if (grid && !grid->parent())
        delete grid;
}

QGridLayout *firController::getLayout()
{
    return grid;
}

QString firController::name() const
{
    return nameLabel->text();
}

// Emits no coeffsLoaded, so a set that was reported from outside is not announced again as a newly
// loaded one.
void firController::setCoeffs(QList<float> taps, QString filterName)
{
    coeffs = taps;
    nameLabel->setText(filterName);
    plotFreqResponse();
    // plotImpuls ends by showing its window, so without this check each new set would pop it up.
    if (impulse->isVisible())
        plotImpuls();
}

QList<float> firController::getCoeffs()
{
    return coeffs;
}

void firController::loadFirCoeffs()
{
    filedialog::Request request;
    request.parent = this;
    request.caption = tr("Open FIR coefficients file");
    request.directory = lastDir;
    request.filter = QStringLiteral("(*.txt);;(*.dat);;(*.bin);;All Files (*)");
    const QString path = filedialog::openFileName(request);
    if (path.isEmpty())
        return;
    // Remembered before the file is opened, so the next dialog starts here even if the open fails.
    lastDir = QFileInfo(path).absolutePath();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompt::inform(this, tr("FIR loader: Unable to open file"), file.errorString());
        return;
    }

    // Up to here a cancelled dialog or a failed open leaves the old set in place. From here on it
    // is gone, and a refused file leaves the page empty.
    nameLabel->clear();
    coeffs.clear();
    plot->clearGraph0();
    plot->clearGraph1();

    QList<float> taps;
    int count = 0;
    const firfile::Result result = firfile::read(file, &taps, &count);
    file.close();
    if (result != firfile::Result::Ok) {
        prompt::inform(this, kLoaderTitle, firfile::errorText(result, count));
        // The emptied page shows at once, not only with the next filter.
        plotFreqResponse();
        return;
    }

    coeffs = taps;
    // Keeps what follows the last slash: "/data/low.txt" becomes "low.txt". Without a slash the
    // index is -1, so the whole path is kept.
    nameLabel->setText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    // Comes after the taps and the name are stored, so a receiver that asks getCoeffs() or name()
    // gets the new set.
    emit coeffsLoaded(coeffs, nameLabel->text());
    plotFreqResponse();
    if (impulse->isVisible())
        plotImpuls();
}

void firController::plotFreqResponse()
{
    plot->clearGraph0();
    plot->clearGraph1();
    const int n = coeffs.size();
    // Starting both at zero keeps 0 dB in view: levels from -32 to 3 give an axis from -42 to 13,
    // and an empty set gives -10 to 10.
    float lowest = 0;
    float highest = 0;
    // For real taps the upper half of the spectrum mirrors the lower, so n / 2 bins are enough: 96
    // taps give 0 to 47000 Hz in steps of 1000.
    for (int k = 0; k < n / 2; ++k) {
        const std::complex<float> x = firresponse::bin(coeffs, k);
        const float freq = firresponse::binFrequency(k, n);
        const float level = firresponse::levelDb(x);
        const float phase = firresponse::phaseDeg(x);
        // A zero bin has no level in dB and no phase: it is left out, and
        // the range follows the bins that can be drawn.
        if (std::isfinite(level)) {
            plot->addGraph0Point(freq, level);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        if (std::isfinite(phase))
            plot->addGraph1Point(freq, phase);
    }
    plot->setYAxis(lowest - 10, highest + 10, false, QStringLiteral("dB"));
}

void firController::plotImpuls()
{
    // The message is only for opening the window with nothing to show. If it is already open, an
    // empty set just clears the curve.
    if (!impulse->isVisible() && coeffs.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("No coefficients loaded!"));
        return;
    }
    impulse->clearGraph0();
    float lowest = 0;
    float highest = 0;
    for (int i = 0; i < coeffs.size(); ++i) {
        const float tap = coeffs.at(i);
        impulse->addGraph0Point(float(i), tap);
        // A tap that is not finite must not set the range, or the axis would have no usable end.
        if (std::isfinite(tap)) {
            lowest = std::min(lowest, tap);
            highest = std::max(highest, tap);
        }
    }
    // Adds a tenth of each end as margin: taps from -0.2 to 0.8 give -0.22 to 0.88. Without fabs
    // the negative end would move inwards.
    impulse->setYAxis(lowest - std::fabs(lowest / 10), highest + std::fabs(highest / 10), false,
                      QStringLiteral("magnitude"));
    impulse->setXAxis(0, float(coeffs.size()), false, QStringLiteral("taps"));
    impulse->show();
}
