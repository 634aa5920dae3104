#pragma once
// Keeps the pages of a tab widget that are not shown with their updates
// switched off, and switches the page shown on with one paint for it.
//
// A tab change switches the updates of the whole page stack off and on
// again: that walks every widget of every page and asks each shown one for
// a paint, and each widget shown asks for one more. On a page of thousands
// of widgets the bookkeeping of those requests costs as much as the paint,
// and an opaque widget asked before its children is painted twice. Here the
// pages not shown are left out of that walk, and the page shown stays off
// until the requests of its show have passed unheeded; then it is switched
// on quietly and asked for one paint, with each widget that paints opaque
// (which a paint of the page leaves out).

#include <QtCore/QObject>

class QTabWidget;
class QWidget;

class TabPageUpdates : public QObject
{
    Q_OBJECT

public:
    // Owned by tabs.
    explicit TabPageUpdates(QTabWidget *tabs);

private:
    void follow(int current);
    void switchOn(QWidget *page);

    QTabWidget *const tabs;
};
