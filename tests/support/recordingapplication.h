#pragma once

#include "tapplication.h"

#include <QStringList>
#include <QTest>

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

// The main() of a test whose application records its error box: the application first, then
// the test object, run as QTest runs it.
//     RECORDING_APPLICATION_TEST_MAIN(RecordingApplication, TestWindow)
#define RECORDING_APPLICATION_TEST_MAIN(ApplicationClass, TestClass)                                   \
    int main(int argc, char *argv[])                                                                   \
    {                                                                                                  \
        ApplicationClass application(argc, argv);                                                      \
        TestClass test;                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                     \
        return QTest::qExec(&test, argc, argv);                                                        \
    }
