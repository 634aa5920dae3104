#pragma once
// A transfer the connection made anew must wait for: the next download of a
// receiver waits until it has ended.

#include "support_clientwait.h"

// An upload whose answer is held back, or a firmware update's step left
// unanswered, and a stray chunk: the next download waits for the
// connection to be made anew, which waits for that transfer.
inline void holdTransferBeforeRenewal(ClientRig &rig, bool firmware)
{
    client &c = *rig.cl;
    SimAmp &amp = *rig.amp;
    QByteArray data(1000, 'u');
    if (firmware) {
        amp.setAnswerFirmwareUpdates(false);
        c.setNeedDspFwUpdate(true);
        c.runFirmwareUpdate();
        QTRY_COMPARE(amp.countReceived(simproto::Cmd::FirmwareUpdate), 1);
    } else {
        amp.setHoldUploadAnswers(true);
        QSignalSpy stored(&amp, &SimAmp::uploadStored);
        QCOMPARE(c.uploadData(QStringLiteral("updatePackage.tgz"), &data), 0);
        QVERIFY(stored.wait(10000));
    }
    sendStrayChunk(amp);
    QVERIFY(rig.fence());
    QVERIFY(c.renewalPending());
}

// Ends the transfer held by holdTransferBeforeRenewal: the firmware step is
// answered, or the upload's answer goes out.
inline void endHeldTransfer(SimAmp &amp, bool firmware)
{
    if (firmware) {
        amp.setAnswerFirmwareUpdates(true);
        amp.sendFrame(simproto::Msg::FirmwarePartDone, wireArgs(qint32(2)));
    } else {
        QVERIFY(amp.releaseUploadAnswer());
    }
}
