// The window on a Wayland desktop, started the way the program starts it: the platform chosen
// before the application object exists, the identity set after. Runs inside a headless
// weston of its own (with-weston.sh): with only WAYLAND_DISPLAY set the window must be a native
// Wayland window, with XWayland's DISPLAY set too an X11 window at its place. The environment
// says which (ZIRVEL_EXPECT_PLATFORM). What the compositor shows is read back with its
// screenshooter.
#include "Vavirozazezuvo.h"
#include "appidentity.h"
#include "audioengine.h"
#include "platformchoice.h"
#include "tapplication.h"
#include "waitfor.h"
#include "windowfixture.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <memory>

namespace {

// The frame's place that the window asks for.
const QPoint kFramePlace(4, 4);
// More than any window manager's border and caption bar: the client area lies this close
// inside a frame at its place.
constexpr int kMostDecoration = 64;
// Fewer pixels than the help text alone changes where the list stood.
constexpr int kTextPixels = 500;
// How long the compositor, the window manager or the screenshooter may take to show what the
// test waits for before it gives up: far more than any of them takes.
constexpr int kPatienceMs = 30000;

// The compositor's whole output, as its screenshooter saves it.
QImage screenshot()
{
    QTemporaryDir folder;
    QProcess shooter;
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(kPatienceMs) || shooter.exitCode() != 0)
        return {};
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")});
    return shots.isEmpty() ? QImage() : QImage(folder.filePath(shots.constFirst())).convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            count += lineA[x] != lineB[x];
    }
    return count;
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void platformFollowsTheSession();
    void infoShowsTheHelpOnTheCompositor();
    void x11WindowIsAtItsPlace();

private:
    WindowFixture m_fixture;
};

void TestDesktop::initTestCase()
{
    QVERIFY2(m_fixture.makeFolder({"tone330.wav", "tone440_10s.wav", "tone550.wav"}), m_fixture.error());
    QVERIFY2(m_fixture.showWindow(), m_fixture.error());
}

void TestDesktop::cleanupTestCase()
{
    m_fixture.closeWindow();
}

void TestDesktop::platformFollowsTheSession()
{
    QCOMPARE(QGuiApplication::platformName(), qEnvironmentVariable("ZIRVEL_EXPECT_PLATFORM"));
}

void TestDesktop::infoShowsTheHelpOnTheCompositor()
{
    // Nothing moves on the screen now: the window is shown and the lists are read.
    QImage before;
    bool noPicture = false;
    const auto screenStill = [&] {
        const QImage again = screenshot();
        noPicture = again.isNull();
        const bool still = !noPicture && again == before;
        before = again;
        return still || noPicture;
    };
    WAIT_FOR(screenStill, kPatienceMs, "the screen to stop changing once the window is shown");
    QVERIFY2(!noPicture, "weston's screenshooter gave no picture");

    QTest::mouseClick(m_fixture.window()->INFO, Qt::LeftButton);
    QVERIFY(m_fixture.window()->INFOlabel->isVisible());
    QImage after;
    const auto textShown = [&] {
        after = screenshot();
        return differingPixels(before, after) >= kTextPixels;
    };
    WAIT_FOR(textShown, kPatienceMs, "the compositor to show the help text where column 4's list stood");
    const QString keep = qEnvironmentVariable("ZIRVEL_SCREENSHOT");
    if (!keep.isEmpty())
        after.save(keep);
}

void TestDesktop::x11WindowIsAtItsPlace()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        QSKIP("A native Wayland window is placed by the compositor");
    // Where the X server has the client area: just inside a frame at the window's place.
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Once the window manager has framed the window and the frame stays where it put it.
    QPoint client;
    QPoint last(-1, -1);
    bool noTree = false, noPlace = false;
    const auto framedAndStill = [&] {
        auto *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(m_fixture.window()->winId())), nullptr);
        noTree = !tree;
        if (noTree)
            return true;
        const bool framed = tree->parent != root;
        std::free(tree);
        auto *reply = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, xcb_window_t(m_fixture.window()->winId()), root, 0, 0), nullptr);
        noPlace = !reply;
        if (noPlace)
            return true;
        client = QPoint(reply->dst_x, reply->dst_y);
        std::free(reply);
        const bool still = framed && client == last;
        last = client;
        return still;
    };
    WAIT_FOR(framedAndStill, kPatienceMs, "the window manager to frame the window and leave the frame where it put it");
    QVERIFY2(!noTree, "the X server did not tell the window's parent");
    QVERIFY2(!noPlace, "the X server did not tell where the window is");
    const QPoint decoration = client - kFramePlace;
    QVERIFY2(decoration.x() >= 0 && decoration.y() >= 0 && decoration.x() <= kMostDecoration
                 && decoration.y() <= kMostDecoration,
             qPrintable(QStringLiteral("client area at %1,%2").arg(client.x()).arg(client.y())));
}

int main(int argc, char *argv[])
{
    PlatformChoice::apply();
    TApplication application(argc, argv);
    PlatformChoice::release();
    AppIdentity::apply();
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
