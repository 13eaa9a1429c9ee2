// The main window: its controls, the presses on the four columns, STOP, the error path and the
// names the labels show. Presses go through the real event path (mouse events on the lists), so
// an open failure reaches the application's error box, which this program records instead of
// showing.
#include "recordingapplication.h"
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "emcideviceerror.h"
#include "mixer.h"
#include "startcache.h"
#include "tapplication.h"
#include "utility.h"
#include "windowfixture.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

static RecordingApplication *recordingApp() { return RecordingApplication::instance(); }

// Short and long sounds and damaged files, all in one folder that becomes the current folder.
static const QStringList kSounds = {"tone330.wav", "tone440_10s.wav", "tone550.wav", "tone660.wav",
                                    "tone880.wav", "tone440.mp3",     "tone440.wma"};
static const QStringList kDamaged = {"empty.wav", "text.mp3", "random.wma"};

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAtTheirPlaces_data();
    void controlsAtTheirPlaces();
    void captionFontsAndBackground();
    void stacking_data();
    void stacking();
    void focus();
    void keysClickAFocusedButton_data();
    void keysClickAFocusedButton();

    void presses_data();
    void presses();
    void damagedFileShowsTheErrorAndLeavesTheNameSet_data();
    void damagedFileShowsTheErrorAndLeavesTheNameSet();
    void removedFileClosesOnlyTheColumnsBefore();
    void closingTheWindowSilencesEverySound();
    void entryUnderThePointerOrFocusIsOpenedAhead();

    void extractDisplayName_data();
    void extractDisplayName();

private:
    struct Col
    {
        TFileListBox *list;
        TLabel *label;
        TMediaPlayer *player;
        QString *slot;
        QPushButton *stop;
    };
    Col col(int n) const;
    void renderUntil(const std::function<bool()> &done);

    WindowFixture m_fixture;
};

void TestWindow::initTestCase()
{
    QVERIFY2(m_fixture.makeFolder(kSounds + kDamaged), m_fixture.error());
}

void TestWindow::init()
{
    QVERIFY2(m_fixture.showWindow(), m_fixture.error());
    Form1 = m_fixture.window();
    recordingApp()->shown.clear();
}

void TestWindow::cleanup()
{
    Form1 = nullptr;
    m_fixture.closeWindow();
}

TestWindow::Col TestWindow::col(int n) const
{
    TForm1 *w = m_fixture.window();
    switch (n) {
    case 1:
        return {w->VL1, w->Label1, w->MediaPlayer1, &CurrentFile1, w->Button1};
    case 2:
        return {w->VL2, w->Label5, w->MediaPlayer2, &CurrentFile2, w->Button2};
    case 3:
        return {w->VL3, w->Label3, w->MediaPlayer3, &CurrentFile3, w->Button3};
    default:
        return {w->VL4, w->Label4, w->MediaPlayer4, &CurrentFile4, w->Button4};
    }
}

// Pulls sound from the mixer, as the output device would, until done() holds.
void TestWindow::renderUntil(const std::function<bool()> &done)
{
    std::vector<float> block(2 * 1024);
    QTRY_VERIFY_WITH_TIMEOUT((m_fixture.engine().mixer().pull(block.data(), 1024), done()), 30000);
}

// ---------------------------------------------------------------------------------------------

