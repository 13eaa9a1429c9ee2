#pragma once

// What processes cost while they run, from /proc: the processor time of all their threads and
// how often those threads were switched out (each switch out is a sleep, and a wakeup after it).

#include <QtGlobal>

#include <vector>

namespace processload {

struct Reading
{
    qint64 cpuNs = 0;
    qint64 switches = 0;
};

// The sum over every thread of the processes now (threads that ended are not counted).
Reading read(const std::vector<qint64> &pids);

// Between two readings seconds apart: percent of one core, and switches per second.
double cpuPercent(const Reading &before, const Reading &after, double seconds);
double switchesPerSecond(const Reading &before, const Reading &after, double seconds);

} // namespace processload
