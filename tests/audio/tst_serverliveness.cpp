// When the sound server counts as answering: each row plays what the output tells the rule over
// time (in milliseconds), as the grounds a desktop has give it, and checks what a press meets.
#include "serverliveness.h"

#include <QTest>

#include <vector>

namespace {

using Verdict = ServerLiveness::Verdict;
using Question = ServerLiveness::Question;

// The events up to Heard are told to the rule; Expect and ExpectGiveUp only ask it something and
// change nothing in the script's course.
enum class Event { Connecting, Ready, Gone, AskReadPosition, ReadPositionAnswered, Heard, Expect, ExpectGiveUp };

// The verdict counts only in an Expect step, so the other steps leave it out and keep the default.
struct Step
{
    int ms;
    Event event;
    Verdict verdict = Verdict::Plays;
};

using Script = std::vector<Step>;

// The rule counts in microseconds while the rows are written in milliseconds: 999 becomes 999000.
// The cast comes before the multiplication, so the product is formed in 64 bits and not in int.
std::uint64_t us(int ms)
{
    return std::uint64_t(ms) * 1000;
}

// Used only for the text of a failed check. The question mark answers for a value outside the
// enumeration.
const char *name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Plays:
        return "plays";
    case Verdict::NoServer:
        return "no server";
    case Verdict::NotAnswering:
        return "not answering";
    }
    return "?";
}

} // namespace

// QTest keeps column values in its own typed storage, so the type of the script column has to be
// known to Qt's meta-type system. The macro specializes a Qt template and therefore stands outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Script)

class TestServerLiveness : public QObject
{
    Q_OBJECT

private slots:
    void pressMeets_data();
    void pressMeets();
    void checksWhenTheVerdictCanChange();
};

