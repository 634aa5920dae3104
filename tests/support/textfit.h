#pragma once
// Finds the texts a window cuts off: every visible label, button, check box,
// combo box (each of its items as the box would show it), line edit, tab,
// group-box title, menu, header section and item-view cell whose text,
// measured with the widget's own font, is wider than the room the widget
// gives it; every table column that runs past a frame its table cannot
// scroll; and every such text set in a font smaller than a show's operator
// reads (8 pt), or than the size a window's design sets for that one text.
// Also spin boxes whose step buttons are too narrow to show an arrow. Header
// only: the testsupport library does not link the widgets.

#include "link/textfit.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeView>

namespace textfit {

struct Cut
{
    QString window;
    QString widget;
    QString text;
    int need = 0;
    int room = 0;
    QString unit = QStringLiteral("px");
    QString describe() const
    {
        return QStringLiteral("%1 / %2: \"%3\" needs %4 %6, has %5")
            .arg(window, widget, text)
            .arg(need)
            .arg(room)
            .arg(unit);
    }
};

// The window-relative path of a widget: its object name, or its class and
// its parent's name.
inline QString nameOf(const QWidget *w)
{
    QString name = w->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
        name = QString::fromLatin1(w->metaObject()->className());
    const QWidget *p = w->parentWidget();
    for (int i = 0; p && i < 2; ++i, p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_"))) {
            name = p->objectName() + QLatin1Char('/') + name;
            break;
        }
    }
    return name;
}

inline QString withoutMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

inline int lineWidth(const QFontMetrics &fm, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    return widest;
}

// Protected parts of the views, reached through derived classes.
struct HeaderAccess : QHeaderView
{
    using QHeaderView::sectionSizeFromContents;
};
struct ViewAccess : QAbstractItemView
{
    using QAbstractItemView::viewOptions;
};
struct TabBarAccess : QTabBar
{
    using QTabBar::initStyleOption;
};
struct GroupBoxAccess : QGroupBox
{
    using QGroupBox::initStyleOption;
};

// A font's size in points; a pixel-sized font's on the usual 96 dpi screen.
inline qreal pointsOf(const QFont &font)
{
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
}

// A text a window's design sets below kMinPointSize, at `points`: shown by
// a widget of class `type` (or a class derived from it) inside one of class
// `within` (any window when empty), named `name` (any when empty), its text
// matching `text` (any when empty).
struct StatedSize
{
    QString within;
    QString type;
    QString name;
    QString text;
    qreal points;
};

class Checker
{
public:
    explicit Checker(QString window)
        : windowName(std::move(window))
    {
    }

    QList<Cut> cuts;
    // The sizes set for single texts below the floor.
    QList<StatedSize> statedSizes;

    // A text painted by the widget itself, in the font it paints with: its
    // ink must lie inside `room` (the widget, less any frame drawn over it).
    void checkPainted(const QWidget *w, const QFont &font, const QString &text, const QRect &box, int flags,
                      const QRect &room)
    {
        checkSize(w, font, text);
        // The painter clips a text to its box unless told not to.
        const QRect seen = flags & Qt::TextDontClip ? room : room & box;
        // Whole where every pixel of its ink, drawn as the widget draws it, is inside.
        const QRect ink = inkOf(w, font, text, box, flags);
        if (ink.isEmpty())
            return;
        const int past = qMax(0, seen.left() - ink.left()) + qMax(0, ink.right() - seen.right())
                         + qMax(0, seen.top() - ink.top()) + qMax(0, ink.bottom() - seen.bottom());
        if (past > 0)
            cuts << Cut{windowName, nameOf(w), text + QStringLiteral(" (painted past its edge)"), past, 0};
    }

