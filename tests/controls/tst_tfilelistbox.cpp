/*
 * Checks the file list against real files: which entries it shows and in what order, what path it
 * gives for the selected one, and which mouse presses make it emit. Every test row gets a new
 * temporary folder that is made the current one, because the list reads the current folder, and
 * does so when it is first shown. Files and mask must therefore be in place before the list is
 * shown. The tests on odd names go through POSIX calls with raw bytes, and the press tests send
 * their clicks through the window so that they find their target as real ones do.
 */
#include "filenames.h"
#include "tfilelistbox.h"

#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Three patterns parted by semicolons; a name is listed when it matches one of them.
const QString kSoundMask = QStringLiteral("*.wav;*.mp3;*.wma");

// A point inside entry row of list, in the list window's coordinates.
QPoint entryPoint(const TFileListBox &list, int row)
{
    // visualRect() answers in viewport coordinates, which lie inside the frame, so the centre has
    // to be mapped to the list before it can be used for a click on the window.
    const QRect entry = list.visualRect(list.model()->index(row, 0));
    return list.viewport()->mapTo(&list, entry.center());
}

// Gives -1 when nothing is selected, the same mark the press rows use.
int selectedRow(const TFileListBox &list)
{
    const QModelIndexList selected = list.selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// A negative row clears the selection and the current entry, so it undoes an earlier choice
// completely.
void selectRow(TFileListBox &list, int row)
{
    if (row < 0)
        list.selectionModel()->clear();
    else
        list.selectionModel()->setCurrentIndex(list.model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect);
}

} // namespace

class TestFileListBox : public QObject
{
    Q_OBJECT

private:
    // The current folder belongs to the whole process, so it is remembered here and given back
    // after each row.
    QString m_startFolder;
    std::unique_ptr<QTemporaryDir> m_folder;

    QString path(const QString &name) const { return m_folder->filePath(name); }
    // Leaves an empty file; the list goes by name and kind, not by content. A failed check returns
    // from this helper only, and the calling test goes on, though it is marked as failed.
    void touch(const QString &name)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void touchAll(const QStringList &names)
    {
        for (const QString &name : names)
            touch(name);
    }
    // A shown list of the test folder, with the sound mask.
    std::unique_ptr<TFileListBox> shownList(int height = 200)
    {
        // The order matters: the mask is set before show(), because showing is what reads the
        // folder.
        auto list = std::make_unique<TFileListBox>();
        list->setMask(kSoundMask);
        list->resize(153, height);
        list->show();
        return list;
    }

private slots:
    void init()
    {
        m_startFolder = QDir::currentPath();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        QVERIFY(QDir::setCurrent(m_folder->path()));
    }

    void cleanup()
    {
        // The folder is left before it is deleted, so the process does not stand in a folder that
        // is gone.
        QDir::setCurrent(m_startFolder);
        m_folder.reset();
    }

