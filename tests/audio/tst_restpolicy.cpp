// When the output rests and wakes: each row plays what the output tells the policy over time (in
// milliseconds, with a rest after 5 s) and checks, at every step, whether it says to rest or to
// wake. The output rests when told to (as a real one does once its cork went out).
#include "restpolicy.h"

#include <QTest>

#include <vector>

namespace {

enum class Event { Quiet, Sounding, Foretold, PointerOn, PointerOff };

struct Step
{
    int ms;
    Event event;
    // For Quiet and Sounding: the policy says to rest now. For the others: it says to wake.
    bool acts = false;
};

using Script = std::vector<Step>;

constexpr int kRestAfterMs = 5000;

std::uint64_t us(int ms)
{
    return std::uint64_t(ms) * 1000;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestRestPolicy : public QObject
{
    Q_OBJECT

private slots:
    void restsAndWakes_data();
    void restsAndWakes();
};

void TestRestPolicy::restsAndWakes_data()
{
    QTest::addColumn<Script>("script");
    using E = Event;
    QTest::newRow("quiet from the start: rests after the spell, once")
        << Script{{0, E::Quiet}, {4999, E::Quiet}, {5000, E::Quiet, true}, {9000, E::Quiet}};
    QTest::newRow("a sound keeps it awake; the spell counts from the last it was heard")
        << Script{{0, E::Sounding}, {6000, E::Sounding}, {7000, E::Quiet}, {10999, E::Quiet}, {11000, E::Quiet, true}};
    QTest::newRow("a press foretold while awake starts the spell again, and wakes nothing")
        << Script{{0, E::Quiet}, {4000, E::Foretold}, {8999, E::Quiet}, {9000, E::Quiet, true}};
    QTest::newRow("a press foretold while resting wakes it, and the spell starts again")
        << Script{{0, E::Quiet}, {5000, E::Quiet, true}, {20000, E::Foretold, true}, {24999, E::Quiet},
                  {25000, E::Quiet, true}};
    QTest::newRow("the pointer lying still on the window: never rests")
        << Script{{0, E::Quiet}, {1000, E::PointerOn}, {6000, E::Quiet}, {60000, E::Quiet}, {3600000, E::Quiet}};
    QTest::newRow("the pointer leaves: rests a spell later")
        << Script{{0, E::PointerOn}, {60000, E::Quiet}, {61000, E::PointerOff}, {65999, E::Quiet},
                  {66000, E::Quiet, true}};
    QTest::newRow("the pointer coming onto a resting board wakes it")
        << Script{{0, E::Quiet}, {5000, E::Quiet, true}, {30000, E::PointerOn, true}, {90000, E::Quiet}};
    QTest::newRow("the pointer leaving a resting board wakes nothing")
        << Script{{0, E::Quiet}, {5000, E::Quiet, true}, {30000, E::PointerOff}, {90000, E::Quiet}};
}

void TestRestPolicy::restsAndWakes()
{
    QFETCH(Script, script);
    RestPolicy policy(us(kRestAfterMs));
    policy.streamStarted(0);
    for (const Step &step : script) {
        bool acts = false;
        switch (step.event) {
        case Event::Quiet:
        case Event::Sounding:
            acts = policy.playedOn(step.event == Event::Quiet, us(step.ms));
            if (acts)
                policy.rested();
            break;
        case Event::Foretold:
            acts = policy.pressForetold(us(step.ms));
            break;
        case Event::PointerOn:
        case Event::PointerOff:
            acts = policy.pointerOver(step.event == Event::PointerOn, us(step.ms));
            break;
        }
        QVERIFY2(acts == step.acts, qPrintable(QString("at %1 ms: expected %2, got %3")
                                                   .arg(step.ms)
                                                   .arg(step.acts ? "to act" : "nothing")
                                                   .arg(acts ? "to act" : "nothing")));
    }
}

QTEST_APPLESS_MAIN(TestRestPolicy)
#include "tst_restpolicy.moc"
