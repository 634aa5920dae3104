#pragma once
// The FIR page of a channel strip: the filter's name, a plot of its
// frequency response, a separate window with its taps, and loading a new set
// of taps from a text file. A loaded set is announced with coeffsLoaded; the
// strip sends it. Sets the amplifier reports come in through setCoeffs.
// The coefficient file itself is read by firfile (channel/firfile.h).

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class plotterDialog;
class QGridLayout;
class QLabel;
class QPushButton;

class firController : public QWidget
{
    Q_OBJECT

public:
    explicit firController(QWidget *parent = nullptr);
    ~firController() override;

    QGridLayout *getLayout();
    void setCoeffs(QList<float> coeffs, QString name);
    QList<float> getCoeffs();

    QString lastFolder() const { return lastDir; }
    QString name() const;
    plotterDialog *responsePlot() const { return plot; }
    plotterDialog *impulseWindow() const { return impulse; }

signals:
    void coeffsLoaded(QList<float> firCoeffs, QString name);

private slots:
    void loadFirCoeffs();
    void plotImpuls();
    void plotFreqResponse();

private:
    QString lastDir;
    QLabel *nameLabel = nullptr;
    QPointer<QGridLayout> grid; ///< owned until installed on a page, which then owns it
    plotterDialog *plot = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *impulseButton = nullptr;
    QList<float> coeffs;
    plotterDialog *impulse = nullptr;
};
