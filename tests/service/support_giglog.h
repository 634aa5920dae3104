#pragma once
// Test access to the gig log viewer: its series and segments, the selected
// segment and the marker, its plot and buttons, and opening a file without a
// file dialog. Also writes hand-made gig logs into a test's folder.

#include "service/logfileinspector.h"

#include <qcustomplot.h>

#include <QtCore/QFile>
#include <QtCore/QPair>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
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

    // Opens a file as the operator would, the file dialog answering `path`
    // (an empty path cancels it).
    static void open(logFileInspector &v, const QString &path)
    {
        logFileInspector::setFileChooser([path](QWidget *, const QString &, const QString &, const QString &) {
            return path;
        });
        QTest::mouseClick(widget<QPushButton>(v, "openGigLogFilePushButton"), Qt::LeftButton);
        logFileInspector::setFileChooser({});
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

inline QString writeGigLog(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}
