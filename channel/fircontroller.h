#pragma once
// The FIR page of a channel strip: the filter's name, a plot of its
// frequency response, a separate window with its taps, and loading a new set
// of taps from a text file. A loaded set is announced with coeffsLoaded; the
// strip sends it. Sets the amplifier reports come in through setCoeffs.
//
// Coefficient file: plain text, one number per line in C notation (sign,
// digits with a full stop, exponent), white space around it ignored, lines
// of nothing but a line break skipped; at most 664 taps, an even count.

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class plotterDialog;
class QGridLayout;
class QIODevice;
class QLabel;
class QPushButton;

namespace firfile {

constexpr int kMaxTaps = 664;

enum class Result { Ok, WrongFormat, TooMany, OddCount };

// Reads the taps of an open file. `count` gets the number of taps read (all
// of them, also past the limit, which are not kept); `taps` is filled only
// for an accepted file.
Result read(QIODevice &file, QList<float> *taps, int *count);

} // namespace firfile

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
