#pragma once

#include <QString>

// Loads the translation of the user's language (from LANG, LC_ALL, LC_MESSAGES or LANGUAGE)
// for every tr() of the program; with none for that language the texts stay English.
class Translations
{
public:
    // Where the program finds its .qm files: beside its own folder, as `cmake --install` and
    // the package lay them out (<prefix>/bin and <prefix>/share/zirvel/translations). The build
    // tree keeps them at the same place relative to the program, so a build runs in the
    // user's language without being installed.
    static QString folder();

    // Installs zirvel_<language>.qm from folder into the running application; false when
    // there is none for the user's language. Call it once the application object exists.
    static bool install(const QString &folder = Translations::folder());
};
