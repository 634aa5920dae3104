#pragma once
// Keeping a text whole: boxes as wide as the longest text they show, a
// smaller font (never below what an operator reads at a show) for a fixed
// size, an elided text with the whole one as tool tip for labels, table
// columns as wide as their cells.

#include <QtCore/QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace textfit {

// The smallest text an operator must read at a show.
constexpr qreal kMinPointSize = 8.0;

// Gives w the largest font, from its first font down in half-point steps to
// kMinPointSize, in which the widest of texts is at most room pixels wide
// (set in its own style sheet, which it keeps otherwise).
void shrinkFontToFit(QWidget *w, const QStringList &texts, int room);

// The room a combo box paints its current text in, open or closed. Under a
// style sheet its field is QStyleSheetStyle's (the sheet's padding and
// drop-down), but without padding or margin in the box's own sheet the
// application's style may paint the text in its own field: the narrower counts.
int comboTextRoom(QComboBox *combo);

// Makes the combo box's open list at least as wide as its widest item.
void fitComboList(QComboBox *combo);

// The same for a push button of fixed size and its own text, from when it
// is first shown on.
void fitButtonFont(QPushButton *button);

// Shows text in the label, elided on the right when wider than the label's
// room; the tool tip then holds the whole text.
void setElidedText(QLabel *label, const QString &text);

} // namespace textfit

class QTableView;

namespace textfit {

// Keeps every column of the table at least as wide as it was when this was
// called (or when the column came), and as wide as its header and the cells
// shown need: a longer text set later widens its column, none narrows it,
// and a table wider than its view scrolls sideways. Measured once a turn of
// the event loop after cells changed, and for a table not shown when it shows.
void keepCellsWhole(QTableView *table);

} // namespace textfit
