#include "channel/eqclipboard.h"

eqClipboard::eqClipboard(QObject *parent)
    : QObject(parent)
{
}
