#pragma once

// The window as the window tests set it up: a temporary folder holding copies of some sound
// fixtures, made the current folder (the lists read the current folder when first shown), and
// the real window, TForm1, on an engine that no device pulls (the test pulls its mixer), shown.
// For tests that link mainwindow.
//
//     WindowFixture m_fixture;
//     void initTestCase() { QVERIFY2(m_fixture.makeFolder({"tone330.wav"}), m_fixture.error()); }
//     void init() { QVERIFY2(m_fixture.showWindow(), m_fixture.error()); }
//     void cleanup() { m_fixture.closeWindow(); }

#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "fixtures.h"
#include "waitfor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

class WindowFixture
{
public:
    // The folder, with copies of the named fixtures, made the current folder. False, with
    // error() saying why, when any of that failed.
    [[nodiscard]] bool makeFolder(const QStringList &fixtures)
    {
        if (!m_folder.isValid())
            return failed("the temporary folder could not be made");
        for (const QString &name : fixtures) {
            if (!QFile::copy(testsupport::fixture(name), m_folder.filePath(name)))
                return failed("the fixture " + name.toUtf8() + " could not be copied (ctest -R make_fixtures makes them)");
        }
        if (!QDir::setCurrent(m_folder.path()))
            return failed("the temporary folder could not be made the current folder");
        return true;
    }

    // A new engine and the window on it, shown. False, with error() saying why, when the window
    // was not exposed.
    [[nodiscard]] bool showWindow()
    {
        m_engine = std::make_unique<AudioEngine>(AudioEngine::Mode::Pull);
        m_window = std::make_unique<TForm1>(*m_engine);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return failed("the window was not exposed");
        return true;
    }

    // A press on the entry called name in column (1 to 4), as the window system delivers it (a
    // click: press and release; twice for a double click), the entry scrolled into view first;
    // then waits until the press's file has opened or failed to.
    void press(int column, const QString &name, Qt::MouseButton button = Qt::LeftButton, bool twice = false) const
    {
        pressOf(window(), column, name, button, twice);
    }
    // The same for any window.
    static void pressOf(TForm1 *w, int column, const QString &name, Qt::MouseButton button = Qt::LeftButton,
                        bool twice = false)
    {
        const std::array<TFileListBox *, 4> lists{w->VL1, w->VL2, w->VL3, w->VL4};
        TFileListBox *list = lists.at(column - 1);
        const int row = int(list->Items().indexOf(name));
        QVERIFY2(row >= 0, qPrintable(name + " is not listed in column " + QString::number(column)));
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        const QPoint at = list->viewport()->mapTo(w, list->visualRect(index).center());
        if (twice)
            QTest::mouseDClick(w->windowHandle(), button, {}, at);
        else
            QTest::mouseClick(w->windowHandle(), button, {}, at);
        QVERIFY2(waitForOpensOf(w), qPrintable("a press's file was still opening: " + name));
    }

    // A press opens its file on a thread of its own: true once no column's open is on its way any
    // more (its sound started, or its error box showed), false if one still is after ms.
    [[nodiscard]] bool waitForOpens(int ms = kOpenWaitMs) const { return waitForOpensOf(window(), ms); }
    // The same for any window.
    [[nodiscard]] static bool waitForOpensOf(TForm1 *w, int ms = kOpenWaitMs)
    {
        return testsupport::waitWithPause(
            [&] {
                for (TMediaPlayer *player : {w->MediaPlayer1, w->MediaPlayer2, w->MediaPlayer3, w->MediaPlayer4})
                    if (player->isOpening())
                        return false;
                return true;
            },
            ms, [] {
                QCoreApplication::processEvents();
                QThread::usleep(200);
            });
    }
    static constexpr int kOpenWaitMs = 20000;

    // The window goes first (its players close their sounds on the engine), then the engine.
    void closeWindow()
    {
        deleteWindow();
        m_engine.reset();
    }

    // The window alone goes, as at the program's end; the engine stays, for the test to pull.
    void deleteWindow() { m_window.reset(); }

    TForm1 *window() const { return m_window.get(); }
    // The window's control of that name, as the window's design names them ("window" for the
    // window itself); null for any other name.
    QWidget *control(const QString &name) const
    {
        TForm1 *w = window();
        const QHash<QString, QWidget *> controls = {
            {"window", w},           {"Button1", w->Button1}, {"Button2", w->Button2},
            {"Button3", w->Button3}, {"Button4", w->Button4}, {"INFO", w->INFO},
            {"Label1", w->Label1},   {"Label5", w->Label5},   {"Label3", w->Label3},
            {"Label4", w->Label4},   {"INFOlabel", w->INFOlabel}, {"VL1", w->VL1},
            {"VL2", w->VL2},         {"VL3", w->VL3},         {"VL4", w->VL4}};
        return controls.value(name);
    }
    AudioEngine &engine() const { return *m_engine; }
    // The full path of name in the folder.
    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    QString folder() const { return m_folder.path(); }
    // Why the latest step failed.
    const char *error() const { return m_error.constData(); }

private:
    bool failed(const QByteArray &why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<AudioEngine> m_engine;
    std::unique_ptr<TForm1> m_window;
    QByteArray m_error;
};
