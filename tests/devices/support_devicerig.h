#pragma once
// Fixture of the device table, discovery, adding, matching, address and power
// window tests: their base test class, a main window in the test locations,
// simulated amplifiers on 127.0.0.21 to .29, a prompt recorder that can tick a
// box's check box, and a driver for the modal address dialog.

#include "link/channelkey.h"
#include "app/mainwindow.h"
#include "devices/ipaddressinputdialog.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "link/prompt.h"
#include "sim/simamp.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

#include <memory>

namespace devrig {

// Test locations and short client intervals, reconnection included.
inline void initEnvironment()
{
    windowrig::initEnvironment();
    windowrig::useShortClientDelays();
    client::reconnectIntervalMs = 300;
    client::connectRetryDelayMs = 300;
}

// Base of the test classes that open main windows: the test locations once,
// and before each test the private namespace and empty settings.
class DeviceTestCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void init()
    {
        REQUIRE_PRIVATE_NETNS();
        QSettings().clear();
    }
};

// The discovery object and what the window left to deleteLater go with it.
using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;
using windowrig::byName;

inline WindowPtr makeWindow()
{
    return WindowPtr(new MainWindow);
}

inline QString address(int id)
{
    return QStringLiteral("127.0.0.%1").arg(id);
}

inline std::unique_ptr<SimAmp> startAmp(int id, const QString &model = QStringLiteral("KRV Torvanel 3"),
                                        bool standby = false, int outputMode = 0)
{
    SimAmp::Config config;
    config.address = address(id);
    config.model = model;
    config.name = QStringLiteral("amp %1").arg(id);
    config.standby = standby;
    config.outputMode = outputMode;
    auto amp = std::make_unique<SimAmp>(config);
    if (!amp->start())
        return nullptr;
    return amp;
}

// The row whose first cell carries the device ID (or a channel key of it), or -1.
inline int rowOf(const QTableWidget *table, int id)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, 0);
        if (cell && deviceIdOfKey(quint32(cell->data(Qt::UserRole).toLongLong())) == id)
            return r;
    }
    return -1;
}

inline QStringList rowTexts(const QTableWidget *table, int row)
{
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return texts;
}

inline QColor background(const QTableWidget *table, int row, int column)
{
    return table->item(row, column)->background().color();
}

// Records every box and answers at once; may tick the box's check box.
class Prompts
{
public:
    Prompts()
    {
        prompt::setHandler([this](const prompt::Request &r) {
            requests << r;
            if (r.checkBoxChecked)
                *r.checkBoxChecked = tick;
            return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
        });
    }
    ~Prompts() { prompt::setHandler(nullptr); }

    QStringList texts() const
    {
        QStringList out;
        for (const prompt::Request &r : requests)
            out << r.text;
        return out;
    }

    QList<prompt::Request> requests;
    QList<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton defaultAnswer = QMessageBox::Ok;
    bool tick = false;
};

// Answers the address dialog while it runs: tries the addresses in order
// (each with OK), then presses Cancel if the dialog is still open.
class AddressEntry : public QObject
{
public:
    explicit AddressEntry(QStringList attempts)
        : attemptsLeft(std::move(attempts))
    {
        connect(&pollTimer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<ipAddressInputDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            ++polls;
            if (attemptsLeft.isEmpty()) {
                dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
                return;
            }
            const QStringList parts = attemptsLeft.takeFirst().split(QLatin1Char('.'));
            const char *boxes[] = {"ipByte0spinBox", "ipByte1spinBox", "ipByte2spinBox", "ipByte3spinBox"};
            for (int i = 0; i < 4; ++i)
                dialog->findChild<QSpinBox *>(QLatin1String(boxes[i]))->setValue(parts.value(i).toInt());
            dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        });
        pollTimer.start(10);
    }

    int polls = 0;

private:
    QStringList attemptsLeft;
    QTimer pollTimer;
};

} // namespace devrig
