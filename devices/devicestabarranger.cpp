#include "devices/devicestabarranger.h"

#include <QtCore/QEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>

DevicesTabArranger::DevicesTabArranger(QWidget *page, QGridLayout *grid, const Parts &parts)
    : QObject(page)
    , page(page)
    , grid(grid)
    , parts(parts)
{
    page->installEventFilter(this);
    // Columns the operator widened or narrowed, or more rows to number, may
    // need more room, or less: one look once the header settled.
    columnsChanged.setSingleShot(true);
    columnsChanged.setInterval(0);
    connect(&columnsChanged, &QTimer::timeout, this, &DevicesTabArranger::arrange);
    auto changed = [this] { columnsChanged.start(); };
    connect(parts.table->horizontalHeader(), &QHeaderView::sectionResized, &columnsChanged, changed);
    connect(parts.table->verticalHeader(), &QHeaderView::geometriesChanged, &columnsChanged, changed);
    arrange();
}

int DevicesTabArranger::tableNeed() const
{
    QTableView *table = parts.table;
    const QHeaderView *columns = table->horizontalHeader();
    int need = 2 * table->frameWidth() + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    if (!table->verticalHeader()->isHidden())
        need += table->verticalHeader()->sizeHint().width();
    // In the order shown: the operator may have moved columns.
    for (int visual = 0; visual < qMin(kUsefulColumns, columns->count()); ++visual)
        need += columns->sectionSize(columns->logicalIndex(visual));
    return need;
}

bool DevicesTabArranger::eventFilter(QObject *, QEvent *event)
{
    // Before the page's layout acts on the event: it lays out what is placed here.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        arrange();
        break;
    default:
        break;
    }
    return false;
}

void DevicesTabArranger::arrange()
{
    // A tab not shown has no width of its own yet, and its table's cells
    // are measured when it is shown.
    if (!page->isVisible())
        return;
    // The grid's width, from the page's: the grid's own geometry follows later.
    int width = page->contentsRect().width();
    if (QLayout *outer = page->layout())
        width -= outer->contentsMargins().left() + outer->contentsMargins().right();
    const int gap = grid->horizontalSpacing();
    const int besideTable = parts.discovered->sizeHint().width() + parts.adding->sizeHint().width()
                            + parts.properties->sizeHint().width() + 3 * gap;
    place(besideTable + tableNeed() > width);
}

void DevicesTabArranger::place(bool stack)
{
    if (placed && stack == stacked)
        return;
    placed = true;
    stacked = stack;
    for (QLayout *part : {parts.discovered, parts.adding, parts.project, parts.properties}) {
        grid->removeItem(part);
        part->setParent(nullptr); // a layout joins another only without a parent
    }
    if (stack) {
        grid->addLayout(parts.project, 0, 0, 1, 3);
        grid->addLayout(parts.discovered, 1, 0);
        grid->addLayout(parts.adding, 1, 1);
        grid->addLayout(parts.properties, 0, 3, 2, 1);
    } else {
        grid->addLayout(parts.discovered, 0, 0);
        grid->addLayout(parts.adding, 0, 1);
        grid->addLayout(parts.project, 0, 2);
        grid->addLayout(parts.properties, 0, 3);
    }
    // The table takes what is left; below it, the list and buttons keep their widths.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(0, 1);
}
