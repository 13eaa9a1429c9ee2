#pragma once

#include <QCoreApplication>

// The texts a user reads besides the window's fixed ones (the error box's messages above all)
// are written in English and shown in the user's language where a translation is installed
// (translations/zirvel_<language>.ts, loaded at start by Translations::install()).
//
// To add such a text, write the whole sentence in English through this class, with %1, %2 for
// what changes (other languages put those words elsewhere):
//
//     throw EMCIDeviceError(UserText::tr("The file %1 could not be found").arg(name));
//
// then refresh the translation files with `cmake --build build --target update_translations`,
// fill in the new entries of every translations/*.ts (Qt Linguist, or by hand: write the
// <translation> and drop its type="unfinished") and commit them. The build makes the .qm files
// from the .ts files; a text with no translation yet shows in English.
class UserText
{
    Q_DECLARE_TR_FUNCTIONS(UserText)
};
