#pragma once

// Where the sound fixtures are (tests/fixtures/make-fixtures.sh makes them into the build tree;
// zirvel_add_test tells each test the folder).

#include <QString>

namespace testsupport {

// The full path of the fixture name.
inline QString fixture(const QString &name)
{
    return QStringLiteral(ZIRVEL_FIXTURES_DIR "/") + name;
}

} // namespace testsupport