void TestWindow::controlsAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // an empty size: sized to the text, not checked here
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontPixels");

    QTest::newRow("Button1") << "Button1" << QRect(8, 8, 49, 23) << "STOP" << 11;
    QTest::newRow("Button2") << "Button2" << QRect(168, 8, 49, 25) << "STOP" << 11;
    QTest::newRow("Button3") << "Button3" << QRect(328, 8, 49, 25) << "STOP" << 11;
    QTest::newRow("Button4") << "Button4" << QRect(488, 8, 49, 25) << "STOP" << 11;
    QTest::newRow("INFO") << "INFO" << QRect(576, 8, 65, 25) << "INFO" << 11;
    QTest::newRow("Label1") << "Label1" << QRect(11, 36, 0, 0) << "" << 13;
    QTest::newRow("Label5") << "Label5" << QRect(168, 36, 0, 0) << "" << 11;
    QTest::newRow("Label3") << "Label3" << QRect(328, 36, 0, 0) << "" << 11;
    QTest::newRow("Label4") << "Label4" << QRect(488, 36, 0, 0) << "" << 11;
    QTest::newRow("INFOlabel") << "INFOlabel" << QRect(488, 256, 0, 0) << "" << 13;
    // The lists' heights come from the screen (tst_windowgeometry); width and place are fixed.
    QTest::newRow("VL1") << "VL1" << QRect(8, 56, 153, 0) << "" << 13;
    QTest::newRow("VL2") << "VL2" << QRect(168, 56, 153, 0) << "" << 13;
    QTest::newRow("VL3") << "VL3" << QRect(328, 56, 153, 0) << "" << 13;
    QTest::newRow("VL4") << "VL4" << QRect(488, 56, 153, 0) << "" << 13;
}

void TestWindow::controlsAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, fontPixels);

    TForm1 *w = m_fixture.window();
    QWidget *control = m_fixture.control(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), w->client());
    QCOMPARE(control->pos(), geometry.topLeft());
    if (geometry.width() > 0)
        QCOMPARE(control->width(), geometry.width());
    if (geometry.height() > 0)
        QCOMPARE(control->height(), geometry.height());
    QCOMPARE(control->font().family(), QStringLiteral("MS Sans Serif"));
    // What is drawn with: DejaVu Sans, whatever the desktop's default sans font (this test runs
    // with one that is not).
    QCOMPARE(QFontInfo(control->font()).family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(control->font().pixelSize(), fontPixels);
    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    if (auto *label = qobject_cast<TLabel *>(control)) {
        QCOMPARE(label->Caption(), text);
        // An empty label is one space wide and one line high.
        QCOMPARE(label->size(), label->fontMetrics().size(0, QStringLiteral(" ")));
    }
}

void TestWindow::captionFontsAndBackground()
{
    const QString title = m_fixture.window()->windowTitle();
    const QString request = QStringLiteral("    KLIK OP ZIRVELEN (MAX. 4 DOOR ELKAAR)");
    QVERIFY2(title.endsWith(request), qPrintable(title));
    QVERIFY(title.size() > request.size() && !title.at(0).isSpace()); // the credit line
    QCOMPARE(m_fixture.window()->font().pixelSize(), 11);
    QCOMPARE(m_fixture.window()->client()->palette().color(QPalette::Window),
             m_fixture.window()->palette().color(QPalette::Button));
    QVERIFY(m_fixture.window()->client()->autoFillBackground());
}

// Which control a point of the client area shows: lists and buttons lie above every label,
// and among the labels Label1, Label3, Label4, Label5, INFOlabel each covers the ones before.
void TestWindow::stacking_data()
{
    QTest::addColumn<QString>("longCaptionOn");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("shown");

    QTest::newRow("column 1's long name under Label5") << "Label1" << QPoint(170, 40) << "Label5";
    QTest::newRow("column 2's long name over Label3") << "Label5" << QPoint(330, 40) << "Label5";
    QTest::newRow("column 3's long name under Label4") << "Label3" << QPoint(490, 40) << "Label4";
    QTest::newRow("a long name stays under the lists") << "Label3" << QPoint(400, 60) << "VL3";
    QTest::newRow("VL4 covers INFOlabel") << "" << QPoint(490, 258) << "VL4";
}

void TestWindow::stacking()
{
    QFETCH(QString, longCaptionOn);
    QFETCH(QPoint, at);
    QFETCH(QString, shown);

    TForm1 *w = m_fixture.window();
    if (!longCaptionOn.isEmpty()) {
        auto *label = static_cast<TLabel *>(m_fixture.control(longCaptionOn));
        label->setCaption(QStringLiteral("a rather long file name for one column.wav"));
        QVERIFY(label->height() > 5);
    }
    QWidget *hit = w->client()->childAt(at);
    QVERIFY(hit);
    while (hit->parentWidget() != w->client())
        hit = hit->parentWidget();
    QCOMPARE(hit, m_fixture.control(shown));
}

