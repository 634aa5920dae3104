#pragma once
// The EQ copy-and-paste buffer shared by every channel strip and group
// controller: the main window makes the one object and hands it out.
// Placeholder until the channel strip work lands: it only holds the buffer.

#include <QtCore/QByteArray>
#include <QtCore/QObject>

class eqClipboard : public QObject
{
    Q_OBJECT

public:
    explicit eqClipboard(QObject *parent = nullptr);

    int count() const { return bandCount; }
    QByteArray data() const { return bands; }

private:
    int bandCount = 0; ///< bands held
    QByteArray bands;  ///< the copied bands' stream records
};
