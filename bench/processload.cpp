/*
 * Sums processor time and context switches over the threads of the given processes from /proc, as
 * running totals, so that a load figure is the difference of two readings over the seconds between
 * them.
 */
#include "processload.h"

#include <QDir>
#include <QFile>

namespace processload {

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A thread may end between being listed and being read; its files then read as empty and add
    // nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Reading read(const std::vector<qint64> &pids)
{
    Reading reading;
    for (const qint64 pid : pids) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = tasks + '/' + task;
            // schedstat: nanoseconds on a processor, nanoseconds waiting, time slices.
            reading.cpuNs += readAll(folder + "/schedstat").split(' ').value(0).toLongLong();
            for (const QByteArray &line : readAll(folder + "/status").split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                    reading.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return reading;
}

double cpuPercent(const Reading &before, const Reading &after, double seconds)
{
    // 50,000,000 ns more over 2 s is 2.5 %; threads on several processors can add up to more than
    // 100 %.
    return double(after.cpuNs - before.cpuNs) / (seconds * 1e9) * 100;
}

double switchesPerSecond(const Reading &before, const Reading &after, double seconds)
{
    return double(after.switches - before.switches) / seconds;
}

} // namespace processload
