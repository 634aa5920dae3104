#pragma once
// The editor of the six user EQ bands of one output channel or channel group:
// a column of controls per band under one interactive response view. It keeps
// no band values of its own: each band is bound to the caller's Biquad
// record, every change is written into that record and then announced
// through the band signals, which the caller turns into amplifier commands.

#include "channel/eqclipboard.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class Biquad;
class eqWindow;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMovie;
class QPushButton;
class QTimer;
class QVBoxLayout;

class eqController : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxBands = 6;
    // Mute clicks are ignored for this long after one (ms).
    static int muteLockMs;
    // Handle drags are announced this long after the last move (ms).
    static int dragDebounceMs;

    // The controls are made inside host, the widget the owner installs the
    // layout on: made elsewhere, installing the layout would move each one
    // and restyle it.
    eqController(QWidget *parent, int nBands, eqClipboard *clipboard, QWidget *host = nullptr);
    ~eqController() override;

    // The editor's grid layout, which the owner installs on its EQ page.
    QGridLayout *getLayout();

    // Binds band 0..count-1 to the caller's record and loads its controls.
    void setBandData(int band, Biquad *record);

    // The type boxes' text size, for columns too narrow for the window's text.
    void setTypeFontSize(qreal points);

    int bandCount() const { return nBands; }
    eqWindow *responseView() const { return view; }

signals:
    void bandMuteChanged(int, bool);
    void bandTypeChanged(int, int);
    void bandFreqChanged(int, float);
    void bandQChanged(int, float);
    void bandGainChanged(int, float);

public slots:
    void setBandMuteButton(int band, bool muted);
    void syncEqParams(int band);
    void resetEqSettings();
    void resetEqBand(int band);
    void setEqBandPassive(int band, bool passive);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void updateEqGraphics(int band);
    void checkEqType(int band);
    void bandMuteSlot(int band);
    void bandTypeSlot(int band);
    void bandFreqStepSlot(int band);
    void bandFreqEditFinished(int band);
    void bandQStepSlot(int band);
    void bandGainStepSlot(int band);
    void setBandReadOnly(int band, bool readOnly);
    void processBandCursorMove(float freq, float gain, int band);
    void processBandCursorQMove(int band, int direction);
    void confirmBandCursorMove(int band);
    void bandMuteButtonDebouncedAction();
    void intermediateEqCursorMoveValueChanges();
    void copyEqSettingMenu(QPoint pos);
    void copyBand(int band);
    void copyAllBands();
    void pasteBand();

private:
    bool validBand(int band) const { return band >= 0 && band < nBands; }
    void buildBand(int band);
    void connectFreq(int band);
    void connectQ(int band);
    void connectGain(int band);
    void loadSelectors(int band);
    void announceSelectors(int band);
    eqClipboard::Entry clipboardEntry(int band) const;

    int draggedBand = -1;
    QPointer<QGridLayout> grid; ///< owned until installed on a page, which then owns it
    QHBoxLayout *bandsRow = nullptr;
    QVBoxLayout *column[kMaxBands] = {};
    QLabel *colourBar[kMaxBands] = {};
    QComboBox *typeBox[kMaxBands] = {};
    QDoubleSpinBox *freqBox[kMaxBands] = {};
    QDoubleSpinBox *qBox[kMaxBands] = {};
    QDoubleSpinBox *gainBox[kMaxBands] = {};
    QPushButton *muteButton[kMaxBands] = {};
    bool passive[kMaxBands] = {};
    QLabel *bandLabel[kMaxBands] = {};
    int nBands = kMaxBands;
    eqWindow *view = nullptr;
    QString activeStyle[kMaxBands];
    QString mutedStyle[kMaxBands];
    Biquad *records[kMaxBands] = {};
    // The selectors' links to their step slots; a drag cuts them for its band.
    QMetaObject::Connection freqLink[kMaxBands];
    QMetaObject::Connection qLink[kMaxBands];
    QMetaObject::Connection gainLink[kMaxBands];
    int muteBand = 0;
    QTimer *muteTimer = nullptr;
    QTimer *dragTimer = nullptr;
    QMovie *busyAnimation = nullptr;
    QLabel *busyIndicator[kMaxBands] = {};
    QHBoxLayout *muteButtonLayout[kMaxBands] = {};
    eqClipboard *clipboard = nullptr;
    QWidget *controlsHost = nullptr; ///< where the controls are made
};
