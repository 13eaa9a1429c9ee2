#pragma once

#include "tapplication.h"

#include <QStringList>

// The application object of the tests: its error box records what it would show instead of
// opening a modal loop.
class RecordingApplication : public TApplication
{
public:
    using TApplication::TApplication;
    QStringList shown;

    static RecordingApplication *instance() { return static_cast<RecordingApplication *>(qApp); }

protected:
    void ShowException(const QString &text) override { shown << text; }
};
