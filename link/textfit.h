#pragma once
// Keeping a text whole in a widget whose size is fixed: a smaller font for
// boxes that show one of a few known texts, an elided text with the whole
// one as tool tip for labels.

#include <QtCore/QStringList>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace textfit {

// Gives w the largest font, from its first font down in half-point steps to
// 5 pt, in which the widest of texts is at most room pixels wide (set in
// its own style sheet, which it keeps otherwise).
void shrinkFontToFit(QWidget *w, const QStringList &texts, int room);

// The room a combo box paints its current text in, open or closed. Under a
// style sheet its field is QStyleSheetStyle's (the sheet's padding and
// drop-down), but without padding or margin in the sheet the application's
// style paints the text in its own field: the narrower counts.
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

// Keeps every column of the table in sight: each column is `preferred`
// pixels wide while the viewport holds them all; when it is narrower, each
// gets what its header and cells need and the rest is shared out equally.
void keepColumnsInView(QTableView *table, int preferred);

} // namespace textfit
