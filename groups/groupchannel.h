#pragma once
// The tile of one channel in a group, on the group controller desktop. A tile
// stands for a lead channel and the channels its output mode links to it (the
// ways of a 2-way or 4-way output). It turns the group's relative gain and
// delay steps and its mute, polarity, EQ and FIR values into client calls,
// shows meters, clip state, impedance and temperatures on one of nine pages,
// and reports entering and leaving the gain limits to its group.
//
// Gain limits follow the rule of the group controllers: one "reached" on
// entering -60 dB or +6 dB, one "left" on leaving (a jump reports both), and
// on destruction only what is held is released.

#include "groups/gainlimitedges.h"
#include "link/channelranges.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QPalette>
#include <QtWidgets/QFrame>

class client;
class eqDisplay;
class firDisplay;
class Meter;
class QDoubleSpinBox;
class QHBoxLayout;
class NameLabel;
class QLabel;
class QPushButton;
class QSignalMapper;
class QStackedLayout;
class QUnitSpinBox;
class QVBoxLayout;

class groupChannel : public QFrame
{
    Q_OBJECT

public:
    static constexpr float kMinGain = channelranges::kMinGain; ///< dB
    static constexpr float kMaxGain = channelranges::kMaxGain; ///< dB
    static constexpr int kHeight = 72;
    static constexpr int kPages = 9;
    // Debounce before a value is sent, in ms. Tests may change them before
    // creating a tile.
    static inline int gainSendMs = 20;
    static inline int delaySendMs = 1000;

    // Pages of the stacked layout, chosen by the main window's view buttons.
    enum Page { InputPage, OutputPage, PolarityPage, EqPage, FirPage, DelayPage, ImpedancePage,
                TemperaturePage, InfoPage };

    // Clip-line colours: dark grey (standby), green, orange, red.
    enum ClipState { ClipStandby, ClipGreen, ClipOrange, ClipRed };

    groupChannel(client *device, int channel, QWidget *parent = nullptr);
    ~groupChannel() override;

    // The formulas of the display, free of widgets.
    static int tileWidth(int linkedChannels);
    // Channels a tile made for ch of device covers (0 for a following way).
    static int linkedChannels(client *device, int ch);
    // The size of the tile made for ch of device.
    static QSize tileSize(client *device, int ch) { return {tileWidth(linkedChannels(device, ch)), kHeight}; }
    static float meterLevel(float linear);          ///< dB + 60, at least -120
    static int clipStateFor(float clipDb, bool standby);
    static QString impedanceText(float ohms);

    int getChannel() const { return channel; }
    int getMatchIndex() const { return matchIndex; }
    int layoutType() const { return layout; }
    int clipState() const { return clip; }
    bool isAtMinGain() const { return limits.atMin; }
    bool isAtMaxGain() const { return limits.atMax; }
    QString getGroupName() const;
    QString getChannelName() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Makes every page now. Pages are otherwise made when first shown: a
    // desktop shows one page of nine, and a thousand tiles holding all nine
    // would cost hundreds of megabytes and seconds per drop.
    void buildPages();
    // Makes and styles the page a show would show, ahead of the show (a
    // window made on a desktop not shown yet).
    void preparePage();

protected:
    void showEvent(QShowEvent *event) override;
    // The tile's background and groove border are copied from a face shared
    // by every tile of its look (StyledFace).
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

signals:
    void chMuteButtonPressed(bool);
    void eqChanged(int);
    void firChanged();
    void gainReachedMin(bool);
    void gainReachedMax(bool);

public slots:
    // display
    void syncUiFirCoeffs(int key);
    void changeUiLayout(int type);
    void updateUi();
    void setChSelectedByGrp(bool selected, int key);
    void setSelectionState(bool selected);
    void setBorderColor(int r, int g, int b);
    void setPreAmpLowNoiseState(bool lowNoise);
    void setClipMeter();
    void setAmpData();
    void setEqWindow(int band);
    void setGroupName(QString name);
    void setChannelName(QString name);
    void updateTitle();
    void updateInputLabel();
    void setMatchIndex(int key);
    void applySelectionStyle();