void TestWindow::focus()
{
    TForm1 *w = m_fixture.window();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QCOMPARE(QApplication::focusWidget(), w->VL1);

    const QList<QWidget *> order = {w->VL2,     w->VL3,     w->VL4,     w->Button1, w->Button2,
                                    w->Button3, w->Button4, w->INFO,    w->VL1};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestWindow::keysClickAFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("keypad enter") << int(Qt::Key_Enter);
}

void TestWindow::keysClickAFocusedButton()
{
    QFETCH(int, key);
    TForm1 *w = m_fixture.window();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    m_fixture.press(2, "tone440_10s.wav");
    QVERIFY(w->MediaPlayer2->isPlaying());

    w->Button2->setFocus();
    QTest::keyClick(w->Button2, Qt::Key(key));
    QVERIFY(!w->MediaPlayer2->isOpen());
}

// ---------------------------------------------------------------------------------------------

// Each step: "L2 name" left click on an entry of column 2, "D2 name" double click, "R2 name" and
// "M2 name" right and middle press over an entry, "K2" the Down key in list 2, "S2" STOP of
// column 2, "E2" column 2 plays to the end of its file.
// Each column's expected state: "playing name" or "closed name" (the name on the label, the
// slot holds the folder and the name; playing: the player holds that file and plays it from
// before its end), or "closed" (empty slot and label).
void TestWindow::presses_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<int>("handlerRuns");

    const QString l = "tone440_10s.wav"; // long enough to still play when checked
    const QString s = "tone330.wav";     // short, to play to its end

    QTest::newRow("nothing pressed") << QStringList{} << QStringList{"closed", "closed", "closed", "closed"} << 0;
    QTest::newRow("four sounds at once")
        << QStringList{"L1 " + l, "L2 tone550.wav", "L3 tone440.mp3", "L4 tone440.wma"}
        << QStringList{"playing " + l, "playing tone550.wav", "playing tone440.mp3", "playing tone440.wma"} << 4;
    QTest::newRow("file moves from column 3 to column 1")
        << QStringList{"L3 " + l, "L1 " + l}
        << QStringList{"playing " + l, "closed", "closed " + l, "closed"} << 2;
    QTest::newRow("file in three columns plays in the last")
        << QStringList{"L1 " + l, "L2 " + l, "L4 " + l}
        << QStringList{"closed " + l, "closed " + l, "closed", "playing " + l} << 3;
    QTest::newRow("STOP keeps the name")
        << QStringList{"L2 " + l, "S2"} << QStringList{"closed", "closed " + l, "closed", "closed"} << 1;
    QTest::newRow("STOP on a closed column") << QStringList{"S1"} << QStringList{"closed", "closed", "closed", "closed"} << 0;
    QTest::newRow("stopped file pressed in another column")
        << QStringList{"L3 " + l, "S3", "L1 " + l}
        << QStringList{"playing " + l, "closed", "closed " + l, "closed"} << 2;
    QTest::newRow("replacement in a column")
        << QStringList{"L1 " + l, "L1 tone550.wav"}
        << QStringList{"playing tone550.wav", "closed", "closed", "closed"} << 2;
    QTest::newRow("same entry again restarts")
        << QStringList{"L1 " + s, "E1", "L1 " + s}
        << QStringList{"playing " + s, "closed", "closed", "closed"} << 2;
    QTest::newRow("played to the end, then pressed in column 4")
        << QStringList{"L2 " + s, "E2", "L4 " + s}
        << QStringList{"closed", "closed " + s, "closed", "playing " + s} << 2;
    QTest::newRow("double click runs the press twice")
        << QStringList{"L3 " + l, "D1 " + l}
        << QStringList{"playing " + l, "closed", "closed " + l, "closed"} << 3;
    QTest::newRow("double click after the end starts again")
        << QStringList{"L1 " + s, "E1", "D1 " + s}
        << QStringList{"playing " + s, "closed", "closed", "closed"} << 3;
    QTest::newRow("right press plays the current selection")
        << QStringList{"L2 " + l, "S2", "R2 tone550.wav"}
        << QStringList{"closed", "playing " + l, "closed", "closed"} << 2;
    QTest::newRow("middle press plays the current selection")
        << QStringList{"L4 " + s, "E4", "M4 " + l}
        << QStringList{"closed", "closed", "closed", "playing " + s} << 2;
    QTest::newRow("keyboard moves play nothing")
        << QStringList{"L1 " + l, "S1", "K1", "K1"}
        << QStringList{"closed " + l, "closed", "closed", "closed"} << 1;
    QTest::newRow("press with no selection does nothing")
        << QStringList{"R1 " + l, "M2 " + l}
        << QStringList{"closed", "closed", "closed", "closed"} << 2;
    QTest::newRow("press with no selection leaves a playing column alone")
        << QStringList{"L1 " + l, "R2 " + l}
        << QStringList{"playing " + l, "closed", "closed", "closed"} << 2;
}

