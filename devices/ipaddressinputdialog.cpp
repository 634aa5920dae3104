/*
 * Runs a dialog that asks for an IPv4 address in four number boxes and checks it against the host,
 * the valid range and a list of addresses in use. The host address seeds the first proposal,
 * prepare fills the boxes before the dialog is shown, and the OK handler stores an accepted
 * address where the caller picks it up. Callers keep the list current by adding and removing
 * addresses.
 */
#include "devices/ipaddressinputdialog.h"
#include "ui_ipaddressinputdialog.h"

#include "link/prompt.h"

#include <algorithm>

namespace {

QString lastField(const QString &address)
{
    return address.section(QLatin1Char('.'), 3, 3);
}

void refuse(QWidget *parent, const QString &text)
{
    prompt::inform(parent, QStringLiteral("Varnolith"), text);
}

} // namespace

ipAddressInputDialog::ipAddressInputDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ipAddressInputDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Varnolith"));
}

ipAddressInputDialog::~ipAddressInputDialog()
{
    delete ui;
}

void ipAddressInputDialog::setHostAddress(QString host)
{
    const QStringList fields = host.split(QLatin1Char('.'));
    number1 = fields.value(0).toInt();
    number2 = fields.value(1).toInt();
    number3 = fields.value(2).toInt();
    number4 = fields.value(3).toInt() == 1 ? 1 : 0;
    addressesInUse.append(host);
    hostAddress = host;
}

void ipAddressInputDialog::prepare()
{
    ui->ipByte0spinBox->setValue(number1);
    ui->ipByte1spinBox->setValue(number2);
    ui->ipByte2spinBox->setValue(number3);
    // The range holds (a wrapping box would turn 255 into 1).
    ui->ipByte3spinBox->setValue(qBound(ui->ipByte3spinBox->minimum(), number4 + 1, ui->ipByte3spinBox->maximum()));
    ui->ipByte3spinBox->selectAll();
    ui->ipByte3spinBox->setFocus();
}

bool ipAddressInputDialog::isDeviceAddress(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        const QString &f = fields.at(i);
        bool ok = false;
        parts[i] = f.toInt(&ok);
        // Plain decimal digits only: no sign, blanks or leading zeros.
        if (!ok || f.isEmpty() || f.size() > 3 || (f.size() > 1 && f.startsWith(QLatin1Char('0')))
            || !std::all_of(f.begin(), f.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            return false;
        if (parts[i] < 0 || parts[i] > 255)
            return false;
    }
    return parts[0] != 0 && parts[0] < 224 && parts[3] >= 1 && parts[3] <= 254;
}

void ipAddressInputDialog::on_okButton_clicked()
{
    number1 = ui->ipByte0spinBox->value();
    number2 = ui->ipByte1spinBox->value();
    number3 = ui->ipByte2spinBox->value();
    number4 = ui->ipByte3spinBox->value();
    const QString entered = QStringLiteral("%1.%2.%3.%4").arg(number1).arg(number2).arg(number3).arg(number4);

    // Checked ahead of the list, which normally holds the host too, so that the message names the
    // host as the reason.
    if (entered == hostAddress) {
        refuse(this, tr("Address in use by host, please select another!"));
        return;
    }
    // Network, broadcast and multicast addresses name no amplifier.
    if (!isDeviceAddress(entered)) {
        refuse(this, tr("Address not valid for a device, please select another!"));
        return;
    }
    bool inUse = false;
    for (const QString &used : qAsConst(addressesInUse)) {
        if (lastField(used) == lastField(entered)) {
            refuse(this, tr("Address in use, please select another!"));
            inUse = true;
        }
    }
    if (inUse)
        return;

    // The address counts as in use from here on, before the caller has done anything with it;
    // removeAddressInUse frees it again.
    addressesInUse.append(entered);
    address = entered;
    accept();
}

void ipAddressInputDialog::on_cancelButton_clicked()
{
    reject();
}

void ipAddressInputDialog::addAddressInUse(QString used)
{
    // Whole addresses are compared here, so two that share a last number can both be listed.
    if (!addressesInUse.contains(used))
        addressesInUse.append(used);
}

void ipAddressInputDialog::removeAddressInUse(QString used)
{
    // Takes out every copy, since setHostAddress appends without looking for one.
    addressesInUse.removeAll(used);
}
