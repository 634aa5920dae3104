#include "groups/desktopgeometry.h"

#include <algorithm>
#include <climits>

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

namespace {

int area(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.width() * common.height();
}

// The covered area of candidate, or any value not below limit once the sum
// reaches it.
int coveredUpTo(const QRect &candidate, const QVector<QRect> &placed, int limit)
{
    int sum = 0;
    for (const QRect &r : placed) {
        sum += area(candidate, r);
        if (sum >= limit)
            break;
    }
    return sum;
}

void insertSorted(QVector<int> *list, int value)
{
    const auto at = std::lower_bound(list->begin(), list->end(), value);
    if (at == list->end() || *at != value)
        list->insert(at, value);
}

} // namespace

WindowPlacer::WindowPlacer(const QVector<QRect> &placed, const QRect &domain)
    : domain(domain)
{
    rights.reserve(placed.size() + 2);
    bottoms.reserve(placed.size() + 2);
    byTop.reserve(placed.size());
    for (const QRect &r : placed)
        add(r);
}

void WindowPlacer::add(const QRect &r)
{
    anyInvalid = anyInvalid || !r.isValid();
    insertSorted(&rights, r.right() + 1);
    insertSorted(&bottoms, r.bottom() + 1);
    byTop.insert(std::upper_bound(byTop.begin(), byTop.end(), r,
                                  [](const QRect &a, const QRect &b) { return a.top() < b.top(); }),
                 r);
    tallest = std::max(tallest, r.height());
}

QPoint WindowPlacer::place(const QSize &size) const
{
    if (size.isEmpty() || !domain.isValid() || anyInvalid)
        return QPoint();
    QVector<int> xs = rights;
    insertSorted(&xs, domain.left());
    insertSorted(&xs, domain.right() - size.width() + 1);
    QVector<int> ys = bottoms;
    insertSorted(&ys, domain.top());
    if (domain.bottom() - size.height() + 1 >= 0)
        insertSorted(&ys, domain.bottom() - size.height() + 1);

    // Candidates row by row; the first with the least overlap wins, so a
    // sum may stop as soon as it cannot win and a free place ends the search.
    // Only the placed windows level with a row can cover its candidates.
    QVector<QRect> row;
    bool found = false;
    int best = 0;
    QPoint bestAt;
    for (int y : qAsConst(ys)) {
        const int bottom = y + size.height() - 1;
        row.clear();
        auto it = std::lower_bound(byTop.cbegin(), byTop.cend(), y - tallest + 1,
                                   [](const QRect &r, int top) { return r.top() < top; });
        for (; it != byTop.cend() && it->top() <= bottom; ++it) {
            if (it->bottom() >= y)
                row << *it;
        }
        for (int x : qAsConst(xs)) {
            const QRect candidate(QPoint(x, y), size);
            if (!domain.contains(candidate))
                continue;
            const int covered = coveredUpTo(candidate, row, found ? best : INT_MAX);
            if (!found || covered < best) {
                found = true;
                best = covered;
                bestAt = candidate.topLeft();
                if (best == 0)
                    return bestAt;
            }
        }
    }
    if (found)
        return bestAt;

    // Nothing fits inside: among the candidates the domain covers most, the
    // first with the least overlap.
    int most = -1;
    QVector<QRect> widest;
    for (int y : qAsConst(ys)) {
        for (int x : qAsConst(xs)) {
            const QRect candidate(QPoint(x, y), size);
            const int inside = area(domain, candidate);
            if (inside > most) {
                most = inside;
                widest.clear();
            }
            if (inside == most)
                widest << candidate;
        }
    }
    for (const QRect &candidate : qAsConst(widest)) {
        const int covered = coveredUpTo(candidate, byTop, found ? best : INT_MAX);
        if (!found || covered < best) {
            found = true;
            best = covered;
            bestAt = candidate.topLeft();
        }
    }
    return bestAt;
}

} // namespace desktopgeometry