    void listsRegularFilesMatchingTheMask_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("expected");
        // Matching ignores case, both in the names and in the pattern: x.WAV and y.Mp3 fit the
        // lower-case mask, and *.WAV would fit x.wav as well.
        QTest::newRow("sounds") << kSoundMask
                                << QStringList{"l.mp3", "w.wma", "x.WAV", "y.Mp3"};
        QTest::newRow("upper-case pattern") << QStringLiteral("*.WAV") << QStringList{"x.WAV"};
        // The question mark stands for exactly one character and the star for any number, so
        // a.wavx fits while the name wav, which has no full stop, does not.
        QTest::newRow("other wildcards") << QStringLiteral("?.W*")
                                         << QStringList{"a.wavx", "w.wma", "x.WAV"};
        // Even a mask that fits every name leaves out the hidden file, the folder, the pipe, the
        // broken links and the link to a folder.
        QTest::newRow("all files") << QStringLiteral("*")
                                   << QStringList{"a.wavx", "l.mp3", "w.wma", "wav", "x.WAV",
                                                  "y.Mp3", "z.txt"};
    }

    void listsRegularFilesMatchingTheMask()
    {
        QFETCH(QString, mask);
        QFETCH(QStringList, expected);

        touchAll({"x.WAV", "y.Mp3", "w.wma", "z.txt", "wav", "a.wavx", ".hidden.wav"});
        QVERIFY(QDir(m_folder->path()).mkdir("folder.wav"));
        // A named pipe whose name fits the mask, but which is no regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(path("f.wav")).constData(), 0600), 0);
        QVERIFY(QFile::link(path("x.WAV"), path("l.mp3")));           // link to a file: listed
        QVERIFY(QFile::link(path("missing.wav"), path("d.wav")));     // dangling
        QVERIFY(QFile::link(path("loop.wav"), path("loop.wav")));     // leads in a circle
        QVERIFY(QFile::link(path("folder.wav"), path("dirlink.mp3"))); // link to a folder

        TFileListBox list;
        list.setMask(mask);
        list.show();
        QCOMPARE(list.Items(), expected);
    }

    void sortsWithoutRegardToCase()
    {
        // Plain code order would put Banana before apple, and Éclat before éclair. Here case
        // decides only between names that are otherwise equal: APPLE.wav comes before apple.wav.
        touchAll({"Banana.wav", "apple.wav", "cherry.WAV", "10.wav", "Apricot.mp3", "APPLE.wav",
                  "Éclat.wav", "éclair.wav", "Bell of the old church, recorded at noon.wav"});
        auto list = shownList();
        QCOMPARE(list->Items(), (QStringList{"10.wav", "APPLE.wav", "apple.wav", "Apricot.mp3",
                                             "Banana.wav",
                                             "Bell of the old church, recorded at noon.wav",
                                             "cherry.WAV", "éclair.wav", "Éclat.wav"}));
    }

    // A name that is not UTF-8 keeps its bytes from the folder to FileName(), so the file can
    // be opened, and shows readably (its odd bytes as Windows-1252 characters).
    void namesThatAreNotUtf8KeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.wav") << QStringLiteral("café.wav");
        QTest::newRow("never UTF-8") << QByteArray("\xff\xfe.wav") << QStringLiteral("ÿþ.wav");
        // The byte C3 opens a two-byte character, but a full stop follows, which cannot be its
        // second byte. It is therefore shown by itself.
        QTest::newRow("a sequence cut off") << QByteArray("\xc3.wav") << QStringLiteral("Ã.wav");
        // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
        // allow. Each byte is shown separately: í, a no-break space and €.
        QTest::newRow("an encoded surrogate") << QByteArray("\xed\xa0\x80.wav") << QStringLiteral("í\u00a0€.wav");
        QTest::newRow("Windows quotes") << QByteArray("\x93hi\x94.wav") << QStringLiteral("“hi”.wav");
        // C3 BC is a valid ü and the lone FC is shown as ü too. The two look alike on screen, so
        // only the comparison of the encoded path tells whether their bytes were kept apart.
        QTest::newRow("UTF-8 and Latin-1 mixed") << QByteArray("\xc3\xbc\xfc.wav") << QStringLiteral("üü.wav");
        // The first four bytes form one valid character beyond 16 bits and stay whole; only the
        // stray 80 after them becomes €.
        QTest::newRow("four-byte UTF-8 and a stray byte") << QByteArray("\xf0\x9f\x8e\xb5\x80.wav")
                                                         << QStringLiteral("🎵€.wav");
    }

    void namesThatAreNotUtf8KeepTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        // The path is put together as bytes and opened with the system call, so that no conversion
        // from QString can alter the name on its way to the disk.
        const QByteArray path = QFile::encodeName(m_folder->path()) + '/' + name;
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);

        auto list = shownList();
        QCOMPARE(list->Items().size(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), shown);
        selectRow(*list, 0);
        // The shown text has lost the difference between bytes, so the path must carry it: encoded
        // again, it has to equal the bytes the file was made with.
        QCOMPARE(FileNames::encode(list->FileName()), path);
        // Succeeds only if the path really leads to the file made above.
        QCOMPARE(::unlink(FileNames::encode(list->FileName()).constData()), 0);
    }

    // The folder the list reads may itself have a name that is not UTF-8.
    void folderWhoseNameIsNotUtf8()
    {
        const QByteArray folder = QFile::encodeName(m_folder->path()) + "/caf\xe9";
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        const int fd = ::open((folder + "/a.wav").constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Entered with the system call for the same reason as above: the name goes to the system
        // as raw bytes.
        QCOMPARE(::chdir(folder.constData()), 0);

        auto list = shownList();
        QCOMPARE(list->Items(), QStringList{"a.wav"});
        selectRow(*list, 0);
        QCOMPARE(FileNames::encode(list->FileName()), folder + "/a.wav");
        // Emptied, left and then removed, in this order, since rmdir() takes only an empty folder.
        QCOMPARE(::unlink((folder + "/a.wav").constData()), 0);
        QCOMPARE(::chdir(QFile::encodeName(m_folder->path()).constData()), 0);
        QCOMPARE(::rmdir(folder.constData()), 0);
    }

    void fileNameJoinsFolderAndSelectedName()
    {
        touchAll({"a.wav", "b.wav"});
        auto list = shownList();
        QCOMPARE(list->Directory(), m_folder->path());
        // Without a selection the path is empty, not the bare folder.
        QCOMPARE(list->FileName(), QString());
        selectRow(*list, 1);
        QCOMPARE(list->FileName(), m_folder->path() + "/b.wav");
    }

    void fileNameAtTheRootHasOneSeparator()
    {
        // The root's own path already ends in a slash, so simply joining with another would give
        // two, as in //name.
        QVERIFY(QDir::setCurrent("/"));
        TFileListBox list;
        list.show();
        // What lies in the root depends on the machine; with no file there, there is nothing to
        // select.
        if (list.Items().isEmpty())
            QSKIP("the root folder holds no file here");
        selectRow(list, 0);
        QCOMPARE(list.FileName(), "/" + list.Items().first());
    }

    void readsTheFolderOnceWhenFirstShown()
    {
        touch("a.wav");
        TFileListBox list;
        list.setMask(kSoundMask);
        touch("b.wav"); // after creation, before showing: listed
        // Setting the mask reads nothing yet; the list stays empty until it is shown.
        QVERIFY(list.Items().isEmpty());
        QCOMPARE(list.FileName(), QString());

        list.show();
        QCOMPARE(list.Items(), (QStringList{"a.wav", "b.wav"}));

        touch("c.wav");
        QFile::remove(path("a.wav"));
        list.hide();
        list.show();
        // Showing it again does not read again: a.wav is still listed though it was removed, and
        // c.wav is missing though it exists.
        QCOMPARE(list.Items(), (QStringList{"a.wav", "b.wav"}));
    }

    void listsOfOneFolderShowTheSameEntriesAndSelectApart()
    {
        touchAll({"a.wav", "b.mp3", "c.txt"});
        QWidget window;
        // The lists are children of the window, which deletes them at the end of the test.
        TFileListBox *lists[4];
        for (auto *&list : lists) {
            list = new TFileListBox(&window);
            list->setMask(kSoundMask);
        }
        // It is given no mask, and without one the list takes every file, c.txt included.
        auto *allFiles = new TFileListBox(&window); // same folder, other mask
        window.show();

        for (auto *list : lists)
            QCOMPARE(list->Items(), (QStringList{"a.wav", "b.mp3"}));
        QCOMPARE(allFiles->Items(), (QStringList{"a.wav", "b.mp3", "c.txt"}));

        selectRow(*lists[1], 1);
        // The entries are equal, but each list has its own selection: choosing row 1 in one leaves
        // its neighbours with none and their paths empty.
        QCOMPARE(selectedRow(*lists[0]), -1);
        QCOMPARE(lists[1]->FileName(), path("b.mp3"));
        QCOMPARE(lists[2]->FileName(), QString());
    }

    void waitCursorEndsWithTheReading()
    {
        for (int i = 0; i < 150; ++i)
            touch(QStringLiteral("%1.wav").arg(i));
        auto list = shownList();
        QCOMPARE(list->Items().size(), 150);
        // A null pointer means no override cursor is left, so whatever the reading set has been
        // taken back in full.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void entriesStandSixteenPixelsApartInsideTheFrame()
    {
        touchAll({"a.wav", "b.wav", "c.wav"});
        auto list = shownList();
        QCOMPARE(list->viewport()->pos(), QPoint(TFileListBox::kFrameWidth,
                                                 TFileListBox::kFrameWidth));
        for (int row = 0; row < 3; ++row) {
            const QRect entry = list->visualRect(list->model()->index(row, 0));
            // The expected places are written as plain numbers: row 0 starts at 2, row 1 at 18 and
            // row 2 at 34. A changed constant in the class is thus noticed here. The viewport's
            // own offset is added because visualRect() does not count the frame.
            QCOMPARE(entry.top() + list->viewport()->y(), 2 + 16 * row);
            QCOMPARE(entry.height(), TFileListBox::kItemHeight);
        }
    }

    // A press on the list: which button, single press or double click, where, and what the
    // selection was before.
    void pressRules_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("presses"); // 1: a press, 2: a double click
        QTest::addColumn<int>("startRow"); // -1: nothing selected
        QTest::addColumn<int>("pressRow"); // -1: below the entries
        QTest::addColumn<int>("endRow");
        QTest::addColumn<QStringList>("namesAtEmission"); // FileName as each emission saw it

        // The name seen during the emission is that of the pressed row, not of row 0 where the
        // selection was: a handler can rely on FileName() being up to date.
        QTest::newRow("left moves first, then emits")
            << Qt::LeftButton << 1 << 0 << 2 << 2 << QStringList{"c.wav"};
        // A left press on empty space still emits and leaves the selection alone, so the handler
        // sees the old name.
        QTest::newRow("left below the entries")
            << Qt::LeftButton << 1 << 1 << -1 << 1 << QStringList{"b.wav"};
        QTest::newRow("left below the entries, nothing selected")
            << Qt::LeftButton << 1 << -1 << -1 << -1 << QStringList{""};
        QTest::newRow("right keeps the selection")
            << Qt::RightButton << 1 << 0 << 2 << 0 << QStringList{"a.wav"};
        QTest::newRow("middle keeps the selection")
            << Qt::MiddleButton << 1 << 0 << 2 << 0 << QStringList{"a.wav"};
        QTest::newRow("right, nothing selected")
            << Qt::RightButton << 1 << -1 << 2 << -1 << QStringList{""};
        // An empty list of names means no emission at all, unlike a list holding one empty name,
        // which is an emission with nothing selected.
        QTest::newRow("other buttons do nothing")
            << Qt::BackButton << 1 << 0 << 2 << 0 << QStringList{};
        // Qt reports the second press of a double click as a different event, and it has to emit
        // as well: two presses, two names.
        QTest::newRow("left double click emits for each press")
            << Qt::LeftButton << 2 << 0 << 2 << 2 << QStringList{"c.wav", "c.wav"};
        QTest::newRow("right double click emits for each press")
            << Qt::RightButton << 2 << 0 << 2 << 0 << QStringList{"a.wav", "a.wav"};
    }

    void pressRules()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, presses);
        QFETCH(int, startRow);
        QFETCH(int, pressRow);
        QFETCH(int, endRow);
        QFETCH(QStringList, namesAtEmission);

        touchAll({"a.wav", "b.wav", "c.wav"});
        auto list = shownList();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        selectRow(*list, startRow);

        QStringList seen;
        QList<Qt::MouseButton> buttons;
        // The name is read inside the handler, since reading it afterwards could not show whether
        // the selection moved before or after the signal.
        connect(list.get(), &TFileListBox::MouseDown, this, [&](Qt::MouseButton pressed) {
            buttons.append(pressed);
            seen.append(list->FileName().section('/', -1));
        });

        // Three entries of 16 pixels end at 48, so a point 100 pixels down in a list 200 high is
        // below them all and still inside the viewport.
        const QPoint at = pressRow >= 0 ? entryPoint(*list, pressRow)
                                        : list->viewport()->mapTo(list.get(), QPoint(20, 100));
        // Through the window, as the window system delivers them.
        QWindow *window = list->windowHandle();
        if (presses == 2)
            QTest::mouseDClick(window, button, {}, at);
        else
            QTest::mouseClick(window, button, {}, at);

        QCOMPARE(seen, namesAtEmission);
        // Every emission must carry the button that was pressed; the expected list is as long as
        // the names seen, and so also empty when none came.
        QCOMPARE(buttons, QList<Qt::MouseButton>(seen.size(), button));
        QCOMPARE(selectedRow(*list), endRow);
    }

    void keyboardMovesDoNotEmit()
    {
        touchAll({"a.wav", "b.wav", "c.wav", "d.wav"});
        auto list = shownList();
        QVERIFY(QTest::qWaitForWindowActive(list.get()));
        selectRow(*list, 0);
        // Set up after the first selection, and it stays at zero below although the keys really
        // move the selection.
        QSignalSpy pressed(list.get(), &TFileListBox::MouseDown);

        QTest::keyClick(list.get(), Qt::Key_Down);
        QCOMPARE(selectedRow(*list), 1);
        QTest::keyClick(list.get(), Qt::Key_End);
        QCOMPARE(selectedRow(*list), 3);
        QTest::keyClick(list.get(), Qt::Key_Home);
        QCOMPARE(selectedRow(*list), 0);
        QCOMPARE(pressed.count(), 0);
    }

    void scrollBarPressesDoNotEmit()
    {
        // The numbers are padded to two digits, 00 to 39, so their order as names is their order
        // as numbers. Forty entries of 16 pixels need 640, far more than the 100 of the list,
        // which brings up the scroll bar.
        for (int i = 0; i < 40; ++i)
            touch(QStringLiteral("%1.wav").arg(i, 2, 10, QLatin1Char('0')));
        auto list = shownList(100);
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        selectRow(*list, 0);
        QScrollBar *bar = list->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QSignalSpy pressed(list.get(), &TFileListBox::MouseDown);

        // Below the slider: a page down.
        const QPoint onBar = bar->mapTo(list.get(), QPoint(bar->width() / 2, bar->height() - 20));
        QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, onBar);
        // Shows that the click did reach the bar; had it missed, the missing signal below would
        // prove nothing.
        QVERIFY(bar->value() > 0);
        QCOMPARE(pressed.count(), 0);
        QCOMPARE(selectedRow(*list), 0);
    }
};

// Needs the full widget application, unlike tests that can run without a GUI.
QTEST_MAIN(TestFileListBox)
#include "tst_tfilelistbox.moc"
