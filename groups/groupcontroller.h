#pragma once
// The controller window of a group.
// Placeholder until the channel groups work lands.

#include <QtWidgets/QWidget>

class client;

class groupController : public QWidget
{
    Q_OBJECT

public:
    explicit groupController(QWidget *parent = nullptr);

public slots:
    void setShowMode(bool on);
    void setGroupName(QString name);
    void chRemoved(int matchIndex);
    void chAdded(int matchIndex, client *c);
    void chMatchIndexChanged(int newMatchInd, int oldMatchInd);
};
