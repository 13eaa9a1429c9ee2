#pragma once

// The real program, started on a private X server (XDesk) and a private sound server, in the
// folder it plays, and clicked through XTest from the benchmark's own process. Its standard error
// goes to a log file, which close() and terminate() return.

#include "xdesk.h"

#include <QPoint>
#include <QProcess>
#include <QString>

#include <optional>
#include <utility>

class SoundServer;

namespace bench {

// The screen the benchmarks' Xvfb makes, and the window's title.
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
inline const QString kWindowTitle = QStringLiteral("KLIK OP ZIRVELEN");

// Where an entry (its middle, row 0 the first) and a STOP button are, in client pixels.
QPoint entryAt(int column, int row);
QPoint stopAt(int column);

class BoardProgram
{
public:
    BoardProgram(const XDesk &desk, const QString &path) : m_desk(desk), m_path(path) {}
    ~BoardProgram();
    BoardProgram(const BoardProgram &) = delete;
    BoardProgram &operator=(const BoardProgram &) = delete;

    // Starts the program in folder on server and waits for its window and its lists.
    bool start(const SoundServer &server, const QString &folder, const QString &logFile);
    qint64 processId() const { return m_process.processId(); }

    // Moves the pointer onto at and clicks there; returns when the press left (see XDesk::click).
    qint64 click(QPoint at);
    // Moves the pointer onto at; a click there comes with clickHere().
    void aim(QPoint at);
    // Moves the pointer off the window, to the screen's far corner.
    void aimAway();
    qint64 clickHere() { return m_desk.click(); }

    // Closes the window and returns what the program printed on standard error.
    QString close();
    // Ends the program with SIGTERM, as a session's end does; returns what it printed.
    QString terminate();

private:
    QString finish();

    const XDesk &m_desk;
    QString m_path, m_log;
    QProcess m_process;
    std::optional<unsigned long> m_window;
    std::pair<int, int> m_origin{0, 0};
};

} // namespace bench
