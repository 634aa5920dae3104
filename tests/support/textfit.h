#pragma once
// Finds the texts a window cuts off: every visible label, button, check box,
// combo box (each of its items as the box would show it), line edit, header
// section and item-view cell whose text, measured with the widget's own
// font, is wider than the room the widget gives it. Also spin boxes whose
// step buttons are too narrow to show an arrow. Header only: the
// testsupport library does not link the widgets.

#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTreeView>

namespace textfit {

struct Cut
{
    QString window;
    QString widget;
    QString text;
    int need = 0;
    int room = 0;
    QString describe() const
    {
        return QStringLiteral("%1 / %2: \"%3\" needs %4 px, has %5").arg(window, widget, text).arg(need).arg(room);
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
struct ComboAccess : QComboBox
{
    using QComboBox::initStyleOption;
};

// The room a combo box paints its current text in. Under a style sheet the
// box's style is QStyleSheetStyle: its field honours the sheet's padding and
// drop-down, but when the sheet gives the box no padding or margin the
// application's style paints the text, in its own (often narrower) field.
// Open, the box takes the sheet's ":on" padding. The narrowest of these
// counts, less the pixel the label keeps from each side.
inline int comboTextRoom(QComboBox *combo)
{
    QStyleOptionComboBox opt;
    auto init = &ComboAccess::initStyleOption;
    (combo->*init)(&opt);
    opt.subControls = QStyle::SC_All;
    int room = combo->width();
    for (QStyle *style : {combo->style(), QApplication::style()}) {
        for (const bool open : {false, true}) {
            QStyleOptionComboBox o = opt;
            o.state.setFlag(QStyle::State_On, open);
            QRect field = style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
            // A styled box may lay its drop-down button over the field.
            const QRect arrow = style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxArrow, combo);
            if (arrow.isValid() && arrow.left() > field.left() && arrow.left() <= field.right())
                field.setRight(arrow.left() - 1);
            room = qMin(room, field.width() - 2);
        }
    }
    return room;
}

class Checker
{
public:
    explicit Checker(QString window)
        : windowName(std::move(window))
    {
    }

    QList<Cut> cuts;
    // Tables (object names) that must show all their columns without scrolling.
    QStringList tablesShownWhole;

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
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
                checkSpinArrows(spin);
        }
    }

private:
    void add(const QWidget *w, const QString &text, int need, int room)
    {
        if (need > room)
            cuts << Cut{windowName, nameOf(w), text, need, room};
    }

    void checkLabel(QLabel *label)
    {
        QString text = label->text();
        if (text.isEmpty() || (label->pixmap() && !label->pixmap()->isNull()))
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
                add(label, text, qCeil(doc.idealWidth()), room);
                return;
            }
        }
        if (label->buddy())
            text = withoutMnemonic(text);
        if (!label->wordWrap()) {
            add(label, text, lineWidth(fm, text), room);
            return;
        }
        // Wrapped text: every word must fit on a line, and all lines in the height.
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            add(label, text, fm.horizontalAdvance(word), room);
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
        add(button, text, lineWidth(QFontMetrics(button->font()), text), room);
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
            add(combo, text, fm.horizontalAdvance(text), room);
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
        add(edit, text, QFontMetrics(edit->font()).horizontalAdvance(text), room);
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
            add(header, text, need, size);
            // A column a table needs to scroll to is not shown either.
            const int right = header->sectionPosition(logical) + size;
            const QWidget *table = header->parentWidget();
            if (table && tablesShownWhole.contains(table->objectName()) && right > viewportWidth)
                cuts << Cut{windowName, nameOf(header), text + QStringLiteral(" (behind a scroll bar)"),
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
                    int need = view->itemDelegate(index)->sizeHint(opt, index).width();
                    if (comboList) // the item's frame and margin on each side, as the list draws it
                        need = qMax(need, QFontMetrics(view->font()).horizontalAdvance(text) + kComboItemMargins);
                    add(view, text, need, rect.width());
                }
                const QModelIndex first = model->index(row, 0, parent);
                if (tree && tree->isExpanded(first))
                    walk(first);
            }
        };
        walk(view->rootIndex());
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
