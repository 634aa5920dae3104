#pragma once
// The style-sheet background and border of a widget, painted by Qt once for
// each look and copied from then on.
//
// Qt paints a widget's style-sheet background on every paint of the widget,
// and works a groove border out polygon by polygon each time. A desktop of a
// thousand tiles in a few dozen looks needs each look painted once. A widget
// that takes its face over paints opaque: Qt leaves its background to the
// widget's paintEvent, which copies the face, and paints nothing of the
// parents beneath it. It takes the face over only while the face covers
// every pixel; otherwise Qt paints it as before.
//
// A face is the widget's own style sheet painted at its size, state and
// pixel ratio: the sheets of its parents are taken as fixed, so a widget's
// own sheet has to give its background and border.

#include <QtCore/QtGlobal>

class QPainter;
class QWidget;

class StyledFace
{
public:
    // When w is polished and when its style changes: w paints opaque while
    // its face is opaque, and its paintEvent then calls paint().
    static void take(QWidget *w);
    // Paints w's face into p, a painter on w. Only for a widget that took it.
    static void paint(QWidget *w, QPainter *p);
    // Faces held now.
    static int held();

    // Test seam: while false, take() leaves every face to Qt.
    static inline bool enabled = true;
};
