#include "groups/desktopgeometry.h"

#include <QtCore/QPair>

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

// C(t), the area the row's windows cover left of column t, at t = column +
// shift for each of the ascending columns: a sweep over the windows' edges,
// where C grows by the height each window has within the row per column it
// spans.
QVector<qint64> coveredLeftOf(const QVector<QPair<int, qint64>> &steps, const QVector<int> &columns, int shift)
{
    QVector<qint64> out;
    out.reserve(columns.size());
    int step = 0;
    int at = INT_MIN;
    qint64 value = 0;
    qint64 slope = 0;
    for (int x : columns) {
        const int column = x + shift;
        for (; step < steps.size() && steps.at(step).first <= column; ++step) {
            if (at != INT_MIN)
                value += slope * (qint64(steps.at(step).first) - at);
            at = steps.at(step).first;
            slope += steps.at(step).second;
        }
        out << (at == INT_MIN ? 0 : value + slope * (qint64(column) - at));
    }
    return out;
}

// The area the row's windows cover of each candidate [x, x + width) of the
// row band top..bottom, for every x of the ascending xs: one sweep instead
// of intersecting every candidate with every window.
QVector<qint64> rowCoverage(const QVector<QRect> &row, int top, int bottom, const QVector<int> &xs, int width)
{
    QVector<QPair<int, qint64>> steps;
    steps.reserve(2 * row.size());
    for (const QRect &r : row) {
        const qint64 height = std::min(bottom, r.bottom()) - std::max(top, r.top()) + 1;
        steps.append({r.left(), height});
        steps.append({r.right() + 1, -height});
    }
    std::sort(steps.begin(), steps.end(),
              [](const QPair<int, qint64> &a, const QPair<int, qint64> &b) { return a.first < b.first; });
    const QVector<qint64> left = coveredLeftOf(steps, xs, 0);
    QVector<qint64> covered = coveredLeftOf(steps, xs, width);
    for (int i = 0; i < covered.size(); ++i)
        covered[i] -= left.at(i);
    return covered;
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

    // Candidates row by row; the first with the least overlap wins, and a
    // free place ends the search. Only the placed windows level with a row
    // can cover its candidates.
    QVector<QRect> row;
    bool found = false;
    qint64 best = 0;
    QPoint bestAt;
    for (int y : qAsConst(ys)) {
        const int bottom = y + size.height() - 1;
        if (y < domain.top() || bottom > domain.bottom())
            continue; // no candidate of this row is inside
        row.clear();
        auto it = std::lower_bound(byTop.cbegin(), byTop.cend(), y - tallest + 1,
                                   [](const QRect &r, int top) { return r.top() < top; });
        for (; it != byTop.cend() && it->top() <= bottom; ++it) {
            if (it->bottom() >= y)
                row << *it;
        }
        const QVector<qint64> covered = rowCoverage(row, y, bottom, xs, size.width());
        for (int i = 0; i < xs.size(); ++i) {
            const int x = xs.at(i);
            if (x < domain.left() || x + size.width() - 1 > domain.right())
                continue;
            if (!found || covered.at(i) < best) {
                found = true;
                best = covered.at(i);
                bestAt = QPoint(x, y);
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
        const int covered = coveredUpTo(candidate, byTop, found ? int(best) : INT_MAX);
        if (!found || covered < best) {
            found = true;
            best = covered;
            bestAt = candidate.topLeft();
        }
    }
    return bestAt;
}

} // namespace desktopgeometry
