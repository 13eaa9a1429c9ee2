#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names are bytes to the system and text to Qt. Most are UTF-8; names copied from old
// archives or other systems may hold bytes that are not (Latin-1 "café.wav" is 63 61 66 E9 ...).
// The text form keeps every name's bytes without loss: a byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC80..U+DCFF (U+DC00 plus the byte), and turns back into that
// byte when the name is encoded to open the file. Valid UTF-8 never decodes to those
// surrogates, so the round trip is exact for every name.
namespace FileNames {

// Bytes to text, keeping bytes that are not UTF-8 as lone surrogates.
QString decode(QByteArrayView bytes);
// Text to bytes: the inverse of decode(); other text is encoded as UTF-8.
QByteArray encode(const QString &name);
// The text to show a person: each byte kept by decode() shows as its Windows-1252 (Latin-1)
// character, the usual source of such names, so "caf\uDCE9.wav" reads "café.wav".
QString readable(const QString &name);
// A path as messages show it: readable(), with the platform's separators, in double quotes.
QString quoted(const QString &path);

} // namespace FileNames
