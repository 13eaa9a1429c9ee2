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
    // Off: an error that gets past a control is not caught in notify() but travels on to the
    // code that sent the event, so that a test can tell a control's own hand-over apart from
    // the last resort.
    bool catchInNotify = true;

    static RecordingApplication *instance() { return static_cast<RecordingApplication *>(qApp); }

    bool notify(QObject *receiver, QEvent *event) override
    {
        return catchInNotify ? TApplication::notify(receiver, event) : QApplication::notify(receiver, event);
    }

protected:
    void ShowException(const QString &text) override { shown << text; }
};
