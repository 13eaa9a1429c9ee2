// The window's size and place come from the real screen's height. CTest runs this program once
// per screen height under Xvfb with a window manager, and passes what it expects:
//   ZIRVEL_SCREEN_HEIGHT, ZIRVEL_WINDOW_HEIGHT, ZIRVEL_LIST_HEIGHT, ZIRVEL_VERTICAL_SCROLL (0/1)
#include "Vavirozazezuvo.h"
#include "windowfixture.h"

#include <QScreen>
#include <QScrollBar>
#include <QtTest>

class TestWindowGeometry : public QObject
{
    Q_OBJECT
private slots:
    void sizesFollowTheScreenHeight();
};

static int expected(const char *name)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    if (!ok)
        qFatal("%s is not set", name);
    return value;
}

void TestWindowGeometry::sizesFollowTheScreenHeight()
{
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().height(), expected("ZIRVEL_SCREEN_HEIGHT"));
    const int windowHeight = expected("ZIRVEL_WINDOW_HEIGHT");
    const int listHeight = expected("ZIRVEL_LIST_HEIGHT");
    const bool verticalScroll = expected("ZIRVEL_VERTICAL_SCROLL") != 0;

    WindowFixture fixture;
    QVERIFY2(fixture.makeFolder({}), fixture.error());
    QVERIFY2(fixture.showWindow(), fixture.error());
    TForm1 &window = *fixture.window();

    // The window manager frames the window after it is mapped; on a busy machine (a sanitizer
    // build beside other tests) that may take longer than QTRY's usual five seconds.
    constexpr int kPatienceMs = 120000;
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), QRect(4, 4, 666, windowHeight), kPatienceMs);
    for (TFileListBox *list : {window.VL1, window.VL2, window.VL3, window.VL4}) {
        QCOMPARE(list->height(), listHeight);
        QCOMPARE(list->y(), 56);
        QCOMPARE(list->width(), 153);
    }
    // Once the caption bar is on, the client area is what is left inside the frame.
    QTRY_VERIFY_WITH_TIMEOUT(window.geometry().height() < windowHeight, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), QRect(4, 4, 666, windowHeight), kPatienceMs);
    QCoreApplication::processEvents();
    QCOMPARE(window.verticalScrollBar()->isVisible(), verticalScroll);
    QVERIFY(!window.horizontalScrollBar()->isVisible());
}

QTEST_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"
