#pragma once
// A client connected to a simulated amplifier on 127.0.0.N, and a builder for
// the amplifier's frames. Used by the client tests.

#include "link/client.h"
#include "link/frame.h"
#include "sim/simamp.h"
#include "support_clientintervals.h"
#include "support_clientprobe.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

// One frame: code and arguments in the wire encoding.
template <typename... Args>
QByteArray wireFrame(qint32 code, const Args &...args)
{
    wire::FrameBuilder builder(code);
    (builder << ... << args);
    return builder.frame();
}

// The argument bytes of a frame, as the simulated amplifier records them.
template <typename... Args>
QByteArray wireArgs(const Args &...args)
{
    return wireFrame(0, args...).mid(6);
}

inline void useShortClientIntervals() { ClientIntervals().apply(); }

struct ClientRig
{
    std::unique_ptr<SimAmp> amp;
    std::unique_ptr<client> cl;

    // Starts the amplifier at 127.0.0.<id> and a client that expects
    // `expectedModel`; does not connect yet.
    bool start(int id, const QString &model = QStringLiteral("KRV Torvanel 3"),
               const QString &expectedModel = QString(), SimAmp::Config config = SimAmp::Config())
    {
        config.address = QStringLiteral("127.0.0.%1").arg(id);
        config.model = model;
        config.udp = false;
        config.meterIntervalMs = 3600000; // live values only when a test sends them
        config.statusIntervalMs = 3600000;
        amp.reset(new SimAmp(config));
        QString error;
        if (!amp->start(&error)) {
            qWarning() << "simulated amplifier did not start:" << error;
            return false;
        }
        cl.reset(new client(nullptr));
        cl->setNumChannelOutputs(4);
        cl->setNumChannelInputs(4);
        cl->setNumSmps(2);
        cl->setNumFanControllers(1);
        cl->setUnitType(expectedModel.isEmpty() ? model : expectedModel);
        cl->setMatchIndex(id);
        return true;
    }

    void connectClient() { cl->setIpAddress(amp->address()); }

    // Connects and waits until the model check has run and the dump's
    // standby report has come in.
    bool connectAndSettle(int timeoutMs = 5000)
    {
        QSignalSpy match(cl.get(), &client::unitMatchStatus);
        QSignalSpy standby(cl.get(), &client::standbyChanged);
        connectClient();
        return QTest::qWaitFor([&] { return !match.isEmpty() && !standby.isEmpty(); }, timeoutMs)
            && match.first().at(0).toBool();
    }

    // Writes a marker frame by the unchecked path and waits until the
    // amplifier has it: everything the client wrote before has then arrived.
    bool barrier()
    {
        static qint32 marker = 1000;
        const qint32 code = ++marker;
        ClientProbe::writeD0(*cl, wire::emptyFrame(code));
        return QTest::qWaitFor([&] { return amp->countReceived(code) > 0; }, 5000);
    }

    // Waits until everything the amplifier sent before now has been read:
    // a report it always answers with a signal closes the queue.
    bool fence()
    {
        if (!barrier())
            return false;
        QSignalSpy preAmp(cl.get(), &client::preAmpInLowNoise);
        amp->report(simproto::Msg::PreAmpLowNoise);
        return preAmp.wait(5000);
    }

    // Codes the amplifier received, without pings and markers.
    QList<qint32> codes() const
    {
        QList<qint32> out;
        for (qint32 code : amp->receivedCodes()) {
            if (code != 1 && code <= 1000)
                out << code;
        }
        return out;
    }
};
