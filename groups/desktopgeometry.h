#pragma once
// The arithmetic of the group controller desktop on window rectangles:
// snapping a dragged window (or a selection) to its neighbours, overlaps and
// the rubber band's hits. Rectangles have inclusive edges (QRect's right()
// and bottom()); two overlap when they share a pixel.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QVector>

namespace desktopgeometry {

constexpr int kSnapDistance = 19; ///< pixels

// a is near b: b - 19 <= a <= b + 19.
bool near(int a, int b);

// The offsets (w moves by minus them) of the first snapping rule that holds
// between the moved window w and the other window o; false when none holds.
bool snapOffset(const QRect &w, const QRect &o, QPoint *offset);

// One dragged window: the first candidate, in order, that matches decides.
QPoint snapWindow(const QRect &moved, const QList<QRect> &candidates);

// A dragged selection: per candidate the first selected window that matches
// gives its offsets; the last matching candidate decides.
QPoint snapSelection(const QList<QRect> &moved, const QList<QRect> &candidates);

bool overlaps(const QRect &a, const QRect &b);

// The rectangle between the rubber band's origin and the cursor.
QRect bandRect(const QPoint &origin, const QPoint &cursor);

// Indexes of the windows the band overlaps, in their order.
QList<int> bandHits(const QRect &band, const QList<QRect> &windows);

// Where the desktop puts new windows among the placed ones, one after
// another: for each, the first candidate place (a domain edge or a placed
// window's right or bottom edge) inside the domain with the least area
// covered by the placed windows; when none fits inside, the first of those
// the domain covers most. Exactly QMdiArea's own choice, found without
// summing every candidate's whole overlap, and with the edges kept sorted
// from one window to the next rather than sorted again for each.
class WindowPlacer
{
public:
    WindowPlacer(const QVector<QRect> &placed, const QRect &domain);
    QPoint place(const QSize &size) const;
    // A window placed since: later ones go around it.
    void add(const QRect &placed);

private:
    QRect domain;
    QVector<int> rights;  ///< right edge + 1 of the placed windows, sorted, unique
    QVector<int> bottoms; ///< bottom edge + 1, sorted, unique
    QVector<QRect> byTop; ///< the placed windows by their top edge
    int tallest = 0;
    bool anyInvalid = false; ///< a placed window without a valid rectangle
};

} // namespace desktopgeometry
