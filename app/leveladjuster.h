#pragma once
// Modal popup with an up and a down arrow that steps a level (gain, delay)
// of the selected channel tiles. It never knows the level: every click, and
// every auto-repeat of a held arrow, is one step signal for the receiver.

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class Ui_levelAdjuster;

class levelAdjuster : public QDialog
{
    Q_OBJECT

public:
    // The toolkit's own auto-repeat timing of a held arrow, in ms.
    static constexpr int kDefaultAutoRepeatDelay = 300;
    static constexpr int kDefaultAutoRepeatInterval = 100;

    levelAdjuster(QWidget *parent, QString what);
    ~levelAdjuster() override;

    // Auto-repeat timing for adjusters made from now on (tests shorten it).
    static void setAutoRepeatTiming(int delayMs, int intervalMs);

signals:
    void levelUp();
    void levelDown();

private slots:
    void on_levelUpButton_clicked();
    void on_levelDownButton_clicked();

private:
    static int s_repeatDelay;
    static int s_repeatInterval;

    Ui_levelAdjuster *ui;
};
