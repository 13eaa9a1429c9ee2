#pragma once

// Waiting for a state, never for a time, and never without a bound: a state that does not come
// fails the test within seconds with a sentence that says what it waited for, instead of
// hanging until ctest's timeout says nothing.
//
//     WAIT_FOR([&] { return toneHeard(recorder); }, kPatienceMs, "the tone at the sink's monitor");
//
// fails the test function it stands in, as QVERIFY does, with
//
//     '::testsupport::waitFor([&] { return toneHeard(recorder); }, kPatienceMs)' returned
//     FALSE. (gave up after 20 s waiting for the tone at the sink's monitor)
//
// Where a wait sits in a helper that has to hand a value back, the helper calls waitFor itself
// and its caller fails with the sentence (see tests/audio/tst_server.cpp).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

namespace testsupport {

// How often waitFor looks again; between looks it runs the event loop.
constexpr int kWaitPollMs = 10;

// Looks at done() until it holds or ms milliseconds have passed, calling pause() between looks.
// Whether done() held.
template <typename Predicate, typename Pause>
[[nodiscard]] bool waitWithPause(Predicate &&done, int ms, Pause &&pause)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        pause();
    }
}

// Looks at done() until it holds or ms milliseconds have passed, running the event loop in
// between (so queued signals and timers of the thread still arrive). Whether done() held.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate &&done, int ms)
{
    return waitWithPause(done, ms, [] { QTest::qWait(kWaitPollMs); });
}

// The same without running the event loop, looking every 200 microseconds: for waits in
// the middle of a sample-exact pull of the mixer, where the window's own timers and posted
// events must not come in between.
template <typename Predicate>
[[nodiscard]] bool waitForOutsideEventLoop(Predicate &&done, int ms)
{
    return waitWithPause(done, ms, [] { QThread::usleep(200); });
}

// The sentence a test fails with when a wait of ms milliseconds for what ran out.
inline QByteArray gaveUpWaiting(int ms, const char *what)
{
    const QByteArray seconds = ms % 1000 ? QByteArray::number(ms) + " ms" : QByteArray::number(ms / 1000) + " s";
    return "gave up after " + seconds + " waiting for " + what;
}

} // namespace testsupport

// Waits until predicate() holds, for at most ms milliseconds; otherwise fails the test function
// with what it waited for. The predicate is a callable: a lambda's capture list with a comma
// needs parentheses around the lambda, as any macro argument does.
#define WAIT_FOR(predicate, ms, what)                                                                  \
    QVERIFY2(::testsupport::waitFor(predicate, ms), ::testsupport::gaveUpWaiting(ms, what).constData())
