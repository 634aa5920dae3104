#include "groups/desktopgeometry.h"

namespace desktopgeometry {

namespace {

// The eight relations; each gives an x or a y offset.
enum Relation { RightOf, LeftOf, LeftsAligned, RightsAligned, Below, Above, TopsAligned, BottomsAligned };

bool relation(Relation r, const QRect &w, const QRect &o, int *offset)
{
    int a = 0, b = 0, shift = 0;
    switch (r) {
    case RightOf: a = w.left(); b = o.right(); shift = -1; break;
    case LeftOf: a = w.right(); b = o.left(); shift = 1; break;
    case LeftsAligned: a = w.left(); b = o.left(); break;
    case RightsAligned: a = w.right(); b = o.right(); break;
    case Below: a = w.top(); b = o.bottom(); shift = -1; break;
    case Above: a = w.bottom(); b = o.top(); shift = 1; break;
    case TopsAligned: a = w.top(); b = o.top(); break;
    case BottomsAligned: a = w.bottom(); b = o.bottom(); break;
    }
    if (!near(a, b))
        return false;
    *offset = a - b + shift;
    return true;
}

struct Rule
{
    Relation horizontal;
    Relation vertical;
};

// Tried in this order: side by side, one above the other, corner to corner.
constexpr Rule kRules[] = {
    {RightOf, TopsAligned},  {RightOf, BottomsAligned}, {LeftOf, TopsAligned},  {LeftOf, BottomsAligned},
    {LeftsAligned, Below},   {LeftsAligned, Above},     {LeftOf, Below},        {RightOf, Below},
    {RightsAligned, Below},  {RightOf, Above},          {LeftOf, Above},        {RightsAligned, Above},
};

} // namespace

bool near(int a, int b)
{
    return b - kSnapDistance <= a && a <= b + kSnapDistance;
}

bool snapOffset(const QRect &w, const QRect &o, QPoint *offset)
{
    for (const Rule &rule : kRules) {
        int dx = 0, dy = 0;
        if (relation(rule.horizontal, w, o, &dx) && relation(rule.vertical, w, o, &dy)) {
            *offset = QPoint(dx, dy);
            return true;
        }
    }
    return false;
}

QPoint snapWindow(const QRect &moved, const QList<QRect> &candidates)
{
    QPoint offset;
    for (const QRect &o : candidates) {
        if (snapOffset(moved, o, &offset))
            return offset;
    }
    return QPoint();
}

QPoint snapSelection(const QList<QRect> &moved, const QList<QRect> &candidates)
{
    QPoint decided;
    for (const QRect &o : candidates) {
        for (const QRect &w : moved) {
            QPoint offset;
            if (snapOffset(w, o, &offset)) {
                decided = offset;
                break;
            }
        }
    }
    return decided;
}

bool overlaps(const QRect &a, const QRect &b)
{
    return a.isValid() && b.isValid() && a.intersects(b);
}

QRect bandRect(const QPoint &origin, const QPoint &cursor)
{
    return QRect(origin, cursor).normalized();
}

QList<int> bandHits(const QRect &band, const QList<QRect> &windows)
{
    QList<int> hits;
    for (int i = 0; i < windows.size(); ++i) {
        if (overlaps(band, windows.at(i)))
            hits << i;
    }
    return hits;
}

} // namespace desktopgeometry