void TestWindow::presses()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, columns);
    QFETCH(int, handlerRuns);

    QList<QSignalSpy *> spies;
    for (int n = 1; n <= 4; ++n)
        spies << new QSignalSpy(col(n).list, &TFileListBox::MouseDown);
    const auto deleteSpies = qScopeGuard([&] { qDeleteAll(spies); });

    for (const QString &step : steps) {
        const int n = step.mid(1, 1).toInt();
        const QString name = step.mid(3);
        const Col c = col(n);
        switch (step.at(0).toLatin1()) {
        case 'L': m_fixture.press(n, name); break;
        case 'D': m_fixture.press(n, name, Qt::LeftButton, true); break;
        case 'R': m_fixture.press(n, name, Qt::RightButton); break;
        case 'M': m_fixture.press(n, name, Qt::MiddleButton); break;
        case 'S': QTest::mouseClick(c.stop, Qt::LeftButton); break;
        case 'K':
            c.list->setFocus();
            QTest::keyClick(c.list, Qt::Key_Down);
            break;
        case 'E':
            renderUntil([&] { return c.player->isAtEnd(); });
            QVERIFY(c.player->isOpen());
            break;
        default: QFAIL(qPrintable("unknown step " + step));
        }
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(recordingApp()->shown.isEmpty(), qPrintable(recordingApp()->shown.join('\n')));

    int runs = 0;
    for (QSignalSpy *spy : spies)
        runs += spy->count();
    QCOMPARE(runs, handlerRuns);

    for (int n = 1; n <= 4; ++n) {
        const Col c = col(n);
        const QString state = columns.at(n - 1).section(' ', 0, 0);
        const QString name = columns.at(n - 1).section(' ', 1);
        const QString path = name.isEmpty() ? QString() : m_fixture.filePath(name);
        const QByteArray where = "column " + QByteArray::number(n);
        QVERIFY2(c.label->Caption() == name, where + ": label " + c.label->Caption().toUtf8());
        QVERIFY2(*c.slot == path, where + ": slot " + c.slot->toUtf8());
        if (state == "playing") {
            QVERIFY2(c.player->isOpen() && c.player->isPlaying() && !c.player->isAtEnd(), where);
            QCOMPARE(c.player->FileName(), path);
        } else {
            QVERIFY2(!c.player->isOpen() && !c.player->isPlaying(), where);
        }
    }
    // A right or middle press leaves the selection where it was.
    if (steps.size() == 3 && (steps[2].startsWith('R') || steps[2].startsWith('M')))
        QCOMPARE(col(steps[2].mid(1, 1).toInt()).list->FileName(),
                 m_fixture.filePath(steps[0].mid(3)));
}

