/*
 * Builds a small fixed-size dialog and turns clicks on its two arrows into step signals. The form
 * creates and names the widgets, then connects them to the dialog's slots by those names; the
 * constructor afterwards fills in the caption and the repeat timing. That timing is shared static
 * state, read only while a dialog is constructed.
 */
#include "app/leveladjuster.h"

#include <QtCore/QMetaObject>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

// The adjuster's form, built in code: a label over two arrow buttons.
class Ui_levelAdjuster
{
public:
    QWidget *gridLayoutWidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QPushButton *levelUpButton = nullptr;
    QPushButton *levelDownButton = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("levelAdjuster"));
        dialog->resize(180, 80);
        dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Equal minimum and maximum sizes keep the user from resizing the dialog.
        dialog->setMinimumSize(180, 80);
        dialog->setMaximumSize(180, 80);
        dialog->setWindowTitle(QStringLiteral("Varnolith"));

        gridLayoutWidget = new QWidget(dialog);
        gridLayoutWidget->setObjectName(QStringLiteral("gridLayoutWidget"));
        gridLayoutWidget->setGeometry(QRect(10, 0, 170, 80));
        gridLayout = new QGridLayout(gridLayoutWidget);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setContentsMargins(0, 0, 0, 0);

        label = new QLabel(gridLayoutWidget);
        label->setObjectName(QStringLiteral("label"));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        label->setText(QStringLiteral("adjust level"));
        // The label spans all three columns; the arrows take columns 0 and 2, leaving column 1
        // empty between them.
        gridLayout->addWidget(label, 0, 0, 1, 3, Qt::AlignHCenter);

        levelUpButton = makeArrow(QStringLiteral("levelUpButton"),
                                  QStringLiteral("image: url(:/images/Arrow-up-navmenu.png)"));
        gridLayout->addWidget(levelUpButton, 1, 0);
        levelDownButton = makeArrow(QStringLiteral("levelDownButton"),
                                    QStringLiteral("image: url(:/images/Arrow-down-navmenu.png)\n"));
        gridLayout->addWidget(levelDownButton, 1, 2);

        // Must come after the buttons exist and have their names: levelUpButton's clicked signal
        // finds on_levelUpButton_clicked by name. Renaming a button or slot on one side alone
        // still compiles but loses the connection.
        QMetaObject::connectSlotsByName(dialog);
    }

private:
    QPushButton *makeArrow(const QString &name, const QString &styleSheet)
    {
        auto *button = new QPushButton(gridLayoutWidget);
        button->setObjectName(name);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMinimumSize(40, 23);
        button->setMaximumHeight(23);
        button->setStyleSheet(styleSheet);
        // A held button emits clicked again at each repeat, so the same slots serve single clicks
        // and holding.
        button->setAutoRepeat(true);
        return button;
    }
};

int levelAdjuster::s_repeatDelay = levelAdjuster::kDefaultAutoRepeatDelay;
int levelAdjuster::s_repeatInterval = levelAdjuster::kDefaultAutoRepeatInterval;

levelAdjuster::levelAdjuster(QWidget *parent, QString what)
    : QDialog(parent)
    , ui(new Ui_levelAdjuster)
{
    ui->setupUi(this);
    // Replaces the form's default text; "gain" gives "adjust gain".
    ui->label->setText(QStringLiteral("adjust %1").arg(what));
    for (QPushButton *button : {ui->levelUpButton, ui->levelDownButton}) {
        button->setAutoRepeatDelay(s_repeatDelay);
        button->setAutoRepeatInterval(s_repeatInterval);
    }
    setModal(true);
}

levelAdjuster::~levelAdjuster()
{
    // Frees only the struct of pointers. The widgets are children of the dialog, which deletes
    // them itself.
    delete ui;
}

void levelAdjuster::setAutoRepeatTiming(int delayMs, int intervalMs)
{
    s_repeatDelay = delayMs;
    s_repeatInterval = intervalMs;
}

void levelAdjuster::on_levelUpButton_clicked()
{
    emit levelUp();
}

void levelAdjuster::on_levelDownButton_clicked()
{
    emit levelDown();
}
