/*
 * Runs a Python file system as a child process and steers it through a control file and two
 * signals, taking a line of its standard output as the confirmation of each change. mount() comes
 * first, as it stores the paths and starts the child that the other calls signal. Output is
 * consumed in order, so a line one wait has passed over cannot satisfy a later one.
 */
#include "stalledstorage.h"

#include "waitfor.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// Runs in the child before the program starts. The setting survives exec, and the signal comes
// when the thread that started the child ends, not only the whole process.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

bool StalledStorage::mount(const QString &source, const QString &mountpoint, const QString &control,
                           const QStringList &options)
{
    m_mountpoint = mountpoint;
    m_control = control;
    m_fs.setChildProcessModifier(dieWithParent);
    m_fs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_fs.start("/usr/bin/python3",
               QStringList{QStringLiteral(ZIRVEL_SUPPORT_DIR "/stallfs.py")} + options + QStringList{source, mountpoint, control});
    return m_fs.waitForStarted() && waitForLine("mounted");
}

bool StalledStorage::stall(const QString &pattern)
{
    QFile file(m_control);
    if (!file.open(QIODevice::WriteOnly) || file.write(pattern.toUtf8()) != pattern.toUtf8().size())
        return false;
    // Closing flushes the pattern to the file before the signal tells the child to act on it.
    file.close();
    return ::kill(pid_t(m_fs.processId()), SIGUSR1) == 0 && waitForLine("stalled " + pattern.toUtf8());
}

bool StalledStorage::resume()
{
    if (m_fs.state() != QProcess::Running)
        return false;
    return ::kill(pid_t(m_fs.processId()), SIGUSR2) == 0 && waitForLine("resumed");
}

void StalledStorage::unmount()
{
    if (m_fs.state() == QProcess::NotRunning)
        return;
    // Held calls would keep the mount busy, and a plain -u refuses a busy mount; -z then detaches
    // it regardless.
    resume();
    const QString tool = !QStandardPaths::findExecutable("fusermount3").isEmpty() ? "fusermount3" : "fusermount";
    for (const QStringList &arguments : {QStringList{"-u", m_mountpoint}, QStringList{"-u", "-z", m_mountpoint}}) {
        QProcess::execute(tool, arguments);
        if (m_fs.waitForFinished(kConfirmMs))
            return;
    }
    m_fs.kill(); // fusermount takes the mount away (auto_unmount)
    m_fs.waitForFinished();
}

bool StalledStorage::waitForLine(const QByteArray &start, const QByteArray &end)
{
    return testsupport::waitFor(
               [&] {
                   m_output += m_fs.readAllStandardOutput();
                   for (qsizetype eol; (eol = m_output.indexOf('\n', m_seen)) >= 0;) {
                       const QByteArray line = m_output.mid(m_seen, eol - m_seen);
                       // Only complete lines are consumed; a partial one stays in m_output until
                       // its newline arrives.
                       m_seen = eol + 1;
                       if (line.startsWith(start) && line.endsWith(end))
                           return true;
                   }
                   // A child that has ended stops the wait at once, and the state check after it
                   // turns that into a failure.
                   return m_fs.state() != QProcess::Running;
               },
               kConfirmMs)
           && m_fs.state() == QProcess::Running;
}
