#include "link/tabpageupdates.h"

#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// Paints itself whole in one colour, without a background from the toolkit.
class Opaque : public QWidget
{
public:
    Opaque(QColor colour, QWidget *parent)
        : QWidget(parent)
        , colour(colour)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(30, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour); }

private:
    QColor colour;
};

QWidget *filledFrame(QColor colour)
{
    auto *frame = new QWidget;
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, colour);
    frame->setPalette(p);
    frame->setAutoFillBackground(true);
    return frame;
}

// The tab widget as it stands on the screen, and as its widgets paint it.
QImage onScreen(QWidget *w)
{
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage painted(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestTabPageUpdates : public QObject
{
    Q_OBJECT
private slots:
    void shownPageIsPaintedWhole_data();
    void shownPageIsPaintedWhole();
    void onlyTheShownPageTakesUpdates();
};

void TestTabPageUpdates::shownPageIsPaintedWhole_data()
{
    QTest::addColumn<QList<int>>("switches");
    QTest::newRow("one change") << QList<int>{1};
    QTest::newRow("there and back") << QList<int>{1, 0};
    QTest::newRow("two changes in one turn") << QList<int>{2, 1};
}

// Every part of the page shown reaches the screen: plain widgets, widgets
// that paint opaque, and each kind inside the other. A part missed would
// leave the page shown before on the screen there.
void TestTabPageUpdates::shownPageIsPaintedWhole()
{
    QFETCH(QList<int>, switches);
    QTabWidget tabs;
    auto *first = new QLabel(QStringLiteral("first page"));
    tabs.addTab(first, QStringLiteral("first"));

    QWidget *mixed = filledFrame(Qt::darkRed);
    auto *column = new QVBoxLayout(mixed);
    QWidget *inner = filledFrame(Qt::darkBlue);
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->addWidget(new Opaque(Qt::yellow, inner));
    innerColumn->addWidget(new QLabel(QStringLiteral("label in an opaque frame"), inner));
    column->addWidget(inner);
    auto *plain = new QWidget(mixed);
    auto *plainColumn = new QVBoxLayout(plain);
    plainColumn->addWidget(new Opaque(Qt::green, plain));
    plainColumn->addWidget(new QLabel(QStringLiteral("label in a plain widget"), plain));
    column->addWidget(plain);
    tabs.addTab(mixed, QStringLiteral("mixed"));
    tabs.addTab(filledFrame(Qt::darkGreen), QStringLiteral("third"));

    new TabPageUpdates(&tabs);
    tabs.resize(400, 300);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QTRY_COMPARE(onScreen(&tabs), painted(&tabs));

    for (int index : switches)
        tabs.setCurrentIndex(index);
    QTRY_COMPARE(onScreen(&tabs), painted(&tabs));
    // And what changes later shows too.
    first->setText(QStringLiteral("changed"));
    tabs.widget(1)->findChild<QLabel *>()->setText(QStringLiteral("changed"));
    QTRY_COMPARE(onScreen(&tabs), painted(&tabs));
}

// Pages not shown are off, the page shown is on; a widget the program
// switched off itself stays off, and a widget moved to the page shown
// takes its state.
void TestTabPageUpdates::onlyTheShownPageTakesUpdates()
{
    QTabWidget tabs;
    for (const char *name : {"a", "b", "c"})
        tabs.addTab(new QWidget, QString::fromLatin1(name));
    auto *keptOff = new QWidget(tabs.widget(1));
    keptOff->setUpdatesEnabled(false);
    auto *moving = new QWidget(tabs.widget(2));
    new TabPageUpdates(&tabs);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));

    auto states = [&] {
        QList<bool> on;
        for (int i = 0; i < tabs.count(); ++i)
            on << tabs.widget(i)->updatesEnabled();
        return on;
    };
    QCOMPARE(states(), (QList<bool>{true, false, false}));
    QVERIFY(!moving->updatesEnabled());

    tabs.tabBar()->setCurrentIndex(1);
    QTRY_COMPARE(states(), (QList<bool>{false, true, false}));
    QVERIFY(!keptOff->updatesEnabled());
    moving->setParent(tabs.widget(1));
    QVERIFY(moving->updatesEnabled());

    tabs.setCurrentIndex(0);
    QTRY_COMPARE(states(), (QList<bool>{true, false, false}));
    QVERIFY(!moving->updatesEnabled());
    QVERIFY(!keptOff->updatesEnabled());
}

QTEST_MAIN(TestTabPageUpdates)
#include "tst_tabpageupdates.moc"
