#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The names of one folder's regular, non-hidden files that match a mask, sorted without regard
// to case. The folder is read once, when the model is made. Names are kept as the file system
// gives them (bytes) and turned into text only where they are shown or asked for: name() keeps
// every byte (see FileNames), the display role shows a readable form.
class FolderModel : public QAbstractListModel
{
public:
    FolderModel(const QString &directory, const QString &mask);

    // Lists of the same folder and mask that are alive at the same time share one model, so
    // the folder is read once for all of them.
    static std::shared_ptr<FolderModel> shared(const QString &directory, const QString &mask);
    // Lets go of the shared models no list uses any more.
    static void forgetUnused();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The name of row's file, its bytes kept (FileNames::decode).
    QString name(int row) const;
    QStringList names() const;

private:
    // Where one name lies in m_names.
    struct Entry
    {
        qsizetype offset;
        qsizetype size;
    };

    QByteArrayView bytes(const Entry &entry) const;
    void read(const QString &directory, const QString &mask);

    QByteArray m_names;
    std::vector<Entry> m_entries;
};

// Alphabetical without regard to case: case-folded text, compared character by character.
// Negative, zero or positive as a sorts before, with or after b.
int compareWithoutCase(QByteArrayView a, QByteArrayView b);
