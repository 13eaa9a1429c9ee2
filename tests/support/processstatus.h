#pragma once

// What the system says of the test's own process (/proc/self/status), for tests and benchmarks
// that bound what an action costs.

#include <QByteArray>
#include <QFile>

namespace processstatus {

// The field of /proc/self/status given in kB ("VmRSS", "VmHWM", ...), or -1 when there is none.
inline long kilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').constFirst().toLong();
    }
    return -1;
}

// The process's resident size now, in kB.
inline long residentKb()
{
    return kilobytes("VmRSS");
}

// The process's largest resident size so far, in kB.
inline long peakResidentKb()
{
    return kilobytes("VmHWM");
}

} // namespace processstatus
