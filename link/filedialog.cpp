#include "link/filedialog.h"

#include "link/localfile.h"
#include "link/prompt.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyleOptionViewItem>
#include <QtWidgets/QTreeView>

#include <algorithm>

namespace filedialog {

namespace {

Handler &installed()
{
    static Handler handler;
    return handler;
}

// The columns of the toolkit's detail view.
enum Column { Name, Size, Type, Date };

// The widest texts of a column, in the forms the toolkit's file model gives
// them (system locale).
QStringList samples(Column column)
{
    const QLocale locale = QLocale::system();
    QStringList texts;
    if (column == Size) {
        texts << locale.formattedDataSize(1023);
        double bytes = 1023.88;
        for (int unit = 1; unit <= 4; ++unit) {
            bytes *= 1024;
            texts << locale.formattedDataSize(qint64(bytes));
        }
    } else if (column == Date) {
        for (int month = 1; month <= 12; ++month)
            texts << locale.toString(QDateTime(QDate(2028, month, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
    } else if (column == Type) {
        texts << QStringLiteral("Folder") << QStringLiteral("json File");
    }
    return texts;
}

// The width a cell of the view needs for the widest of texts, as its style
// lays out an item.
int itemWidth(const QTreeView *view, const QStringList &texts)
{
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.features = QStyleOptionViewItem::HasDisplay;
    int width = 0;
    for (const QString &text : texts) {
        option.text = text;
        width = qMax(width, view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width());
    }
    return width;
}

// The toolkit sizes the columns from the font the dialog has when built,
// before its parent's style sheet gives it the program's font, and opens at
// a size that cuts the columns off. Fitted once, when first shown: then the
// layout has placed the side bar and the list, and the dialog is centred on
// its parent after this.
class ColumnFitter : public QObject
{
public:
    explicit ColumnFitter(QFileDialog *dialog)
        : QObject(dialog)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            fit(static_cast<QFileDialog *>(watched));
        }
        return false;
    }

private:
    static void fit(QFileDialog *dialog);
};

void ColumnFitter::fit(QFileDialog *dialog)
{
    // A native dialog has no view of the toolkit's and sizes itself.
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || view->header()->count() <= Date)
        return;
    QHeaderView *header = view->header();
    // Size, Type and Date are widened only, keeping wider ones the operator chose.
    int fixed = 0;
    for (Column column : {Size, Type, Date}) {
        if (header->isSectionHidden(column))
            continue;
        const int width = std::max({header->sectionSize(column), header->sectionSizeHint(column),
                                    itemWidth(view, samples(column))});
        header->resizeSection(column, width);
        fixed += width;
    }
    const int name = qMax(header->sectionSize(Name), header->sectionSizeHint(Name));

    QWidget *anchor = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;
    QScreen *screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        const QSize frame = dialog->frameGeometry().size() - dialog->size();
        const QSize most = room.size() - frame;
        // The splitter may give part of a growth to the side bar: a few passes.
        for (int pass = 0; pass < 3; ++pass) {
            const int missing = name + fixed - view->viewport()->width();
            if (missing <= 0 || dialog->width() >= most.width())
                break;
            dialog->resize(qMin(most.width(), dialog->width() + missing), dialog->height());
        }
        if (dialog->height() > most.height())
            dialog->resize(dialog->width(), most.height());
    }
    // On a narrow screen the name column gives up room first.
    header->resizeSection(Name, qMax(header->sectionSizeHint(Name), qMin(name, view->viewport()->width() - fixed)));
}

QString runDialog(const Request &request)
{
    std::unique_ptr<QFileDialog> dialog = makeDialog(request);
    // The parent may go while the dialog is open (a window closed from the
    // network side); then it took the dialog with it.
    QPointer<QFileDialog> alive(dialog.get());
    const int result = dialog->exec();
    if (!alive) {
        (void)dialog.release();
        return QString();
    }
    return result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

} // namespace

QString startFolder(const QString &asked)
{
    if (asked.isEmpty())
        return asked;
    QString folder = QDir::cleanPath(QFileInfo(asked).absoluteFilePath());
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    // Nothing of the asked path left but the root: home is nearer the operator.
    if (!QFileInfo(folder).isDir() || (QDir(folder).isRoot() && !QDir(asked).isRoot()))
        return QDir::homePath();
    return folder;
}

std::unique_ptr<QFileDialog> makeDialog(const Request &request)
{
    auto dialog = std::make_unique<QFileDialog>(request.parent, request.caption, startFolder(request.directory),
                                                request.filter);
    if (request.mode == Mode::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        if (!request.proposedName.isEmpty())
            dialog->selectFile(request.proposedName);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!request.nameLabel.isEmpty())
        dialog->setLabelText(QFileDialog::FileName, request.nameLabel);
    new ColumnFitter(dialog.get());
    return dialog;
}

QString openFileName(const Request &request)
{
    Request r = request;
    r.mode = Mode::Open;
    const QString path = installed() ? installed()(r) : runDialog(r);
    // A named pipe, a device or a folder is refused here, before any caller
    // opens it: opening a pipe would hold the window until a writer came.
    if (!path.isEmpty() && !localfile::mayOpen(path)) {
        prompt::Request box;
        box.parent = request.parent;
        box.icon = QMessageBox::Warning;
        box.title = QObject::tr("Unable to open file");
        box.text = localfile::notRegularFileText(path);
        prompt::ask(box);
        return QString();
    }
    return path;
}

QString saveFileName(const Request &request)
{
    Request r = request;
    r.mode = Mode::Save;
    return installed() ? installed()(r) : runDialog(r);
}

bool confirmReplace(QWidget *parent, const QString &path)
{
    if (!QFileInfo::exists(path))
        return true;
    prompt::Request r;
    r.parent = parent;
    r.icon = QMessageBox::Warning;
    r.title = QStringLiteral("Varnolith");
    r.text = QObject::tr("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path));
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    r.defaultButton = QMessageBox::No;
    return prompt::ask(r) == QMessageBox::Yes;
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace filedialog
