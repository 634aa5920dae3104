#pragma once
// The desktop of group controllers, with its own selection of windows.
// Placeholder until the channel groups work lands: an empty selection.

#include <QtCore/QList>
#include <QtWidgets/QMdiArea>

class QMdiSubWindow;

class mdiMouseEvents : public QMdiArea
{
    Q_OBJECT

public:
    explicit mdiMouseEvents(QWidget *parent = nullptr);

    QList<QMdiSubWindow *> selectedWindows() const { return selection; }

public slots:
    void setCtrlKeyDown(bool down);
    void undoSelection();

private:
    QList<QMdiSubWindow *> selection;
    bool ctrlKeyDown = false;
};
