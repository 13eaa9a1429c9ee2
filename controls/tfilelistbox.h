#pragma once

#include <QListView>
#include <QString>

// A list of the files of one folder that match a mask, one bare name per entry.
//
// The folder is the current folder at the moment the list is created. The list reads it once,
// when it is first shown, and never again. Entries are regular, non-hidden files only, matched
// against the mask without regard to case and sorted without regard to case. Single selection,
// 16-pixel entries drawn 2 pixels from the left, inside a 2-pixel frame: entry i's top is
// 2 + 16 * i pixels below the list's top (before scrolling).
class TFileListBox : public QListView
{
    Q_OBJECT
public:
    static constexpr int kItemHeight = 16;
    static constexpr int kFrameWidth = 2;

    explicit TFileListBox(QWidget *parent = nullptr);
    ~TFileListBox() override;

    QString Directory() const;

    // Patterns separated by ";", for example "*.wav;*.mp3;*.wma".
    QString Mask() const;
    void setMask(const QString &mask);

    // The folder, one separator and the selected entry's name; empty when nothing is selected.
    // A name that is not valid UTF-8 keeps its bytes (see FileNames), so the file can be opened;
    // the list shows it readably.
    QString FileName() const;

    // The names listed, in order, their bytes kept as in FileName() (empty until the list has
    // read its folder).
    QStringList Items() const;

signals:
    // A press of the left, right or middle button on the list's entry area, including each press
    // of a double click. For the left button the selection has already moved to the entry under
    // the pointer. Presses on the scroll bar and keyboard moves do not emit it.
    void MouseDown(Qt::MouseButton button);
    // The pointer moved onto an entry (emitted once as it enters the entry's row, with no button
    // held), or the keyboard focus moved to one (not by a press): it may be pressed next, and
    // its file can be made ready meanwhile.
    void EntryMayBePressed(const QString &fileName);

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    // The folder, one separator and the entry's name.
    QString fileNameOf(int row) const;

    struct Impl;
    Impl *d;
};
