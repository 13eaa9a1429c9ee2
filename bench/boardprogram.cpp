/*
 * Runs the board as a child process on a private display and turns client-pixel positions into
 * pointer moves there. start() has to succeed first: it finds the window and stores its origin,
 * which aim() adds to each position. close() and terminate() both go through finish(), which waits
 * for the process and returns the log that start() named.
 */
#include "boardprogram.h"

#include "benchoutput.h"
#include "soundserver.h"

#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace bench {

QPoint entryAt(int column, int row)
{
    // Columns count from 1 and rows from 0: column 2, row 3 gives x = 8 + 160 + 40 = 208 and y =
    // 56 + 2 + 48 + 8 = 114.
    return {8 + 160 * (column - 1) + 40, 56 + 2 + 16 * row + 8};
}

QPoint stopAt(int column)
{
    return {8 + 160 * (column - 1) + 24, 8 + 11};
}

BoardProgram::~BoardProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool BoardProgram::start(const SoundServer &server, const QString &folder, const QString &logFile)
{
    QProcessEnvironment env = server.environment();
    // A platform left in the environment could keep the window off the X server that DISPLAY
    // names.
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", m_desk.display());
    env.remove("SDL_AUDIODRIVER"); // the program's own output through the sound server
    env.insert("ZIRVEL_AUDIO_STATS", "1");
    env.insert("ZIRVEL_PRESS_TIMES", "1");
    m_log = logFile;
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(folder);
    // Runs in the child before the program does: the kernel kills it when the thread that started
    // it ends, so an aborted benchmark leaves no board running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(logFile);
    m_process.start(m_path, {});
    if (!m_process.waitForStarted())
        return false;
    // 600 tries with 50 ms pauses give the window at least 30 s; a program that exits early ends
    // the wait at once.
    for (int tries = 0; tries < 600 && m_process.state() == QProcess::Running; ++tries) {
        if ((m_window = m_desk.findWindow(kWindowTitle))) {
            m_origin = m_desk.origin(*m_window).value_or(std::pair{0, 0});
            QThread::msleep(1000); // the lists read their folder when first shown
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

qint64 BoardProgram::click(QPoint at)
{
    aim(at);
    return m_desk.click();
}

void BoardProgram::aim(QPoint at)
{
    m_desk.moveTo(m_origin.first + at.x(), m_origin.second + at.y());
}

void BoardProgram::aimAway()
{
    m_desk.moveTo(kScreenWidth - 1, kScreenHeight - 1);
}

QString BoardProgram::close()
{
    if (m_window)
        m_desk.closeWindow(*m_window);
    return finish();
}

QString BoardProgram::terminate()
{
    m_process.terminate();
    return finish();
}

QString BoardProgram::finish()
{
    // The log is read after the process was waited for, so that its last lines are in it; SIGTERM
    // and then SIGKILL follow if it lingers.
    if (!m_process.waitForFinished(30000)) {
        say("the program did not end when its window was closed; terminating it");
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    QFile log(m_log);
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

} // namespace bench
