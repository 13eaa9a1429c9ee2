#include "tfilelistbox.h"

#include <QDir>

struct TFileListBox::Impl
{
    QString directory;
    QString mask = QStringLiteral("*");
};

TFileListBox::TFileListBox(QWidget *parent) : QListView(parent), d(new Impl)
{
    d->directory = QDir::currentPath();
}

TFileListBox::~TFileListBox() { delete d; }

QString TFileListBox::Directory() const { return d->directory; }
QString TFileListBox::Mask() const { return d->mask; }
void TFileListBox::setMask(const QString &mask) { d->mask = mask; }
QString TFileListBox::FileName() const { return {}; }
QStringList TFileListBox::Items() const { return {}; }

void TFileListBox::showEvent(QShowEvent *event) { QListView::showEvent(event); }
void TFileListBox::mousePressEvent(QMouseEvent *event) { QListView::mousePressEvent(event); }
void TFileListBox::mouseDoubleClickEvent(QMouseEvent *event) { QListView::mouseDoubleClickEvent(event); }
