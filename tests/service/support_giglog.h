#pragma once
// Test access to the gig log viewer: its series and segments, the selected
// segment and the marker, its plot and buttons, and opening a file without a
// file dialog. Also writes hand-made gig logs into a test's folder.

#include "service/logfileinspector.h"
#include "support/filedialoganswer.h"

#include <qcustomplot.h>

#include <QtCore/QFile>
#include <QtCore/QPair>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>

class GigLogProbe
{
public:
    static GigLogSeries &series(logFileInspector &v) { return v; }
    static quint64 segmentStart(const logFileInspector &v) { return v.segmentStart; }
    static quint64 segmentEnd(const logFileInspector &v) { return v.segmentEnd; }
    static bool markerShown(const logFileInspector &v) { return v.markerShown; }
    static double markerTime(const logFileInspector &v) { return v.markerTime; }
    static double markerValue(const logFileInspector &v) { return v.markerValue; }
    static QPushButton *channelButton(const logFileInspector &v, int i) { return v.channelButtons[i]; }
    static QPushButton *smpsButton(const logFileInspector &v, int i) { return v.smpsButtons[i]; }

    // Logs are read on a worker thread: true once no read runs.
    static bool idle(const logFileInspector &v) { return v.readThread == nullptr; }
    static QProgressDialog *progress(const logFileInspector &v) { return v.progressDialog; }

    // Waits for the running read (file or segment) to end.
    static bool settle(logFileInspector &v) { return QTest::qWaitFor([&v] { return idle(v); }, 60000); }

    // Opens a file as the operator would, the file dialog answering `path`
    // (an empty path cancels it), and waits until its first segment is read.
    static void open(logFileInspector &v, const QString &path, bool wait = true)
    {
        FileDialogAnswer answer(path);
        QTest::mouseClick(widget<QPushButton>(v, "openGigLogFilePushButton"), Qt::LeftButton);
        if (wait && !settle(v))
            qFatal("the gig log viewer did not finish reading %s", qPrintable(path));
    }

    // Chooses a start point and waits until its segment is drawn.
    static void choose(logFileInspector &v, int index)
    {
        widget<QComboBox>(v, "logStartPointComboBox")->setCurrentIndex(index);
        if (!settle(v))
            qFatal("the gig log viewer did not finish reading segment %d", index);
    }

    template <typename T>
    static T *widget(const logFileInspector &v, const char *name)
    {
        T *found = v.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s named %s", T::staticMetaObject.className(), name);
        return found;
    }

    static QCustomPlot *plot(const logFileInspector &v) { return widget<QCustomPlot>(v, "plotterWindow"); }

    // The points of a graph as (time, value) pairs.
    static QList<QPair<double, double>> points(const logFileInspector &v, int graph)
    {
        QList<QPair<double, double>> out;
        const auto data = plot(v)->graph(graph)->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            out.append(qMakePair(it->key, it->value));
        return out;
    }
};

// 2020-03-01T10:00:00Z
constexpr quint64 kT0 = 1583056800;

// A hand-made log (model "gig") with a line of each kind the reader must tell
// apart; "x" stands for a unit field. Worked out by hand (t0 = 10:00:00):
// segment 1 runs from t0 to t0+120 s, segment 2 from t0+181 s to t0+240 s.
inline const QByteArray kHandMadeLog =
    "01/03/2020 10:00:00 Input: -20 dB -21 dB -22 dB -23 dB\n"
    "01/03/2020 10:00:00 Output: -10.5 dB -11 dB -12 dB -13 dB\n"
    "\n"
    "01/03/2020 10:00:30 Output: -9 dB -8 dB abc dB -6 dB\n"
    "01/03/2020 10:00:30 Output: -9.5 dB -8 dB abc dB -6 dB\n"     // same time: this one stays
    "01/03/2020 10:00:30 Amp temp: 45,5C 46 47.5 48,9C\n"           // 45, 46, 0 (no integer), 48
    "01/03/2020 10:00:40 note\n"                                    // fewer than five fields
    "01/03/2020 10:01:30 SMPS temp: 50,2C 51,7C x x 231.5\n"        // exactly 60 s later: same segment
    "01/03/2020 10:02:00 Output: -5 dB -5 dB -5 dB -5 dB\n"         // last line of segment 1
    "01/03/2020 10:03:01 Output: -4 dB -4 dB -4 dB -4 dB\n"         // 61 s later: segment 2
    "01/03/2020 10:03:20 Current: 1.5 A 1.25 A 0 A 2 A\n"
    "01/03/2020 10:03:10 Output: -3 dB -3 dB -3 dB -3 dB\n"         // earlier: still segment 2
    "01/03/2020 10:04:00 Fan: 3000 rpm 3000 rpm\n";                 // other keyword, 50 s later: end

inline QString writeGigLog(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}
