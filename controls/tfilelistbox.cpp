#include "tfilelistbox.h"

#include "filenames.h"
#include "foldermodel.h"
#include "tapplication.h"

#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QStyledItemDelegate>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Where an entry's name is drawn, from the entry's left edge.
constexpr int kTextIndent = 2;

// The current folder, its name's bytes kept (see FileNames).
QString currentFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return QDir::currentPath();
    return FileNames::decode(QByteArrayView(folder.native().data(), qsizetype(folder.native().size())));
}

// Bare names, kItemHeight high, drawn kTextIndent pixels from the entry's left at its top.
class EntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), TFileListBox::kItemHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                             : QPalette::Text));
        painter->setFont(option.font);
        const QRect text = option.rect.adjusted(kTextIndent, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QPen pen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                          : QPalette::Text));
            pen.setStyle(Qt::DotLine);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
    }
};

} // namespace

struct TFileListBox::Impl
{
    QString directory;
    QString mask = QStringLiteral("*");
    std::shared_ptr<FolderModel> model;
    // The entry under the pointer, -1 for none.
    int pointedRow = -1;
    // A press moves the selection itself: that move is no hint of a press to come.
    bool pressing = false;
};

TFileListBox::TFileListBox(QWidget *parent) : QListView(parent), d(new Impl)
{
    d->directory = currentFolder();

    // A sunken two-pixel frame, then the entries at fixed height from the top.
    setFrameShape(QFrame::WinPanel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(kFrameWidth);
    setViewportMargins(0, 0, 0, 0);
    setSpacing(0);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setItemDelegate(new EntryDelegate(this));
    // Moves of the pointer with no button held tell which entry it rests on.
    viewport()->setMouseTracking(true);
}

TFileListBox::~TFileListBox()
{
    // Let go of the shared model before it may go away.
    setModel(nullptr);
    d->model.reset();
    FolderModel::forgetUnused();
    delete d;
}

QString TFileListBox::Directory() const { return d->directory; }

QString TFileListBox::Mask() const { return d->mask; }

void TFileListBox::setMask(const QString &mask) { d->mask = mask; }

QString TFileListBox::FileName() const
{
    const QItemSelectionModel *selection = selectionModel();
    if (!d->model || !selection)
        return {};
    const QModelIndexList selected = selection->selectedIndexes();
    if (selected.isEmpty())
        return {};
    return fileNameOf(selected.first().row());
}

QString TFileListBox::fileNameOf(int row) const
{
    const QString name = d->model->name(row);
    const QChar separator = QLatin1Char('/');
    if (d->directory.endsWith(separator))
        return d->directory + name;
    return d->directory + separator + name;
}

QStringList TFileListBox::Items() const
{
    return d->model ? d->model->names() : QStringList();
}

void TFileListBox::showEvent(QShowEvent *event)
{
    // The folder is read when the list is first shown, and never again. A large folder takes a
    // moment: the wait cursor shows while it is read, and goes again however the reading ends.
    if (!d->model) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
        d->model = FolderModel::shared(d->directory, d->mask);
        setModel(d->model.get());
    }
    QListView::showEvent(event);
}

void TFileListBox::mousePressEvent(QMouseEvent *event)
{
    switch (event->button()) {
    case Qt::LeftButton: {
        // The selection moves to the entry under the pointer first; below the last entry it
        // stays where it is.
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && selectionModel()) {
            d->pressing = true;
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            d->pressing = false;
        }
        event->accept();
        RunHandler([this] { emit MouseDown(Qt::LeftButton); });
        break;
    }
    case Qt::RightButton:
    case Qt::MiddleButton:
        event->accept();
        RunHandler([this, button = event->button()] { emit MouseDown(button); });
        break;
    default:
        event->ignore();
        break;
    }
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

void TFileListBox::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    if (row == d->pointedRow)
        return;
    d->pointedRow = row;
    if (row >= 0 && d->model && event->buttons() == Qt::NoButton)
        emit EntryMayBePressed(fileNameOf(row));
}

void TFileListBox::leaveEvent(QEvent *event)
{
    d->pointedRow = -1;
    QListView::leaveEvent(event);
}

void TFileListBox::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // Focus that comes with a press of the mouse is the press's own.
    const QModelIndex current = currentIndex();
    if (current.isValid() && d->model && event->reason() != Qt::MouseFocusReason)
        emit EntryMayBePressed(fileNameOf(current.row()));
}

void TFileListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    if (current.isValid() && d->model && hasFocus() && !d->pressing)
        emit EntryMayBePressed(fileNameOf(current.row()));
}
