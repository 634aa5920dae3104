#pragma once
// The gig log a simulated amplifier writes while it plays its show: one
// start-up line when it starts, then a report every few seconds (input and
// output levels, currents, limiter and clip values, amplifier and power-supply
// temperatures with the mains), in the amplifier's line format
// ("dd/MM/yyyy hh:mm:ss keyword values"). An earlier show of a few hours
// comes before the start-up line, so a fresh amplifier has a log worth
// looking at; it is written when the log is first read, so amplifiers that
// are never asked for it pay nothing. Held in memory; beyond maxBytes the
// oldest lines are dropped.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>

struct SimState;

class SimGigLog
{
public:
    static constexpr int kReportSeconds = 10;          ///< one report per this many seconds
    static constexpr int kHistoryHours = 3;            ///< the earlier show's length
    static constexpr int kHistoryGapMinutes = 30;      ///< between its end and the start-up
    static constexpr int kMaxBytes = 2 * 1024 * 1024;  ///< about ten hours of reports

    explicit SimGigLog(int maxBytes = kMaxBytes);

    // The amplifier starts at `at`: a start-up line.
    void start(const QDateTime &at);

    // The report written at `at` about the show time (ms) of the last
    // report interval, with the state's mutes, standby and faults.
    void report(const QDateTime &at, qint64 showMs, const SimState &state, quint32 seed);

    // The whole log as the amplifier serves it; the state and seed give the
    // earlier show its channel counts and values.
    QByteArray contents(const SimState &state, quint32 seed);

private:
    void appendReport(QByteArray &out, const QDateTime &at, qint64 showMs, const SimState &state, quint32 seed,
                      bool live) const;
    void bound();

    int byteLimit;
    QByteArray text;
    QDateTime startedAt;
    bool historyWritten = true;
};