    // The pixels a text's ink covers when drawn unclipped in `box`, on a
    // device of the widget's resolution (an estimate from the font's metrics
    // would take the antialiased edge for ink).
    static QRect inkOf(const QWidget *w, const QFont &font, const QString &text, const QRect &box, int flags)
    {
        const int margin = 2 * qMax(box.height(), QFontMetrics(font).height()) + 4;
        const QRect area = box.adjusted(-margin - box.width(), -margin, margin + box.width(), margin);
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(qRound(w->logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(w->logicalDpiY() / 0.0254));
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.translate(-area.topLeft());
        painter.drawText(box, flags | Qt::TextDontClip, text);
        painter.end();
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) == 0)
                    continue;
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
        if (right < 0)
            return {};
        return QRect(QPoint(left, top), QPoint(right, bottom)).translated(area.topLeft());
    }

    // A text set in a font too small to read.
    void checkSize(const QWidget *w, const QFont &font, const QString &text)
    {
        const qreal points = pointsOf(font);
        const qreal least = leastPoints(w, text);
        if (points < least - 0.05)
            cuts << Cut{windowName, nameOf(w), text + QStringLiteral(" (%1 pt)").arg(points, 0, 'f', 1),
                        qRound(least), qFloor(points), QStringLiteral("pt")};
    }

    // The smallest size the text may have: its stated size, or the floor.
    qreal leastPoints(const QWidget *w, const QString &text) const
    {
        for (const StatedSize &stated : statedSizes) {
            if (!w->inherits(qPrintable(stated.type)))
                continue;
            if (!stated.name.isEmpty() && w->objectName() != stated.name)
                continue;
            if (!stated.text.isEmpty() && !QRegularExpression(stated.text).match(text).hasMatch())
                continue;
            bool inside = stated.within.isEmpty();
            for (const QWidget *p = w; p && !inside; p = p->parentWidget())
                inside = p->inherits(qPrintable(stated.within));
            if (inside)
                return stated.points;
        }
        return kMinPointSize;
    }

    void check(QWidget *root)
    {
        QList<QWidget *> widgets{root};
        widgets += root->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
                continue;
            if (qobject_cast<QComboBox *>(w->parentWidget() ? w->parentWidget() : w)
                && !qobject_cast<QComboBox *>(w))
                continue; // the box's own line edit: the box is checked
            const bool showsText = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)
                                   || qobject_cast<QComboBox *>(w) || qobject_cast<QLineEdit *>(w)
                                   || qobject_cast<QAbstractSpinBox *>(w);
            if (showsText)
                checkInsideAncestors(w);
            if (auto *label = qobject_cast<QLabel *>(w))
                checkLabel(label);
            else if (auto *push = qobject_cast<QPushButton *>(w))
                checkButton(push, QStyle::SE_PushButtonContents);
            else if (auto *box = qobject_cast<QCheckBox *>(w))
                checkButton(box, QStyle::SE_CheckBoxContents);
            else if (auto *radio = qobject_cast<QRadioButton *>(w))
                checkButton(radio, QStyle::SE_RadioButtonContents);
            else if (auto *combo = qobject_cast<QComboBox *>(w))
                checkCombo(combo);
            else if (auto *edit = qobject_cast<QLineEdit *>(w))
                checkLineEdit(edit);
            else if (auto *header = qobject_cast<QHeaderView *>(w))
                checkHeader(header);
            else if (auto *view = qobject_cast<QAbstractItemView *>(w))
                checkView(view);
            else if (auto *tabs = qobject_cast<QTabBar *>(w))
                checkTabBar(tabs);
            else if (auto *group = qobject_cast<QGroupBox *>(w))
                checkGroupBox(group);
            else if (auto *menuBar = qobject_cast<QMenuBar *>(w))
                checkMenuBar(menuBar);
            else if (auto *menu = qobject_cast<QMenu *>(w))
                checkMenu(menu);
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) {
                checkSpinArrows(spin);
                checkSize(spin, spin->font(), spin->text());
            }
        }
    }

