/*
 * Converts file names between raw bytes and QString without losing bytes that are not valid UTF-8.
 * decode() turns each such byte into a lone low surrogate, encode() turns it back, and readable()
 * swaps it for a character that can be shown. The last two share one rule: a low surrogate right
 * after a high one belongs to a pair and is left alone. Text from readable() is for display, since
 * encoding it need not give the original bytes.
 */
#include "filenames.h"

#include <QDir>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
// Bytes below 0x80 are valid by themselves, so escapes start at 0x80: byte 0xE9 becomes 0xDCE9.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

bool isEscape(char16_t unit) { return unit >= kFirstEscape && unit <= kLastEscape; }

// The length of the valid UTF-8 sequence at the start of bytes (1 to 4), or 0 when it does
// not start one: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
qsizetype validSequence(QByteArrayView bytes, char32_t &codePoint)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    // Reads the first byte unconditionally, so bytes must not be empty.
    const uchar lead = byte(0);
    qsizetype length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Refusing surrogates keeps the escapes unambiguous: ED B2 80 would otherwise decode to
    // U+DC80, the escape for byte 0x80.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Windows-1252's characters for 0x80..0x9F (Latin-1 has only control characters there); its
// five unused places show as the replacement character.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

} // namespace

namespace FileNames {

QString decode(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        char32_t codePoint = 0;
        const qsizetype length = validSequence(bytes, codePoint);
        if (length == 0) {
            // Only one byte is escaped, and the next is tried afresh, so a valid character after a
            // stray or cut-off lead byte survives.
            text.append(QChar(char16_t(kEscapeBase + uchar(bytes.front()))));
            bytes = bytes.sliced(1);
            continue;
        }
        if (codePoint < 0x10000) {
            text.append(QChar(char16_t(codePoint)));
        } else {
            // Beyond 16 bits a surrogate pair is needed: U+1F3B5 leaves 0xF3B5, giving D83C DFB5.
            const char32_t rest = codePoint - 0x10000;
            text.append(QChar(char16_t(0xD800 + (rest >> 10))));
            text.append(QChar(char16_t(0xDC00 + (rest & 0x3FF))));
        }
        bytes = bytes.sliced(length);
    }
    return text;
}

QByteArray encode(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    // Start of the text not yet encoded. Ordinary text is converted in whole runs between escapes,
    // which keeps surrogate pairs together.
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        if (!isEscape(unit))
            continue;
        // A low surrogate right after a high one is half of a real character, not a byte.
        if (i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode()))
            continue;
        bytes.append(QStringView(name).sliced(plainFrom, i - plainFrom).toUtf8());
        bytes.append(char(unit - kEscapeBase));
        plainFrom = i + 1;
    }
    bytes.append(QStringView(name).sliced(plainFrom).toUtf8());
    return bytes;
}

QString readable(const QString &name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown.at(i).unicode();
        if (!isEscape(unit) || (i > 0 && QChar::isHighSurrogate(shown.at(i - 1).unicode())))
            continue;
        const uchar byte = uchar(unit - kEscapeBase);
        // One unit replaces one unit, so the length and the loop's positions hold. Byte 0x93 takes
        // table entry 0x13, U+201C; from 0xA0 on the byte is the code point itself.
        shown[i] = byte < 0xA0 ? QChar(kWindows1252High[byte - 0x80]) : QChar(char16_t(byte));
    }
    return shown;
}

QString quoted(const QString &path)
{
    return '"' + QDir::toNativeSeparators(readable(path)) + '"';
}

} // namespace FileNames
