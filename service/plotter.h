#pragma once
// A window that draws one monitored quantity of one output channel (voltage,
// current, power or impedance) against clock time over the last five
// minutes. It keeps only the samples that its time window shows, so its
// memory stays the same however long a show runs.

#include <QtWidgets/QDialog>

#include <functional>

namespace Ui {
class plotter;
}
class QCPGraph;

class plotter : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWindowSeconds = 300; ///< time span shown and kept
    static constexpr int kDefaultMaximum = 20; ///< fixed value range 0 .. this at first

    // Milliseconds since the epoch; tests replace it to run through hours at once.
    static inline std::function<qint64()> clock;

    explicit plotter(QWidget *parent = nullptr);
    ~plotter() override;

public slots:
    void plot(float value);
    void setVarType(QString type);

private slots:
    void on_autoscale_clicked(bool checked);
    void on_yAxisSpinBox_valueChanged(int arg1);
    void on_playPauseButton_clicked(bool checked);

private:
    QCPGraph *graph() const;
    void styleLook();

    Ui::plotter *ui;
    bool autoscaleOn = true;
    int yMax = kDefaultMaximum;
    bool paused = false;
};
