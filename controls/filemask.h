#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <vector>

// A list's mask: patterns separated by ";" ("*.wav;*.mp3;*.wma"), each matched against a file
// name's bytes without regard to case. "*.ext" with a plain ASCII extension (the usual case) is
// a suffix test on the bytes; any other pattern is a wildcard expression on the decoded name.
class FileMask
{
public:
    explicit FileMask(const QString &mask);

    // True when any of the patterns matches the name.
    bool matches(QByteArrayView name) const;

private:
    struct Pattern
    {
        bool all = false;
        QByteArray suffix; // null unless the pattern is a plain suffix
        QRegularExpression expression;
    };
    std::vector<Pattern> m_patterns;
};
