/*
 * Fits text to widgets of limited size, and widgets to their text. The font fitting keeps the size
 * and style sheet it started from in dynamic properties on the widget, so each later call measures
 * from that start and not from its own last result. Buttons and tables get a helper object, a
 * child of the widget, that measures when events or model changes call for it. Combo lists and
 * labels are fitted once per call and need another call after their text or width changes.
 */
#include "link/textfit.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QTableView>

namespace textfit {

namespace {
const char kBaseSize[] = "textfitBasePointSize";
const char kBaseSheet[] = "textfitBaseStyleSheet";
const char kFittedSize[] = "textfitPointSize";
}

// Tries sizes downwards and stops at the first in which the widest text fits: from 10, with texts
// that fit at 9, it measures at 10, 9.5 and 9. When the room grows the same search gives a larger
// font again, as it starts from the stored size.
void shrinkFontToFit(QWidget *w, const QStringList &texts, int room)
{
    // Returning before the properties are written leaves the first size to be taken by a call that
    // has real room.
    if (room <= 0)
        return;
    QVariant base = w->property(kBaseSize);
    // Taken once only: after a fit, font() reports the shrunken size and styleSheet() holds the
    // added rule.
    if (!base.isValid()) {
        base = w->font().pointSizeF();
        w->setProperty(kBaseSize, base);
        w->setProperty(kBaseSheet, w->styleSheet());
    }
    QFont font = w->font();
    qreal size = base.toReal();
    if (size <= 0)
        return; // a pixel-sized font: left alone
    for (; size > kMinPointSize; size -= 0.5) {
        font.setPointSizeF(size);
        const QFontMetrics fm(font);
        int widest = 0;
        for (const QString &text : texts)
            widest = qMax(widest, fm.horizontalAdvance(text));
        if (widest <= room)
            break;
    }
    // Half steps can pass the minimum: 8.3 is followed by 7.8, which is brought back to 8.
    size = qMax(size, kMinPointSize);
    if (w->property(kFittedSize).toReal() == size)
        return;
    // Stored before the sheet is set: the new sheet can resize a button and lead back here, and
    // that call must find the size unchanged and return.
    w->setProperty(kFittedSize, size);
    // Through the widget's own style sheet: it wins over the size a window's
    // sheet gives every widget, and reaches the box's own line edit and list.
    QString sheet = w->property(kBaseSheet).toString();
    if (size < base.toReal())
        sheet += QStringLiteral(" * { font-size: %1pt; }").arg(size);
    w->setStyleSheet(sheet);
}

namespace {

// QComboBox keeps initStyleOption() protected. The using declaration makes it reachable, and the
// member pointer taken through it still has QComboBox as its class, so it can be called on any
// combo box without a cast.
struct ComboAccess : QComboBox
{
    using QComboBox::initStyleOption;
};

} // namespace

int comboTextRoom(QComboBox *combo)
{
    QStyleOptionComboBox opt;
    auto init = &ComboAccess::initStyleOption;
    (combo->*init)(&opt);
    opt.subControls = QStyle::SC_All;
    int room = combo->width();
    // A box whose own sheet gives it a padding or margin has its text
    // painted by the sheet alone.
    static const QRegularExpression boxed(QStringLiteral("QComboBox\\s*\\{[^}]*(padding|margin)"));
    // The pattern finds only a plain QComboBox rule and stays inside its braces; padding in a
    // QComboBox::drop-down rule does not count.
    QList<QStyle *> painters{combo->style()};
    if (!boxed.match(combo->styleSheet()).hasMatch())
        painters << QApplication::style();
    for (QStyle *style : painters) {
        for (const bool open : {false, true}) {
            QStyleOptionComboBox o = opt;
            o.state.setFlag(QStyle::State_On, open);
            QRect field = style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
            // A styled box may lay its drop-down button over the field.
            const QRect arrow = style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxArrow, combo);
            // A field from 4 to 100 with an arrow starting at 85 ends at 84. An arrow left of the
            // field or beyond its end changes nothing.
            if (arrow.isValid() && arrow.left() > field.left() && arrow.left() <= field.right())
                field.setRight(arrow.left() - 1);
            room = qMin(room, field.width() - 2); // the label keeps a pixel from each side
        }
    }
    return room;
}