// ---------------------------------------------------------------------------------------------

// What the error box should say for an error text: the text, and a full stop after it unless
// it is empty or already ends in a character that sorts at or before ".".
static QString boxText(const QString &text)
{
    return !text.isEmpty() && text.back() > u'.' ? text + u'.' : text;
}

// The text the player raises for a file, asked of a player of our own.
static QString openError(AudioEngine &engine, const QString &path)
{
    TMediaPlayer player(engine);
    player.setFileName(path);
    try {
        player.Open();
    } catch (const EMCIDeviceError &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(opened)");
}

void TestWindow::damagedFileShowsTheErrorAndLeavesTheNameSet_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kDamaged)
        QTest::newRow(qPrintable(name)) << name;
}

void TestWindow::damagedFileShowsTheErrorAndLeavesTheNameSet()
{
    QFETCH(QString, name);
    TForm1 *w = m_fixture.window();
    m_fixture.press(3, "tone440_10s.wav");
    m_fixture.press(1, name);

    const QString error = openError(m_fixture.engine(), m_fixture.filePath(name));
    QVERIFY(error != "(opened)" && !error.isEmpty());
    QCOMPARE(recordingApp()->shown, QStringList{boxText(error)});
    QVERIFY(recordingApp()->shown.first().back() <= u'.');
    QCOMPARE(recordingApp()->Title(), QStringLiteral("tst_window"));

    QCOMPARE(w->Label1->Caption(), name);
    QCOMPARE(CurrentFile1, m_fixture.filePath(name));
    QVERIFY(!w->MediaPlayer1->isOpen());
    QVERIFY(w->MediaPlayer3->isPlaying());

    // The program goes on: the column plays the next press.
    m_fixture.press(1, "tone550.wav");
    QVERIFY(w->MediaPlayer1->isPlaying());
    QCOMPARE(recordingApp()->shown.size(), 1);
}

// A file removed after the start stays listed; pressing it in column 1 first closes column 3,
// which played it, then fails to open: the box shows why, column 1 shows the name and is
// silent, column 3 stays closed, column 2 plays on.
void TestWindow::removedFileClosesOnlyTheColumnsBefore()
{
    TForm1 *w = m_fixture.window();
    const QString gone = QStringLiteral("tone660.wav");
    m_fixture.press(3, gone);
    m_fixture.press(2, "tone440_10s.wav");
    QVERIFY(w->MediaPlayer3->isPlaying());
    QVERIFY(QFile::remove(m_fixture.filePath(gone)));
    const auto restore = qScopeGuard([&] { QFile::copy(ZIRVEL_FIXTURES_DIR "/" + gone, m_fixture.filePath(gone)); });

    m_fixture.press(1, gone);

    QCOMPARE(recordingApp()->shown.size(), 1);
    QCOMPARE(recordingApp()->shown.first(), boxText(openError(m_fixture.engine(), m_fixture.filePath(gone))));
    QCOMPARE(w->Label1->Caption(), gone);
    QCOMPARE(CurrentFile1, m_fixture.filePath(gone));
    QVERIFY(!w->MediaPlayer1->isOpen());
    QVERIFY(!w->MediaPlayer3->isOpen());
    QCOMPARE(w->Label3->Caption(), gone);
    QVERIFY(w->MediaPlayer2->isPlaying());
}

