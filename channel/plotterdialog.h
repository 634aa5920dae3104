#pragma once
// A small dialog holding one chart with up to two curves in the program's
// dark look: graph 0 on the bottom and left axes, graph 1 on the top and
// right axes. Curve data shows with the next axis operation, which redraws.

#include <QtWidgets/QDialog>

class QCustomPlot;
class QGridLayout;

class plotterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit plotterDialog(QWidget *parent = nullptr);
    ~plotterDialog() override;

    void setGraph0Name(QString name);
    void setGraph1Name(QString name);
    void addGraph0Point(float key, float value);
    void addGraph1Point(float key, float value);
    void clearGraph0();
    void clearGraph1();
    void setXAxis(float lower, float upper, bool logarithmic, QString label);
    void setYAxis(float lower, float upper, bool logarithmic, QString label);
    void setXAxis2(float lower, float upper, bool logarithmic, QString label);
    void setYAxis2(float lower, float upper, bool logarithmic, QString label);

    QCustomPlot *plot() const;

private:
    struct Form
    {
        QGridLayout *gridLayout = nullptr;
        QCustomPlot *plotterUi = nullptr;
    };
    Form *ui = nullptr;
};