void fitComboList(QComboBox *combo)
{
    QAbstractItemView *view = combo->view();
    // Brings in the font of the style sheet before it is measured; the list may never have been
    // shown.
    view->ensurePolished();
    const QFontMetrics fm(view->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = qMax(widest, fm.horizontalAdvance(combo->itemText(i)));
    // The item's frame and margin on each side, and the list's frame.
    view->setMinimumWidth(widest + 2 * (2 + 3) + 2 * view->frameWidth() + 2);
}

namespace {

void fitButtonNow(QPushButton *button)
{
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width();
    if (!button->icon().isNull())
        room -= button->iconSize().width() + 4;
    QString text = button->text();
    // The '&' only marks the shortcut letter and is not painted, so it must not count as width.
    text.remove(QLatin1Char('&'));
    shrinkFontToFit(button, QStringList{text}, room);
}

// Fits once the button has its window's style sheet (shown) and whenever its size changes.
class ButtonFitter : public QObject
{
public:
    explicit ButtonFitter(QPushButton *button)
        : QObject(button)
    {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            fitButtonNow(static_cast<QPushButton *>(watched));
        return false;
    }
};

} // namespace

void fitButtonFont(QPushButton *button)
{
    new ButtonFitter(button);
}

void setElidedText(QLabel *label, const QString &text)
{
    const int room = label->contentsRect().width() - 2 * label->margin();
    const QFontMetrics fm(label->font());
    // Without room, as before the first layout, the whole text is set. Otherwise the cut is made
    // in the middle, so that both ends stay readable.
    if (room > 0 && fm.horizontalAdvance(text) > room) {
        label->setText(fm.elidedText(text, Qt::ElideMiddle, room));
        label->setToolTip(text);
    } else {
        label->setText(text);
        label->setToolTip(QString());
    }
}

namespace {

class CellKeeper : public QObject
{
public:
    explicit CellKeeper(QTableView *table)
        : QObject(table)
        , table(table)
        , header(table->horizontalHeader())
    {
        table->viewport()->installEventFilter(this);
        // Members are destroyed before the QObject base, so the timer leaves the list of children
        // before the base deletes those.
        soon.setParent(this);
        soon.setSingleShot(true);
        soon.setInterval(0);
        connect(&soon, &QTimer::timeout, this, &CellKeeper::fitIfShown);
        const auto later = [this] { soon.start(); };
        // The table must have its model by now: the connections are made to this one and do not
        // follow a later one.
        QAbstractItemModel *model = table->model();
        connect(model, &QAbstractItemModel::rowsInserted, &soon, later);
        connect(model, &QAbstractItemModel::dataChanged, &soon, later);
        connect(model, &QAbstractItemModel::headerDataChanged, &soon, later);
        connect(header, &QHeaderView::sectionCountChanged, &soon, later);
        noteWidths();
        fitOnShow = true;
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && fitOnShow)
            fit();
        return false;
    }

private:
    // Columns that came since keep the width they came with as their least.
    void noteWidths()
    {
        for (int c = least.size(); c < header->count(); ++c)
            least << header->sectionSize(c);
    }

    void fitIfShown()
    {
        if (table->isVisible())
            fit();
        else
            fitOnShow = true;
    }

    void fit()
    {
        fitOnShow = false;
        noteWidths();
        // sizeHintForColumn() is public in QAbstractItemView but protected in QTableView, hence
        // the base pointer.
        const QAbstractItemView *view = table;
        QStyle *style = header->style();
        // While a sort indicator is shown, each section's size hint includes this space: a hint of
        // 90 with a margin of 4 and a mark of 12 leaves 74 for an unsorted column.
        const int arrow = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header)
                          + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
        for (int c = 0; c < header->count(); ++c) {
            int need = header->sectionSizeHint(c);
            // Only the sorted column draws its arrow.
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() != c)
                need -= arrow;
            const int width = qMax(least.value(c), qMax(need, view->sizeHintForColumn(c)));
            if (width > header->sectionSize(c))
                header->resizeSection(c, width);
        }
    }

    QTableView *table;
    QHeaderView *header;
    // Least width by column index; it only grows, so a column keeps the entry it first got.
    QVector<int> least;
    QTimer soon;
    bool fitOnShow = false;
};

} // namespace

void keepCellsWhole(QTableView *table)
{
    new CellKeeper(table);
}

} // namespace textfit
