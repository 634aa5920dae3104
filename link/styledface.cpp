#include "link/styledface.h"

#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <cmath>

namespace {

// What a face depends on. The class and the object name are what the
// sheet's selectors can name besides the state.
struct Key
{
    const QMetaObject *kind;
    QString name;
    QString sheet;
    QSize size;
    int ratio;
    int state;

    bool operator==(const Key &o) const
    {
        return kind == o.kind && size == o.size && ratio == o.ratio && state == o.state && name == o.name
            && sheet == o.sheet;
    }
};

uint qHash(const Key &k, uint seed = 0)
{
    return qHash(k.sheet, seed) ^ qHash(k.name) ^ uint(k.size.width() * 7919 + k.size.height()) ^ uint(k.ratio << 24)
        ^ uint(k.state);
}

struct Face
{
    QPixmap pixmap;
    bool opaque = false;
};

// A few looks per group colour; a bound keeps a run of odd looks from piling up.
constexpr int kMostFaces = 512;

QHash<Key, Face> &faces()
{
    static QHash<Key, Face> held;
    return held;
}

QStyleOption optionFor(const QWidget *w)
{
    QStyleOption opt;
    opt.initFrom(w);
    return opt;
}

// A face is copied pixel for pixel only at a whole pixel ratio; at 1.5 the
// widget's place falls between device pixels and Qt paints it as before.
int wholeRatio(const QWidget *w)
{
    const qreal ratio = w->devicePixelRatioF();
    return std::abs(ratio - std::round(ratio)) < 1e-6 && ratio >= 1 ? int(std::round(ratio)) : 0;
}

Key keyFor(const QWidget *w, int ratio)
{
    return {w->metaObject(), w->objectName(), w->styleSheet(), w->size(), ratio, int(optionFor(w).state)};
}

// What Qt paints as the widget's styled background, on a painter set up as
// Qt sets one up for the widget.
void paintBackground(QWidget *w, QPainter *p)
{
    p->setPen(w->palette().color(w->foregroundRole()));
    p->setBackground(w->palette().brush(w->backgroundRole()));
    p->setFont(w->font());
    const QStyleOption opt = optionFor(w);
    w->style()->drawPrimitive(QStyle::PE_Widget, &opt, p, w);
}

const Face &faceFor(QWidget *w, int ratio)
{
    const Key key = keyFor(w, ratio);
    auto it = faces().find(key);
    if (it != faces().end())
        return *it;
    QImage image(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintBackground(w, &p);
    }
    Face face;
    face.opaque = !image.isNull();
    for (int y = 0; face.opaque && y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                face.opaque = false;
                break;
            }
        }
    }
    face.pixmap = QPixmap::fromImage(face.opaque ? image.convertToFormat(QImage::Format_RGB32) : image);
    if (faces().size() >= kMostFaces)
        faces().clear();
    return *faces().insert(key, face);
}

} // namespace

void StyledFace::take(QWidget *w)
{
    const bool styled = w->testAttribute(Qt::WA_StyledBackground) && !w->autoFillBackground();
    const int ratio = wholeRatio(w);
    const bool opaque = enabled && styled && ratio > 0 && !w->size().isEmpty() && faceFor(w, ratio).opaque;
    w->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void StyledFace::paint(QWidget *w, QPainter *p)
{
    const int ratio = wholeRatio(w);
    if (ratio > 0) {
        const Face &face = faceFor(w, ratio);
        p->drawPixmap(0, 0, face.pixmap);
        if (face.opaque)
            return;
    } else {
        paintBackground(w, p);
    }
    // Moved to a screen of a ratio like 1.5, or in a state whose look lets
    // through what lies beneath: Qt paints it as before from the next paint on.
    w->setAttribute(Qt::WA_OpaquePaintEvent, false);
    w->update();
}

int StyledFace::held()
{
    return faces().size();
}
