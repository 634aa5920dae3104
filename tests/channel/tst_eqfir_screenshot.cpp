// Screenshots of the EQ and FIR pages for a person to look at: the EQ editor
// with three active bands, and the FIR page with a loaded filter and its
// impulse window. Runs only when VARNOLITH_CHANNEL_SCREENSHOT_DIR names the
// folder for the pictures and a real screen is there
// (scripts/screenshot-eqfir.sh runs it under Xvfb); otherwise it skips.

#include "channel/eqcontroller.h"
#include "channel/fircontroller.h"
#include "channel/plotterdialog.h"
#include "link/biquad.h"
#include "support/filedialoganswer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleFactory>

#include <cmath>

class TestEqFirScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eqAndFirPages();

private:
    QString shotDir;
};

void TestEqFirScreenshot::initTestCase()
{
    shotDir = qEnvironmentVariable("VARNOLITH_CHANNEL_SCREENSHOT_DIR");
    if (shotDir.isEmpty())
        QSKIP("screenshots only on request (scripts/screenshot-eqfir.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QDir().mkpath(shotDir);
}

void TestEqFirScreenshot::eqAndFirPages()
{
    // The strip's EQ and FIR frames: 540 x 281, sunken panels.
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#window { background-color: rgb(0, 55, 51); }"
                                        "QLabel { color: rgb(170, 217, 223); }"));
    window.setObjectName(QStringLiteral("window"));
    auto *row = new QHBoxLayout(&window);
    QFrame *frames[2];
    for (QFrame *&f : frames) {
        f = new QFrame(&window);
        f->setFrameShape(QFrame::Panel);
        f->setFrameShadow(QFrame::Sunken);
        f->setLineWidth(2);
        f->setFixedSize(540, 281);
        row->addWidget(f);
    }

    Biquad bands[6];
    for (Biquad &b : bands)
        b.setType(Biquad::Off);
    bands[0].setType(Biquad::HighPass);
    bands[0].setFreq(60);
    bands[0].setQ(0.7071f);
    bands[2].setType(Biquad::Parametric);
    bands[2].setFreq(1000);
    bands[2].setQ(1.5f);
    bands[2].setGain(6);
    bands[4].setType(Biquad::HighShelf);
    bands[4].setFreq(6000);
    bands[4].setGain(-4.5f);
    eqController editor(frames[0], 6, nullptr);
    frames[0]->setLayout(editor.getLayout());
    for (int b = 0; b < 6; ++b)
        editor.setBandData(b, &bands[b]);
    editor.syncEqParams(2);

    QTemporaryDir files;
    QVERIFY(files.isValid());
    QFile file(files.filePath(QStringLiteral("lowpass_4k.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A windowed-sinc low pass at 4 kHz, 128 taps.
    const int n = 128;
    for (int i = 0; i < n; ++i) {
        const double m = i - (n - 1) / 2.0;
        const double fc = 4000.0 / 96000.0;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * M_PI * fc * m) / (M_PI * m);
        const double window = 0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1));
        file.write(QByteArray::number(sinc * window, 'g', 9) + "\r\n");
    }
    file.close();
    firController page(frames[1]);
    frames[1]->setLayout(page.getLayout());
    {
        FileDialogAnswer dialog(file.fileName());
        for (QPushButton *b : frames[1]->findChildren<QPushButton *>())
            b->click(); // load, then show the impulse window
    }
    QCOMPARE(page.getCoeffs().size(), n);

    window.move(0, 0);
    window.show();
    page.impulseWindow()->move(600, 380);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowExposed(page.impulseWindow()));
    QTest::qWait(200);
    QVERIFY(window.grab().save(shotDir + QStringLiteral("/eq-fir-pages.png")));
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(shotDir + QStringLiteral("/eq-fir-screen.png")));
}

QTEST_MAIN(TestEqFirScreenshot)
#include "tst_eqfir_screenshot.moc"
