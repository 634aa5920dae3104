#pragma once
// The Devices tab's four parts side by side -- discovered list, add buttons,
// project table, device properties -- while the table still gets a useful
// width beside them: its first five columns (model, power state, IP address,
// connection status, name: which amplifier, and how it is) whole at their
// widths; the columns after them scroll sideways. On a narrower tab (a
// laptop's) the discovered list and the add buttons go below the table and
// leave it their width; the properties stay beside it, and a table still
// wider than its room scrolls sideways.

#include <QtCore/QObject>
#include <QtCore/QTimer>

class QGridLayout;
class QLayout;
class QTableView;
class QWidget;

class DevicesTabArranger : public QObject
{
public:
    struct Parts
    {
        QLayout *discovered;
        QLayout *adding;
        QLayout *project;
        QLayout *properties;
        QTableView *table; ///< in project
    };

    // grid lies in page's own layout, as wide as the page's contents.
    DevicesTabArranger(QWidget *page, QGridLayout *grid, const Parts &parts);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int kUsefulColumns = 5;

    // What the table needs to show its first kUsefulColumns columns at their
    // widths: those columns, row numbers, frame and a vertical scroll bar for
    // a long project.
    int tableNeed() const;
    void arrange();
    void place(bool stack);

    QWidget *page;
    QGridLayout *grid;
    Parts parts;
    bool stacked = false;
    bool placed = false;
    QTimer columnsChanged; ///< one look after the columns changed width
};
