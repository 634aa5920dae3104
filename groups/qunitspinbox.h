#pragma once
// A double spin box that keeps its value in an internal unit (delay samples)
// and shows it times a factor (milliseconds, metres, feet). Typed numbers are
// in the shown unit and are applied when editing finishes.

#include <QtWidgets/QDoubleSpinBox>

class QUnitSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit QUnitSpinBox(QWidget *parent = nullptr);
    ~QUnitSpinBox() override;

    void setFactor(double factor);
    double factor() const { return displayFactor; }
    void setWheelBlocked(bool blocked) { wheelBlocked = blocked; }

    bool eventFilter(QObject *watched, QEvent *event) override;
    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;

private slots:
    void edited();

private:
    double displayFactor = 0.5; ///< shown number per unit of the value
    bool wheelBlocked = false;
};
