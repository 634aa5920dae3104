#include "groups/groupcontroller.h"

groupController::groupController(QWidget *parent)
    : QWidget(parent)
{
}

void groupController::setShowMode(bool) {}
void groupController::setGroupName(QString) {}
void groupController::chRemoved(int) {}
void groupController::chAdded(int, client *) {}
void groupController::chMatchIndexChanged(int, int) {}
