#include "foldermodel.h"

#include "filemask.h"
#include "filenames.h"

#include <QHash>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

uchar asciiLower(uchar c) { return (c >= 'A' && c <= 'Z') ? uchar(c + ('a' - 'A')) : c; }

// Regular files only: a link counts when it leads to a regular file; folders, devices, pipes,
// sockets and links that lead nowhere (or in a circle) do not.
bool isRegularFile(const std::filesystem::directory_entry &entry)
{
    std::error_code error;
    return entry.is_regular_file(error) && !error;
}

// The models being shown, by folder and mask.
QHash<QString, std::weak_ptr<FolderModel>> &sharedModels()
{
    static QHash<QString, std::weak_ptr<FolderModel>> models;
    return models;
}

} // namespace

// Plain ASCII is folded in place; from the first character outside ASCII on, the rest of both
// names is decoded and compared with Unicode case folding.
int compareWithoutCase(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const uchar x = uchar(a[i]);
        const uchar y = uchar(b[i]);
        if ((x | y) & 0x80)
            return QString::compare(FileNames::readable(FileNames::decode(a.sliced(i))),
                                    FileNames::readable(FileNames::decode(b.sliced(i))),
                                    Qt::CaseInsensitive);
        const uchar fx = asciiLower(x);
        const uchar fy = asciiLower(y);
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

FolderModel::FolderModel(const QString &directory, const QString &mask)
{
    read(directory, mask);
}

std::shared_ptr<FolderModel> FolderModel::shared(const QString &directory, const QString &mask)
{
    const QString key = directory + QChar(0) + mask;
    auto &models = sharedModels();
    if (auto model = models.value(key).lock())
        return model;
    auto model = std::make_shared<FolderModel>(directory, mask);
    models.insert(key, model);
    return model;
}

void FolderModel::forgetUnused()
{
    auto &models = sharedModels();
    for (auto it = models.begin(); it != models.end();)
        it = it->expired() ? models.erase(it) : std::next(it);
}

int FolderModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FolderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return FileNames::readable(name(index.row()));
    return {};
}

QString FolderModel::name(int row) const
{
    return FileNames::decode(bytes(m_entries[size_t(row)]));
}

QStringList FolderModel::names() const
{
    QStringList all;
    all.reserve(qsizetype(m_entries.size()));
    for (const Entry &entry : m_entries)
        all.append(FileNames::decode(bytes(entry)));
    return all;
}

QByteArrayView FolderModel::bytes(const Entry &entry) const
{
    return QByteArrayView(m_names.constData() + entry.offset, entry.size);
}

void FolderModel::read(const QString &directory, const QString &mask)
{
    const FileMask patterns(mask);
    std::error_code error;
    std::filesystem::directory_iterator it(FileNames::encode(directory).toStdString(), error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        // The entry's own path lives as long as the entry; the name is its last part.
        std::string_view name = it->path().native();
        name.remove_prefix(name.rfind('/') + 1);
        const QByteArrayView bytes(name.data(), qsizetype(name.size()));
        if (bytes.isEmpty() || bytes.front() == '.') // hidden
            continue;
        if (!patterns.matches(bytes))
            continue;
        if (!isRegularFile(*it))
            continue;
        m_entries.push_back({m_names.size(), bytes.size()});
        m_names.append(bytes);
    }

    // Names that differ only in case keep a fixed order between them.
    std::sort(m_entries.begin(), m_entries.end(), [this](const Entry &a, const Entry &b) {
        if (const int c = compareWithoutCase(bytes(a), bytes(b)); c != 0)
            return c < 0;
        return bytes(a) < bytes(b);
    });
    m_names.squeeze();
}
