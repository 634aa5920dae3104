#pragma once
// The list of discovered amplifiers. Its selected entries are dragged into
// the project device table as the "deviceItem" payload: a QDataStream of a
// signed 32-bit count followed by one QString per entry (the entry text,
// "<address>,<model>,..."). Nothing is ever dropped onto it.

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtWidgets/QListWidget>

#include <memory>

class QPixmap;

class dndListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit dndListWidget(QWidget *parent = nullptr);
    ~dndListWidget() override;

    // The "deviceItem" bytes for these entry texts.
    static QByteArray deviceItemPayload(const QStringList &entries);
    // The drag image of these entry texts, one line each.
    QPixmap deviceDragImage(const QStringList &entries) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;

private:
    std::unique_ptr<QPixmap> dragImage; ///< image of the last drag, kept until the next
};