// The players go with the window, and each one silences its sound.
void TestWindow::closingTheWindowSilencesEverySound()
{
    m_fixture.press(1, "tone440_10s.wav");
    m_fixture.press(2, "tone550.wav");
    m_fixture.press(3, "tone440.mp3");
    m_fixture.press(4, "tone440.wma");

    std::vector<float> block(2 * 1024);
    auto loud = [&] {
        m_fixture.engine().mixer().pull(block.data(), 1024);
        return std::any_of(block.begin(), block.end(), [](float v) { return std::abs(v) > 0.01f; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(loud(), 30000);

    QVERIFY(m_fixture.window()->close());
    m_fixture.deleteWindow();
    Form1 = nullptr;
    loud(); // the next block fades them out; every later one is silent
    for (int i = 0; i < 8; ++i)
        QVERIFY(!loud());
}

// The entry the pointer rests on, and the one the keyboard moves to, are opened ahead of their
// press; a damaged one still gives its error at the press; a window neither pointed at nor
// focused keeps nothing.
void TestWindow::entryUnderThePointerOrFocusIsOpenedAhead()
{
    TForm1 *w = m_fixture.window();
    StartCache &starts = m_fixture.engine().starts();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto pointAt = [&](int n, const QString &name) {
        TFileListBox *list = col(n).list;
        const QModelIndex index = list->model()->index(list->Items().indexOf(name), 0);
        const QPoint inWindow = list->viewport()->mapTo(w, list->visualRect(index).center());
        QTest::mouseMove(w->windowHandle(), inWindow);
    };

    pointAt(2, "tone440.mp3");
    QTRY_VERIFY(starts.isReady(m_fixture.filePath("tone440.mp3")));
    m_fixture.press(2, "tone440.mp3");
    QVERIFY(w->MediaPlayer2->isPlaying());
    // Pressed again where it rests, it starts as fast.
    QTRY_VERIFY(starts.isReady(m_fixture.filePath("tone440.mp3")));

    pointAt(1, "text.mp3");
    m_fixture.press(1, "text.mp3");
    QCOMPARE(recordingApp()->shown, QStringList{boxText(openError(m_fixture.engine(), m_fixture.filePath("text.mp3")))});

    w->VL3->setFocus(Qt::TabFocusReason);
    w->VL3->setCurrentIndex(w->VL3->model()->index(w->VL3->Items().indexOf("tone880.wav"), 0));
    QTRY_VERIFY(starts.isReady(m_fixture.filePath("tone880.wav")));

    // Another window takes the focus and the pointer leaves.
    QWidget other;
    other.setGeometry(w->geometry().right() + 50, 0, 100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTest::mouseMove(other.windowHandle(), {50, 50});
    QTRY_VERIFY(!starts.isReady(m_fixture.filePath("tone880.wav")));
    QVERIFY(!starts.isReady(m_fixture.filePath("tone440.mp3")));
}

// ---------------------------------------------------------------------------------------------

void TestWindow::extractDisplayName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("ordinary") << "/home/an/sounds/bell.wav" << "bell.wav";
    QTest::newRow("five-character name") << "/home/an/a.wav" << "a.wav";
    QTest::newRow("at the root") << "/a.wav" << "a.wav";
    QTest::newRow("only the extension") << "/x/.wav" << ".wav";
    QTest::newRow("only the extension, at the root") << "/.mp3" << ".mp3";
    QTest::newRow("spaces") << "/home/an/my sounds/big bell 2.mp3" << "big bell 2.mp3";
    QTest::newRow("ampersand") << "/s/rock & roll.wma" << "rock & roll.wma";
    QTest::newRow("markup stays text") << "/s/<b>x<i>.wav" << "<b>x<i>.wav";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/mp/\xc3\xa9t\xc3\xa9/ga\xc3\x9f\xe2\x99\xaa.wav")
                               << QString::fromUtf8("ga\xc3\x9f\xe2\x99\xaa.wav");
    QTest::newRow("outside the basic plane") << QString::fromUtf8("/s/\xf0\x9f\x94\x94.wav")
                                             << QString::fromUtf8("\xf0\x9f\x94\x94.wav");
    QTest::newRow("long name") << "/s/" + QString(300, u'n') + ".wav" << QString(300, u'n') + ".wav";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no separator") << "bell.wav" << "bell.wav";
    QTest::newRow("short, no separator") << ".wav" << ".wav";
}

void TestWindow::extractDisplayName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(TForm1::ExtractDisplayName(path), name);
}

RECORDING_APPLICATION_TEST_MAIN(RecordingApplication, TestWindow)

#include "tst_window.moc"