    // controls
    void setMute(bool mute);
    void syncMuteState(bool mute, int ch);
    void setGain(float absolute, float delta);
    void setAbsGain(float gain);
    void syncGain(float gain, int ch);
    void setPolarityReversed(bool reversed);
    void syncPolarityState(bool reversed, int ch);
    void setEqEnable(bool on);
    void setEqBandMute(int band, bool muted);
    void setEqBandType(int band, int type);
    void setEqBandFreq(int band, float freq);
    void setEqBandQ(int band, float q);
    void setEqBandGain(int band, float gain);
    void setDelayValue(double absolute, double delta);
    void setAbsDelayValue(double samples);
    void setDelayPower(bool on);
    void delayStepModeChange(int samples);
    void delayUnitsChange(int unit);
    void syncDelay(double samples, int ch);
    void syncDelayPower(bool on, int ch);
    void adjustDelayExt(bool up);
    void setFirCoeffs(QList<float> coeffs, QString name, int key);
    void setLogoBlinking(bool on);
    void setShowMode(bool show);
    // Fills the tile from the client (a channel that keeps its own settings).
    // The gain is sent again after the debounce unless sendGain is false
    // (a tile a recall makes: the values are the file's).
    void syncAll(bool sendGain = true);

private slots:
    void gainControlvalueChanged(double value);
    void delayControlvalueChanged(double value);
    void muteButtonClicked();
    void setMuteButton(bool mute);
    void polarityButtonClicked();
    void setPolarityButton(bool reversed);
    void standbyHandler(bool standby);
    void onlineStatusChanged(bool online);
    void soloButtonPressed(int index);
    void presetChange(int ch, int id, QString name);
    void sendDelayValue();
    void sendGainValue();
    bool confirmShowMode();
    float getGain();
    bool getMute();
    bool getPolarity();

private:
    // The shared send timer of all tiles writes and shows a pending gain.
    friend class TileSendQueue;
    void writeGain();
    // The box shows the gain: the program's, except while a change of the
    // tile's own waits to be sent.
    void showGain();
    // Reports entering and leaving the gain limits to the group.
    void reportGainLimits(bool nowMin, bool nowMax);
    // Whether a change of that kind (a TileSendQueue::Kind) waits to be sent.
    bool sendPending(int kind) const;
    void buildWidgets();
    // The page's widget, made and filled from the tile's state when first asked for.
    QWidget *page(int index);
    QWidget *makePage(int index);
    void setShownPage();
    // Impedance or temperature of the page from what the client holds.
    void showAmpData(int index);
    // A hold meter's feed of a tick; fedAt is the tick it was last fed.
    void feedHeld(Meter *meter, quint64 &fedAt, float level, float peak);
    void makeInputPage(QHBoxLayout *row);
    void makeOutputPage(QHBoxLayout *row);
    void makeDelayPage(QHBoxLayout *row);
    void makeTemperaturePage(QVBoxLayout *column);
    void fillTitle();
    // The delay as the tile's box holds it: two decimals, 0..32767 samples.
    static double boundDelay(double samples);
    void applyDelay(double samples);
    void showSolo();
    void showMeterStandby();
    void connectClient();
    bool keyMatches(int key) const;
    bool clientInStandby() const;
    bool leadMuted() const;
    void enableSoloButtons(bool mute, bool presetEmpty);
    // Unchecks every solo button and, when one was checked, lets every
    // linked channel sound again.
    void clearSolo();
    void releaseSolo();
    void applyClipPalette();
    bool widerThanTile(const QString &text) const;
    void labelWithTip(QLabel *label, const QString &text);

    QPalette clipPalette[4];
    int layout = 0;
    bool showMode = false;
    int channel = 0;
    int linkedCount = 0;
    int matchIndex = 0;
    bool gainReported = false;
    bool delayReported = false;
    float gain = kMinGain;
    float shownGain = kMinGain; ///< the gain the box shows: last sent, reported or set elsewhere
    GainLimitEdges limits; ///< one report on entering a limit and one on leaving it
    bool preAmpLowNoise = false;
    double delay = 0;
    QString unitSuffix[3];
    float unitFactor[3] = {};
    int delayWaitMs = delaySendMs; ///< this tile's debounce, taken when it is made
    int gainWaitMs = gainSendMs;
    QStackedLayout *pages = nullptr;
    QWidget *pageWidgets[kPages] = {};
    // What the pages show, kept while a page is not made.
    bool muteChecked = false;
    bool polarityChecked = false;
    QVector<bool> soloChecked; ///< one per way of a 2-way or 4-way tile
    bool soloEnabled = true;
    int meterStandby = -1;     ///< -1 until the amplifier's standby is known
    QString inputText;
    QList<float> firShown;
    int eqActive = 0;
    bool titled = false;
    bool delayEnabled = false;
    double delayStep = 50;
    int delayUnit = 0;
    QVector<Meter *> inputMeters;
    QVector<Meter *> outputMeters;
    QVector<Meter *> limiterMeters;
    QVector<Meter *> temperatureMeters;
    quint64 ticks = 0;             ///< meter refreshes so far
    QVector<quint64> inputFedAt;   ///< the refresh each input meter was last fed at
    QVector<quint64> outputFedAt;
    eqDisplay *eqView = nullptr;
    firDisplay *firView = nullptr;
    QUnitSpinBox *delayBox = nullptr;
    QFrame *clipLine = nullptr;
    int clip = 0;
    int shownClip = -1;
    QDoubleSpinBox *gainBox = nullptr;
    QPushButton *muteButton = nullptr;
    QPushButton *polarityButton = nullptr;
    QVector<QPushButton *> soloButtons;
    QSignalMapper *soloMapper = nullptr;
    QVector<QLabel *> impedanceLabels;
    QVector<QLabel *> inputLabels;
    NameLabel *groupNameLabel = nullptr;
    QLabel *channelNameLabel = nullptr;
    QLabel *deviceNameLabel = nullptr;
    QLabel *channelsLabel = nullptr;
    QLabel *ipLabel = nullptr;
    bool selectedByGroup = false;
    bool selected = false;
    QStringList styleSheets;
    int borderColor[3] = {};

    QPointer<client> device;  ///< may go first when its amplifier leaves the project
    bool blinkAdded = false;  ///< this tile holds one of the amplifier's blink requests
};