void TestServerLiveness::pressMeets_data()
{
    QTest::addColumn<Script>("script");
    const auto expect = [](int ms, Verdict verdict) { return Step{ms, Event::Expect, verdict}; };
    const Verdict plays = Verdict::Plays, silent = Verdict::NotAnswering, none = Verdict::NoServer;
    // A stream that became ready at 20 ms, as every row below that plays starts.
    const Script ready = {{0, Event::Connecting}, {20, Event::Ready}};
    // Appends the steps to a copy of the common start. Their times stay absolute: 5000 means 5000
    // ms on the script's clock, not 5000 ms after the stream became ready at 20.
    const auto after = [&](Script more) {
        Script script = ready;
        script.insert(script.end(), more.begin(), more.end());
        return script;
    };

    QTest::newRow("nothing tried yet") << Script{expect(0, none)};
    QTest::newRow("connecting: a press waits for the stream")
        << Script{{0, Event::Connecting}, expect(999, plays), {999, Event::Ready}, expect(999, plays)};
    // Each piece of news starts the limit anew. 1600 is 800 ms after the one at 800, and 2600 is
    // 900 ms after the one at 1700, so neither reaches 1000 although the whole try takes 2650.
    QTest::newRow("connecting, each stage answered within the limit")
        << Script{{0, Event::Connecting}, {800, Event::Heard}, expect(1600, plays), {1700, Event::Heard},
                  expect(2600, plays), {2650, Event::Ready}, expect(2650, plays)};
    // Two limits run from the same start: at 1000 ms a press is no longer kept waiting, but the
    // try itself goes on until 3000.
    QTest::newRow("connecting to a server that took the connection and never answers")
        << Script{{0, Event::Connecting}, expect(999, plays), expect(1000, silent), expect(2999, silent),
                  {3000, Event::ExpectGiveUp}};
    // With no question open, silence means nothing, however long it lasts.
    QTest::newRow("ready: a null sink alone asks for nothing for two seconds")
        << after({expect(1900, plays), expect(60'000, plays)});
    QTest::newRow("corked for a minute, then a press")
        << after({expect(60'000, plays), {60'000, Event::AskReadPosition}, expect(60'000, plays),
                  {60'001, Event::ReadPositionAnswered}, expect(60'001, plays)});
    QTest::newRow("waking: the device holds the server's main thread for 600 ms")
        << after({{5000, Event::AskReadPosition}, expect(5599, plays), {5600, Event::ReadPositionAnswered},
                  expect(7000, plays)});
    // The news at 5800 restarts the limit but leaves the question open. At 6700 only 900 ms have
    // passed since then; at 6800 it is 1000, and the server counts as silent again.
    QTest::newRow("suspended or moved: the server's news counts as an answer")
        << after({{5000, Event::AskReadPosition}, {5800, Event::Heard}, expect(6700, plays), expect(6800, silent)});
    QTest::newRow("hung: the read position is never told, until the server goes on")
        << after({{5000, Event::AskReadPosition}, expect(5999, plays), expect(6000, silent), expect(60'000, silent),
                  {61'000, Event::ReadPositionAnswered}, expect(61'000, plays)});
    // Beginning to connect at 6500 does not clear the silence found at 6000. Only word from the
    // server does, here at 6600.
    QTest::newRow("hung, and a later question starts no new grace")
        << after({{5000, Event::AskReadPosition}, expect(6000, silent), {6500, Event::Connecting},
                  expect(6500, silent), {6600, Event::Heard}, expect(6600, plays)});
    // A new try after a silent one starts out as not answering, with no second of grace, until the
    // stream is ready at 3300. The script tells Gone itself, since ExpectGiveUp only asks.
    QTest::newRow("hung while connecting, given up, and a new try hears nothing either")
        << Script{{0, Event::Connecting}, {3000, Event::ExpectGiveUp}, {3000, Event::Gone}, expect(3000, none),
                  {3250, Event::Connecting}, expect(3250, silent), {3300, Event::Ready}, expect(3300, plays)};
    // Here no silence came before the loss, so the new try gets its grace at once, unlike in the
    // row above.
    QTest::newRow("gone: the server refused or dropped the connection")
        << after({{100, Event::Gone}, expect(100, none), {350, Event::Connecting}, expect(350, plays)});
    QTest::newRow("restarted: the new stream answers")
        << after({{100, Event::Gone}, {350, Event::Connecting}, {360, Event::Ready}, expect(2500, plays)});
}

void TestServerLiveness::pressMeets()
{
    QFETCH(Script, script);
    ServerLiveness liveness;
    // One object lives through the whole row, so every step builds on those before it. The rows
    // keep their times from going backwards.
    for (const Step &step : script) {
        const std::uint64_t now = us(step.ms);
        switch (step.event) {
        case Event::Connecting:
            liveness.connecting(now);
            break;
        case Event::Ready:
            liveness.ready(now);
            break;
        case Event::Gone:
            liveness.gone(now);
            break;
        case Event::AskReadPosition:
            liveness.asked(Question::ReadPosition, now);
            break;
        case Event::ReadPositionAnswered:
            liveness.answered(Question::ReadPosition, now);
            break;
        case Event::Heard:
            liveness.heard(now);
            break;
        case Event::Expect:
            QVERIFY2(liveness.verdict(now) == step.verdict,
                     qPrintable(QStringLiteral("at %1 ms a press meets \"%2\", not \"%3\"")
                                    .arg(step.ms)
                                    .arg(name(liveness.verdict(now)), name(step.verdict))));
            // Starts are dropped under both bad verdicts, with no server as well as with a silent
            // one.
            QCOMPARE(liveness.dropsStarts(now), step.verdict != Verdict::Plays);
            break;
        case Event::ExpectGiveUp:
            // One microsecond earlier the answer must still be no, which pins the limit exactly.
            // The step's time must be above zero, since the subtraction is unsigned.
            QVERIFY2(!liveness.givesUpTry(now - 1), qPrintable(QStringLiteral("gave up before %1 ms").arg(step.ms)));
            QVERIFY2(liveness.givesUpTry(now), qPrintable(QStringLiteral("no give-up at %1 ms").arg(step.ms)));
            break;
        }
    }
}

// The output looks again exactly when the verdict or the give-up can change, and not at all while
// nothing is waited for (a resting board sets no timer).
void TestServerLiveness::checksWhenTheVerdictCanChange()
{
    ServerLiveness liveness;
    liveness.connecting(0);
    // The result is a point in time, not a delay; it equals the bare limit here only because the
    // try began at 0.
    QCOMPARE(liveness.nextCheck(0), ServerLiveness::kSilenceLimitUs);
    liveness.heard(us(400));
    QCOMPARE(liveness.nextCheck(us(400)), us(400) + ServerLiveness::kSilenceLimitUs);
    // At 1400 ms the silence limit from 400 is just reached, so the verdict has already changed.
    // What can still change is the give-up, which is also counted from the last news and not from
    // the start of the try.
    QCOMPARE(liveness.nextCheck(us(1400)), us(400) + ServerLiveness::kGiveUpTryUs);
    liveness.ready(us(500));
    // Zero stands for no check needed: the stream is ready and no question is open.
    QCOMPARE(liveness.nextCheck(us(500)), std::uint64_t(0));
    liveness.asked(Question::ReadPosition, us(9000));
    QCOMPARE(liveness.nextCheck(us(9000)), us(9000) + ServerLiveness::kSilenceLimitUs);
    // Taken as not answering, the output waits to hear from the server; nothing to time.
    QCOMPARE(liveness.nextCheck(us(10'000)), std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestServerLiveness)
#include "tst_serverliveness.moc"
