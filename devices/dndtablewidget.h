#pragma once
// The table of the project devices and of the Grouping tab's channel list.
// It takes discovered amplifiers dropped from the discovered list ("deviceItem":
// on-line a request to take them into the project, off-line a drop onto a row a
// request to match them with that row's device) and channels dropped back from
// the group tree ("controllerItem"), and drags its selected channel rows into
// the group tree as a "controllerItem" document.

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtWidgets/QTableWidget>

#include <memory>

class QMimeData;
class QPixmap;

class dndTableWidget : public QTableWidget
{
    Q_OBJECT

public:
    static constexpr int kChannelListColumns = 5; ///< cells per row of the channel list

    explicit dndTableWidget(QWidget *parent = nullptr);
    ~dndTableWidget() override;

    bool isSystemOffline() const { return systemOffline; }

    // The label of a channel-list row, as the group tree shows the channel.
    QString channelLabel(int row) const;
    // The rows a drag takes: the selected rows in table order, as many as the
    // selected cells fill rows of five.
    QList<int> dragRows() const;
    // The "controllerItem" bytes for these rows (length-prefixed XML document).
    QByteArray channelDragPayload(const QList<int> &rows) const;
    // The drag image of these labels; its width is the widest label plus 25.
    QPixmap channelDragImage(const QStringList &labels) const;

signals:
    void deviceToTable(QString);
    void deviceMatchAttempt(QString, int);
    void channelToTable(int, QString);

public slots:
    // While off-line a dropped device is offered as a match for the row under it.
    void setSystemLineState(bool state);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Emits channelToTable for each channel of a group-tree document.
    // False when the document's first element is not ours.
    bool readControllerItems(const QByteArray &payload);
    void readDeviceItems(const QByteArray &payload, const QPoint &pos);

    std::unique_ptr<QPixmap> dragImage;   ///< image of the last drag started here
    bool systemOffline = false;
    bool ownDrag = false; ///< a drag from this table is running: it may not drop here
};
