/*
 * Parses a mask once into patterns and tests names against them until one matches. Suffix patterns
 * compare raw bytes, and only the wildcard expressions need the name decoded. A mask with no
 * patterns matches nothing.
 */
#include "filemask.h"

#include "filenames.h"

#include <algorithm>

namespace {

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

FileMask::FileMask(const QString &mask)
{
    static const QRegularExpression wildcards(QStringLiteral("[*?\\[]"));
    for (const QString &part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        const QString rest = pattern.mid(1);
        Pattern p;
        // "*.*" also takes names without a dot, which a literal wildcard would refuse.
        if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*")) {
            p.all = true;
        } else if (pattern.startsWith(QLatin1Char('*')) && !rest.contains(wildcards)
                   && isAscii(rest.toUtf8())) {
            // "*.wav" keeps ".wav". The suffix must be ASCII because qstrnicmp folds only ASCII
            // case.
            p.suffix = rest.toUtf8();
        } else {
            p.expression = QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                              QRegularExpression::CaseInsensitiveOption);
        }
        m_patterns.push_back(std::move(p));
    }
}

bool FileMask::matches(QByteArrayView name) const
{
    return std::any_of(m_patterns.begin(), m_patterns.end(), [name](const Pattern &p) {
        if (p.all)
            return true;
        // The size test comes first, so the comparison never starts before the name.
        if (!p.suffix.isNull())
            return name.size() >= p.suffix.size()
                && qstrnicmp(name.data() + name.size() - p.suffix.size(), p.suffix.size(),
                             p.suffix.constData(), p.suffix.size())
                == 0;
        // The readable form lets an accented letter in the mask match a name stored in
        // Windows-1252 bytes.
        return p.expression.match(FileNames::readable(FileNames::decode(name))).hasMatch();
    });
}
