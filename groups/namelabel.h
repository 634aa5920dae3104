#pragma once
// A label for a group's name: a name wider than the label ends in "…" rather
// than losing both ends to the centring, and the tool tip then holds the
// whole name. The label re-elides when its size or font changes.

#include <QtWidgets/QLabel>

class NameLabel : public QLabel
{
public:
    explicit NameLabel(QWidget *parent = nullptr);

    // tipAlways gives the tool tip the whole name even when it fits.
    void setName(const QString &name, bool tipAlways = false);
    QString name() const { return fullName; }
    bool isElided() const { return text() != fullName; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString fullName;
    bool tipAlways = false;
};
