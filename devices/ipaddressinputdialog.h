#pragma once
// The one address dialog of the program (manual add, address change). It also
// keeps the addresses in use (the host's, the project devices', the listed
// discovered units'), and refuses any address whose last number is among
// them, so that device IDs stay unique.

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

namespace Ui {
class ipAddressInputDialog;
}

class ipAddressInputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ipAddressInputDialog(QWidget *parent = nullptr);
    ~ipAddressInputDialog() override;

    // Takes the host's own address: stored, refused for an amplifier, and the
    // network of the first proposal.
    void setHostAddress(QString address);
    QString getHostAddress() const { return hostAddress; }
    // Puts the proposal (the last accepted address plus one) into the boxes.
    void prepare();
    QString getAddress() const { return address; }
    QStringList getAddressesInUse() const { return addressesInUse; }
    void addAddressInUse(QString address);
    void removeAddressInUse(QString address);

    // A dotted IPv4 address that may name an amplifier: four numbers 0 to
    // 255, the last 1 to 254, the first neither 0 nor 224 or above.
    static bool isDeviceAddress(const QString &address);

public slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    Ui::ipAddressInputDialog *ui;
    int number1 = 0; ///< the proposal, by part
    int number2 = 0;
    int number3 = 0;
    int number4 = 0;
    QString address; ///< last accepted
    QString hostAddress = QStringLiteral("0.0.0.0");
    QStringList addressesInUse;
};
