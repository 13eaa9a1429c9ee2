#include "tfilelistbox.h"

#include "tapplication.h"

#include <QAbstractListModel>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// The wait cursor shows once this many entries have been added, until the reading ends.
constexpr int kWaitCursorEntries = 100;
// Where an entry's name is drawn, from the entry's left edge.
constexpr int kTextIndent = 2;

// Names are kept as the file system gives them (bytes, normally UTF-8) and turned into text
// only where they are shown or asked for.
QString decoded(QByteArrayView bytes)
{
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

uchar asciiLower(uchar c) { return (c >= 'A' && c <= 'Z') ? uchar(c + ('a' - 'A')) : c; }

// Alphabetical without regard to case: case-folded text, compared character by character.
// Plain ASCII is folded in place; from the first character outside ASCII on, the rest of both
// names is decoded and compared with Unicode case folding.
int compareWithoutCase(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const uchar x = uchar(a[i]);
        const uchar y = uchar(b[i]);
        if ((x | y) & 0x80)
            return QString::compare(decoded(a.sliced(i)), decoded(b.sliced(i)),
                                    Qt::CaseInsensitive);
        const uchar fx = asciiLower(x);
        const uchar fy = asciiLower(y);
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// One pattern of the mask, matched without regard to case. "*.ext" with a plain ASCII
// extension (the usual case) is a suffix test on the name's bytes; anything else goes through
// a wildcard expression on the decoded name.
class Pattern
{
public:
    explicit Pattern(const QString &pattern)
    {
        static const QRegularExpression wildcards(QStringLiteral("[*?\\[]"));
        const QString rest = pattern.mid(1);
        if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*")) {
            m_all = true;
        } else if (pattern.startsWith(QLatin1Char('*')) && !rest.contains(wildcards)
                   && isAscii(rest.toUtf8())) {
            m_suffix = rest.toUtf8();
        } else {
            m_expression = QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(pattern),
                QRegularExpression::CaseInsensitiveOption);
        }
    }

    bool matches(QByteArrayView name) const
    {
        if (m_all)
            return true;
        if (!m_suffix.isNull())
            return name.size() >= m_suffix.size()
                && qstrnicmp(name.data() + name.size() - m_suffix.size(), m_suffix.size(),
                             m_suffix.constData(), m_suffix.size())
                == 0;
        return m_expression.match(decoded(name)).hasMatch();
    }

private:
    bool m_all = false;
    QByteArray m_suffix;
    QRegularExpression m_expression;
};

// Regular files only: a link counts when it leads to a regular file; folders, devices, pipes,
// sockets and links that lead nowhere (or in a circle) do not.
bool isRegularFile(const std::filesystem::directory_entry &entry)
{
    std::error_code error;
    return entry.is_regular_file(error) && !error;
}

// The names of one folder that match one mask, sorted without regard to case. Lists of the same
// folder and mask that are alive at the same time share one of these, so the folder is read
// once for all of them.
class FolderModel : public QAbstractListModel
{
public:
    FolderModel(const QString &directory, const QString &mask) { read(directory, mask); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= m_entries.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return name(index.row());
        return {};
    }

    QString name(int row) const { return decoded(bytes(m_entries[row])); }

    QStringList names() const
    {
        QStringList all;
        all.reserve(qsizetype(m_entries.size()));
        for (const Entry &entry : m_entries)
            all.append(decoded(bytes(entry)));
        return all;
    }

private:
    // Where one name lies in m_names.
    struct Entry
    {
        qsizetype offset;
        qsizetype size;
    };

    QByteArrayView bytes(const Entry &entry) const
    {
        return QByteArrayView(m_names.constData() + entry.offset, entry.size);
    }

    void read(const QString &directory, const QString &mask)
    {
        std::vector<Pattern> patterns;
        for (const QString &part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns.emplace_back(part.trimmed());

        bool waiting = false;
        std::error_code error;
        std::filesystem::directory_iterator it(QFile::encodeName(directory).toStdString(), error);
        for (const std::filesystem::directory_iterator end; !error && it != end;
             it.increment(error)) {
            // The entry's own path lives as long as the entry; the name is its last part.
            std::string_view name = it->path().native();
            name.remove_prefix(name.rfind('/') + 1);
            const QByteArrayView bytes(name.data(), qsizetype(name.size()));
            if (bytes.isEmpty() || bytes.front() == '.') // hidden
                continue;
            if (!std::any_of(patterns.begin(), patterns.end(),
                             [&](const Pattern &p) { return p.matches(bytes); }))
                continue;
            if (!isRegularFile(*it))
                continue;
            m_entries.push_back({m_names.size(), bytes.size()});
            m_names.append(bytes);
            if (m_entries.size() == kWaitCursorEntries) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                waiting = true;
            }
        }

        // Names that differ only in case keep a fixed order between them.
        std::sort(m_entries.begin(), m_entries.end(), [this](const Entry &a, const Entry &b) {
            if (const int c = compareWithoutCase(bytes(a), bytes(b)); c != 0)
                return c < 0;
            return bytes(a) < bytes(b);
        });
        m_names.squeeze();
        if (waiting)
            QGuiApplication::restoreOverrideCursor();
    }

    QByteArray m_names;
    std::vector<Entry> m_entries;
};

// The models being shown, by folder and mask.
QHash<QString, std::weak_ptr<FolderModel>> &sharedModels()
{
    static QHash<QString, std::weak_ptr<FolderModel>> models;
    return models;
}

std::shared_ptr<FolderModel> modelFor(const QString &directory, const QString &mask)
{
    const QString key = directory + QChar(0) + mask;
    auto &models = sharedModels();
    if (auto model = models.value(key).lock())
        return model;
    auto model = std::make_shared<FolderModel>(directory, mask);
    models.insert(key, model);
    return model;
}

void forgetUnusedModels()
{
    auto &models = sharedModels();
    for (auto it = models.begin(); it != models.end();)
        it = it->expired() ? models.erase(it) : std::next(it);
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
};

TFileListBox::TFileListBox(QWidget *parent) : QListView(parent), d(new Impl)
{
    d->directory = QDir::currentPath();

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
}

TFileListBox::~TFileListBox()
{
    // Let go of the shared model before it may go away.
    setModel(nullptr);
    d->model.reset();
    forgetUnusedModels();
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
    const QString name = d->model->name(selected.first().row());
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
    // The folder is read when the list is first shown, and never again.
    if (!d->model) {
        d->model = modelFor(d->directory, d->mask);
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
        if (index.isValid() && selectionModel())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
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
