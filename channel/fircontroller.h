#pragma once
// The FIR page of a channel strip.
// Placeholder until the FIR page lands: it keeps the shown taps and name and
// offers its (empty) layout; loading files comes with the real page.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QGridLayout;

class firController : public QWidget
{
    Q_OBJECT

public:
    explicit firController(QWidget *parent = nullptr);

    QGridLayout *getLayout();
    void setCoeffs(QList<float> coeffs, QString name);
    QList<float> getCoeffs();

signals:
    void coeffsLoaded(QList<float> firCoeffs, QString name);

private:
    QGridLayout *grid = nullptr;
    QList<float> coeffs;
    QString name;
};
