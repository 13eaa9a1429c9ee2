#pragma once

// How the benchmarks report: "NAME VALUE" lines on standard output, one per figure, and what
// they tell a reader on the way on standard error; the statistics their figures are.

#include <QString>

#include <vector>

namespace bench {

// A line for the reader, on standard error.
void say(const QString &line);
// A figure, "NAME VALUE" on standard output.
void print(const QString &name, const QString &value);
// Milliseconds as the figures show them, to a tenth.
QString ms(double value);

double median(std::vector<double> values);
// The 90th percentile by nearest rank: the smallest value that at least 90 % of the values are
// no larger than (of 15 values, the 14th smallest).
double p90(std::vector<double> values);

} // namespace bench
