/*
 * Writes the benchmarks' lines and reduces a set of values to one figure; the statistics take
 * their vector by value, so sorting leaves the caller's order alone.
 */
#include "benchoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

void print(const QString &name, const QString &value)
{
    std::printf("%s %s\n", qPrintable(name), qPrintable(value));
    // Into a pipe stdout is buffered in blocks, so without the flush a figure would wait there.
    std::fflush(stdout);
}

QString ms(double value)
{
    return QString::number(value, 'f', 1);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double p90(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Of 4 values the rank is ceil(3.6) = 4, index 3: the largest.
    const auto rank = size_t(std::ceil(0.9 * double(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

} // namespace bench
