#pragma once
// An integer spin box that takes the typed number only when editing ends
// (Return, Enter or leaving the field), never while typing, and can ignore
// the mouse wheel so a scrolling page does not change its value.

#include <QtWidgets/QSpinBox>

class QFilteredSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit QFilteredSpinBox(QWidget *parent = nullptr);
    ~QFilteredSpinBox() override;

    void setWheelBlocked(bool blocked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;

private slots:
    void edited();

private:
    bool wheelBlocked = false;
};
