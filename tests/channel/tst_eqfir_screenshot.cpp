// Screenshots of the EQ and FIR pages for a person to look at, as the program
// shows them: a channel strip of the main window, with a simulated amplifier,
// the EQ page with three active bands, and the FIR page with a loaded filter
// and its impulse window. Runs only when VARNOLITH_CHANNEL_SCREENSHOT_DIR
// names the folder for the pictures and a real screen is there
// (scripts/screenshot-eqfir.sh runs it under Xvfb); otherwise it skips.

#include "devices/support_channelrig.h"

#include "link/appstyle.h"
#include "channel/fircontroller.h"
#include "channel/plotterdialog.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/stripwindows.h"
#include "support/filedialoganswer.h"
#include "support/netns.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <cmath>

using namespace rig;

class TestEqFirScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eqAndFirPages();

private:
    QString shotDir;
};

namespace {

struct Band
{
    const char *type;
    double freq, q, gain;
};

// Sets a band through the strip's own boxes, as the operator does.
void setBand(QWidget *strip, int band, const Band &b)
{
    auto *type = strip->findChild<QComboBox *>(QStringLiteral("QComboBox,%1").arg(band));
    QVERIFY(type);
    type->setCurrentIndex(type->findText(QLatin1String(b.type)));
    const QList<QDoubleSpinBox *> boxes = strip->findChildren<QDoubleSpinBox *>(QStringLiteral("QDoubleSpinBox,%1").arg(band));
    QCOMPARE(boxes.size(), 3); // frequency, Q, gain
    boxes.at(0)->setValue(b.freq);
    boxes.at(1)->setValue(b.q);
    boxes.at(2)->setValue(b.gain);
}

// A windowed-sinc low pass at 4 kHz, 128 taps.
bool writeLowPass(const QString &path, int taps)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < taps; ++i) {
        const double m = i - (taps - 1) / 2.0;
        const double fc = 4000.0 / 96000.0;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * M_PI * fc * m) / (M_PI * m);
        const double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1));
        file.write(QByteArray::number(sinc * window, 'g', 9) + "\r\n");
    }
    return true;
}

} // namespace

void TestEqFirScreenshot::initTestCase()
{
    shotDir = qEnvironmentVariable("VARNOLITH_CHANNEL_SCREENSHOT_DIR");
    if (shotDir.isEmpty())
        QSKIP("screenshots only on request (scripts/screenshot-eqfir.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    initEnvironment();
    QVERIFY(writeEmptyPreset());
    applyAppStyle();
    QDir().mkpath(shotDir);
}

void TestEqFirScreenshot::eqAndFirPages()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    auto amp = startAmp(41);
    QVERIFY(amp);
    WindowPtr w(new MainWindow);
    w->show();
    client *c = addDevice(*w, 41);
    QVERIFY(waitSynced(c));
    c->setChannelName(0, QStringLiteral("Main L"));
    w->openChannelStrip(c, 0);
    torvanelChannelStrip *strip = stripwindows::openStrips(w.get()).first();
    strip->move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(strip));

    const Band bands[6] = {{"high pass", 60, 0.7, 0},    {"off", 300, 1, 0},       {"parametric EQ", 1000, 1.5, 6},
                           {"off", 1250, 1, 0},          {"high shelf", 6000, 1, -4.5}, {"off", 10000, 1, 0}};
    for (int b = 0; b < 6; ++b)
        setBand(strip, b, bands[b]);

    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString filter = files.filePath(QStringLiteral("lowpass_4k.txt"));
    QVERIFY(writeLowPass(filter, 128));
    auto *page = strip->findChild<firController *>();
    QVERIFY(page);
    {
        // The page's buttons sit on the strip's FIR frame.
        FileDialogAnswer dialog(filter);
        for (const char *text : {"load FIR filter", "show impuls"}) {
            for (QPushButton *b : strip->findChildren<QPushButton *>()) {
                if (b->text() == QLatin1String(text))
                    b->click();
            }
        }
    }
    QCOMPARE(page->getCoeffs().size(), 128);

    // The EQ page and the FIR page side by side, each as its tab shows it.
    auto *tabs = strip->findChild<QTabWidget *>(QStringLiteral("controlTabWidget"));
    QVERIFY(tabs);
    QList<QPixmap> pages;
    for (const QString &name : {QStringLiteral("EQ"), QStringLiteral("FIR")}) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == name)
                tabs->setCurrentIndex(i);
        }
        QCOMPARE(tabs->tabText(tabs->currentIndex()), name);
        QTest::qWait(200); // meters and plots catch up
        pages << tabs->grab();
    }
    QPixmap both(pages.at(0).width() + pages.at(1).width(), qMax(pages.at(0).height(), pages.at(1).height()));
    both.fill(Qt::black);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, pages.at(0));
        painter.drawPixmap(pages.at(0).width(), 0, pages.at(1));
    }
    QVERIFY(both.save(shotDir + QStringLiteral("/eq-fir-pages.png")));

    // The strip on its FIR page over the main window, the impulse window below it.
    page->impulseWindow()->move(strip->frameGeometry().center().x(), strip->frameGeometry().bottom() + 20);
    QVERIFY(QTest::qWaitForWindowExposed(page->impulseWindow()));
    QTest::qWait(200);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(shotDir + QStringLiteral("/eq-fir-screen.png")));
}

QTEST_MAIN(TestEqFirScreenshot)
#include "tst_eqfir_screenshot.moc"