private:
    void add(const QWidget *w, const QString &text, int need, int room, const QFont &font)
    {
        if (need > room)
            cuts << Cut{windowName, nameOf(w), text, need, room};
        checkSize(w, font, text);
    }

    // A widget that runs past one of the widgets holding it is cut there,
    // unless it lies in a scroll area's view: the operator scrolls to it.
    void checkInsideAncestors(QWidget *w)
    {
        const QWidget *window = w->window();
        const QRect whole(w->mapTo(window, QPoint(0, 0)), w->size());
        QRect shown = whole;
        for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
            const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
            if (area && area->viewport() == p)
                return;
            shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        }
        shown &= window->rect();
        // A pixel or two is the layout's rounding, not a cut.
        constexpr int kRounding = 2;
        const QString what = QStringLiteral("(%1 cut by the widget holding it)").arg(
            QString::fromLatin1(w->metaObject()->className()));
        if (shown.width() < whole.width() - kRounding)
            cuts << Cut{windowName, nameOf(w), what, whole.width(), shown.width()};
        else if (shown.height() < whole.height() - kRounding)
            cuts << Cut{windowName, nameOf(w), what, whole.height(), shown.height()};
    }

    void checkLabel(QLabel *label)
    {
        QString text = label->text();
        if (text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
            return;
        const QFontMetrics fm(label->font());
        const int room = label->contentsRect().width() - 2 * label->margin();
        const bool rich = label->textFormat() == Qt::RichText
                          || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            text = doc.toPlainText();
            if (!label->wordWrap()) {
                add(label, text, qCeil(doc.idealWidth()), room, label->font());
                return;
            }
        }
        if (label->buddy())
            text = withoutMnemonic(text);
        if (!label->wordWrap()) {
            add(label, text, lineWidth(fm, text), room, label->font());
            return;
        }
        // Wrapped text: every word must fit on a line, and all lines in the height.
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            add(label, text, fm.horizontalAdvance(word), room, label->font());
        if (label->heightForWidth(label->width()) > label->height())
            cuts << Cut{windowName, nameOf(label), text, label->heightForWidth(label->width()), label->height()};
    }

    void checkButton(QAbstractButton *button, QStyle::SubElement element)
    {
        const QString text = withoutMnemonic(button->text());
        if (text.isEmpty())
            return;
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        opt.icon = button->icon();
        opt.iconSize = button->iconSize();
        int room = button->style()->subElementRect(element, &opt, button).width();
        if (!button->icon().isNull())
            room -= button->iconSize().width() + 4;
        if (element != QStyle::SE_PushButtonContents) {
            // Check box and radio contents start after the indicator.
        }
        add(button, text, lineWidth(QFontMetrics(button->font()), text), room, button->font());
    }

    void checkCombo(QComboBox *combo)
    {
        const int field = comboTextRoom(combo);
        const QFontMetrics fm(combo->font());
        // Every item, as the box shows it once chosen (the open list is at least as wide).
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            int room = field - (combo->isEditable() ? 4 : 0);
            if (!combo->itemIcon(i).isNull())
                room -= combo->iconSize().width() + 4;
            add(combo, text, fm.horizontalAdvance(text), room, combo->font());
        }
    }

    void checkLineEdit(QLineEdit *edit)
    {
        const QString text = edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
        if (text.isEmpty())
            return;
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
        const QMargins m = edit->textMargins();
        const int room = r.width() - m.left() - m.right() - 2 * 2; // the edit's own side margin
        add(edit, text, QFontMetrics(edit->font()).horizontalAdvance(text), room, edit->font());
    }

    void checkHeader(QHeaderView *header)
    {
        if (header->orientation() != Qt::Horizontal)
            return;
        auto sizeFromContents = &HeaderAccess::sectionSizeFromContents;
        const int viewportWidth = header->viewport()->width();
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical) || !header->model())
                continue;
            const QString text = header->model()->headerData(logical, Qt::Horizontal).toString();
            if (text.isEmpty())
                continue;
            const int size = header->sectionSize(logical);
            int need = (header->*sizeFromContents)(logical).width();
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() != logical) {
                // Only the sorted section draws its indicator.
                QStyle *style = header->style();
                need -= style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header)
                        + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
            }
            add(header, text, need, size, header->font());
            // A column past the frame of a table that cannot scroll to it
            // is not shown whole either; one that scrolls sideways shows it.
            const int right = header->sectionViewportPosition(logical) + size;
            const auto *table = qobject_cast<const QAbstractScrollArea *>(header->parentWidget());
            const bool mayScroll = table && table->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            if (!mayScroll && right > viewportWidth)
                cuts << Cut{windowName, nameOf(header), text + QStringLiteral(" (past the table's frame)"),
                            right, viewportWidth};
        }
    }

    void checkView(QAbstractItemView *view)
    {
        QAbstractItemModel *model = view->model();
        if (!model || !view->viewport()->isVisible())
            return;
        auto viewOptions = &ViewAccess::viewOptions;
        const QStyleOptionViewItem base = (view->*viewOptions)();
        auto *tree = qobject_cast<QTreeView *>(view);
        // A combo box's list sizes its items from the room it is offered:
        // measured with none, an item asks for what its text needs.
        const QWidget *container = view->parentWidget();
        const bool comboList = container && qobject_cast<const QComboBox *>(container->parentWidget());
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                for (int col = 0; col < model->columnCount(parent); ++col) {
                    const QModelIndex index = model->index(row, col, parent);
                    const QString text = index.data(Qt::DisplayRole).toString();
                    const QRect rect = view->visualRect(index);
                    if (text.isEmpty() || rect.width() <= 0 || view->indexWidget(index))
                        continue;
                    QStyleOptionViewItem opt = base;
                    opt.rect = comboList ? QRect(rect.topLeft(), QSize(0, rect.height())) : rect;
                    const QSize inCell = view->itemDelegate(index)->sizeHint(opt, index);
                    int need = inCell.width();
                    // A view that wraps its words measures a text in its cell
                    // as wrapped to the cell's width: more lines than the row
                    // shows are cut (the last line shown elided), so the text
                    // needs its width on one line.
                    if (!comboList && inCell.height() > rect.height()) {
                        opt.rect = QRect();
                        need = qMax(need, view->itemDelegate(index)->sizeHint(opt, index).width());
                    }
                    if (comboList) // the item's frame and margin on each side, as the list draws it
                        need = qMax(need, QFontMetrics(view->font()).horizontalAdvance(text) + kComboItemMargins);
                    add(view, text, need, rect.width(), view->font());
                    // A list's entry that runs past a frame it cannot scroll is cut there.
                    if (qobject_cast<QListView *>(view) && !comboList
                        && view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                        && (rect.left() < 0 || rect.left() + need > view->viewport()->width()))
                        cuts << Cut{windowName, nameOf(view), text + QStringLiteral(" (past the list's frame)"),
                                    rect.left() + need, view->viewport()->width()};
                }
                const QModelIndex first = model->index(row, 0, parent);
                if (tree && tree->isExpanded(first))
                    walk(first);
            }
        };
        walk(view->rootIndex());
    }

    void checkTabBar(QTabBar *bar)
    {
        auto init = &TabBarAccess::initStyleOption;
        for (int i = 0; i < bar->count(); ++i) {
            const QString text = withoutMnemonic(bar->tabText(i));
            if (text.isEmpty() || !bar->isTabVisible(i))
                continue;
            QStyleOptionTab opt;
            (bar->*init)(&opt, i);
            opt.text = bar->tabText(i); // unelided
            const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
            add(bar, text, QFontMetrics(bar->font()).horizontalAdvance(text), room.width(), bar->font());
            // A tab outside the bar hides behind its scroll buttons.
            if (!bar->rect().contains(bar->tabRect(i)))
                cuts << Cut{windowName, nameOf(bar), text + QStringLiteral(" (tab outside its bar)"),
                            bar->tabRect(i).right(), bar->width()};
        }
    }

    void checkGroupBox(QGroupBox *group)
    {
        const QString text = withoutMnemonic(group->title());
        if (text.isEmpty())
            return;
        QStyleOptionGroupBox opt;
        auto init = &GroupBoxAccess::initStyleOption;
        (group->*init)(&opt);
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
        const int room = qMin(label.width(), group->width() - label.left());
        add(group, text, QFontMetrics(group->font()).horizontalAdvance(text), room, group->font());
    }

    void checkMenuBar(QMenuBar *bar)
    {
        const QFontMetrics fm(bar->font());
        for (QAction *action : bar->actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            const QString text = withoutMnemonic(action->text());
            // An entry the bar has no room for moves into its extension menu.
            add(bar, text, fm.horizontalAdvance(text), bar->actionGeometry(action).width(), bar->font());
            if (action->menu())
                checkMenu(action->menu());
        }
    }

    // A menu sizes itself to its entries; what can make one unreadable is its font.
    void checkMenu(QMenu *menu)
    {
        menu->ensurePolished();
        for (QAction *action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            const QString text = withoutMnemonic(action->text());
            QFont font = action->font().resolve(menu->font());
            checkSize(menu, font, text);
            const QRect geometry = menu->actionGeometry(action);
            if (menu->isVisible() && geometry.isValid()) {
                const int need = QFontMetrics(font).horizontalAdvance(text);
                add(menu, text, need, geometry.width(), font);
            }
            if (action->menu())
                checkMenu(action->menu());
        }
    }

    void checkSpinArrows(QAbstractSpinBox *spin)
    {
        if (spin->buttonSymbols() == QAbstractSpinBox::NoButtons)
            return;
        QStyleOptionSpinBox opt;
        opt.initFrom(spin);
        opt.buttonSymbols = spin->buttonSymbols();
        opt.subControls = QStyle::SC_All;
        opt.frame = spin->hasFrame();
        const QRect up = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, spin);
        const QRect down = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown, spin);
        constexpr int kArrowRoom = 9;
        if (up.width() < kArrowRoom || down.width() < kArrowRoom || up.height() < 4 || down.height() < 4) {
            cuts << Cut{windowName, nameOf(spin), QStringLiteral("(step arrows)"), kArrowRoom,
                        qMin(up.width(), down.width())};
            return;
        }
        // An arrow is drawn: across the middle of each button the colour
        // changes (a bare button is flat along a row, gradient or not).
        const QImage image = spin->grab().toImage();
        for (const QRect &button : {up, down}) {
            const QRect inner = button.adjusted(2, 2, -2, -2) & image.rect();
            const int y = inner.center().y();
            bool drawn = false;
            for (int x = inner.left() + 1; x <= inner.right() && !drawn; ++x)
                drawn = image.pixel(x, y) != image.pixel(inner.left(), y);
            if (!drawn)
                cuts << Cut{windowName, nameOf(spin),
                            QStringLiteral("(step arrow not drawn%1)")
                                .arg(spin->isEnabled() ? QString() : QStringLiteral(", disabled")),
                            kArrowRoom, 0};
        }
    }

    static constexpr int kComboItemMargins = 2 * (2 + 3);
    QString windowName;
};

} // namespace textfit
