#include "groups/mdimouseevents.h"

mdiMouseEvents::mdiMouseEvents(QWidget *parent)
    : QMdiArea(parent)
{
}

void mdiMouseEvents::setCtrlKeyDown(bool down)
{
    ctrlKeyDown = down;
}

void mdiMouseEvents::undoSelection()
{
    selection.clear();
}
