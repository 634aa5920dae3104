/*
 * Turns the editor's band signals into plain lines of text, so that a test can work a control and
 * compare the log with a list of strings. The constructor connects the signals, bindAll hands the
 * editor its records and empties the log, and the finders then reach the controls by object name.
 * Call bindAll before the first change whose announcement matters, since it clears what was logged
 * earlier.
 */
#pragma once
// An EQ editor bound to six records of its own, and a log of what it
// announced ("freq 0 300", "type 0 2", ...), for the editor and clipboard
// tests.

#include "channel/eqclipboard.h"
#include "channel/eqcontroller.h"
#include "channel/eqwindow.h"
#include "link/biquad.h"

#include <QtCore/QStringList>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

struct EqEditorRig
{
    // Declared before the editor and so destroyed after it, because bindAll gives the editor
    // pointers into this array.
    Biquad records[6];
    std::unique_ptr<eqController> editor;
    QStringList log;

    explicit EqEditorRig(eqClipboard *clipboard = nullptr)
        : editor(new eqController(nullptr, 6, clipboard))
    {
        eqController *e = editor.get();
        // The lambdas capture this, so a rig must stay at its address once it is built.
        QObject::connect(e, &eqController::bandMuteChanged, e,
                         [this](int b, bool m) { log << QStringLiteral("mute %1 %2").arg(b).arg(int(m)); });
        QObject::connect(e, &eqController::bandTypeChanged, e,
                         [this](int b, int t) { log << QStringLiteral("type %1 %2").arg(b).arg(t); });
        QObject::connect(e, &eqController::bandFreqChanged, e,
                         [this](int b, float v) { log << QStringLiteral("freq %1 %2").arg(b).arg(double(v)); });
        QObject::connect(e, &eqController::bandQChanged, e,
                         [this](int b, float v) { log << QStringLiteral("q %1 %2").arg(b).arg(double(v)); });
        QObject::connect(e, &eqController::bandGainChanged, e,
                         [this](int b, float v) { log << QStringLiteral("gain %1 %2").arg(b).arg(double(v)); });
    }

    void bindAll()
    {
        for (int b = 0; b < 6; ++b)
            editor->setBandData(b, &records[b]);
        // Drops what the binding itself announced.
        log.clear();
    }

    QComboBox *typeBox(int band) const
    {
        return editor->findChild<QComboBox *>(QStringLiteral("QComboBox,%1").arg(band));
    }
    // 0 frequency, 1 Q, 2 gain
    QDoubleSpinBox *selector(int band, int which) const
    {
        return editor->findChildren<QDoubleSpinBox *>(QStringLiteral("QDoubleSpinBox,%1").arg(band)).at(which);
    }
    // Called by name, which also reaches slots that are not public.
    void invoke(const char *slot) { QMetaObject::invokeMethod(editor.get(), slot); }
    void invoke(const char *slot, int band) { QMetaObject::invokeMethod(editor.get(), slot, Q_ARG(int, band)); }
};
