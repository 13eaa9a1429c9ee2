#include "pulse/rewritelanding.h"

#include <QTest>

#include <vector>

// What the output tells RewriteLanding, in order: a timing request's round trip, or how far the
// server had read past a rewrite's start when it landed.
struct Seen
{
    enum Kind { RoundTrip, Landing } kind;
    std::uint64_t atUs;
    std::int64_t value; // microseconds for a round trip, frames for a landing
};
Q_DECLARE_METATYPE(std::vector<Seen>)

namespace {

constexpr int kRate = 48000;
constexpr std::uint64_t kSecond = 1'000'000;
constexpr int kFramesPerMs = kRate / 1000;

// A quiet machine: round trips of a fraction of a millisecond, rewrites that land before the
// server reads on, one a second for a minute.
std::vector<Seen> quietMinute(std::uint64_t from = 0)
{
    std::vector<Seen> seen;
    for (std::uint64_t s = 0; s < 60; ++s) {
        seen.push_back({Seen::RoundTrip, from + s * kSecond, 150 + std::int64_t(s % 5) * 40});
        seen.push_back({Seen::Landing, from + s * kSecond + 500, 0});
    }
    return seen;
}

} // namespace

class TestRewriteLanding : public QObject
{
    Q_OBJECT

private slots:
    void coversWhatItSaw_data();
    void coversWhatItSaw();
    void fadesWaitLongerThanStarts();
};

void TestRewriteLanding::coversWhatItSaw_data()
{
    QTest::addColumn<std::vector<Seen>>("seen");
    QTest::addColumn<std::uint64_t>("askedAt");
    QTest::addColumn<std::uint64_t>("snapshotAgeUs");
    // Where the changes may go: at least and at most this many frames past the read position.
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");

    const std::uint64_t end = 60 * kSecond;
    QTest::newRow("quiet: about a millisecond") << quietMinute() << end << std::uint64_t(200) << 0 << kFramesPerMs;
    QTest::newRow("nothing seen yet: its own snapshot's age") << std::vector<Seen>{} << std::uint64_t(0)
                                                              << std::uint64_t(3000) << 3 * kFramesPerMs << 5 * kFramesPerMs;

    // Both cores busy: the worst landing seen, 294 frames, is covered at once, twice over.
    std::vector<Seen> burst = quietMinute();
    burst.push_back({Seen::Landing, end + 10, 294});
    const int burstCover = 2 * 294;
    QTest::newRow("a burst: covered at once") << burst << end + 20 << std::uint64_t(200) << burstCover << burstCover;
    // A slow reply (6.5 ms) is covered before any rewrite lands that late.
    std::vector<Seen> slowReply = quietMinute();
    slowReply.push_back({Seen::RoundTrip, end + 10, 6500});
    QTest::newRow("a slow round trip: covered at once") << slowReply << end + 20 << std::uint64_t(200)
                                                        << 6 * kFramesPerMs + 24 << 10 * kFramesPerMs;
    // The first rewrite of a burst, before anything late was seen: its reply is old.
    QTest::newRow("a slow snapshot: covered for its rewrite") << quietMinute() << end << std::uint64_t(5000)
                                                              << 5 * kFramesPerMs << 8 * kFramesPerMs;

    // Smaller landings after the burst do not bring the estimate down.
    std::vector<Seen> burstThenQuiet = burst;
    for (std::uint64_t i = 1; i <= 20; ++i)
        burstThenQuiet.push_back({Seen::Landing, end + i * 1000, 0});
    QTest::newRow("a burst, then quiet landings: still covered") << burstThenQuiet << end + 21'000 << std::uint64_t(200)
                                                                 << burstCover << burstCover;
    // It holds, then decays slowly: a half-life after the hold about half is left, and a
    // minute of quiet after the burst brings it back to about a millisecond.
    const std::uint64_t held = end + 10 + RewriteLanding::kHoldUs;
    QTest::newRow("a burst, held") << burst << held << std::uint64_t(200) << burstCover << burstCover;
    QTest::newRow("a burst, one half-life after the hold: half")
        << burst << held + RewriteLanding::kHalfLifeUs << std::uint64_t(200) << burstCover / 2 << burstCover / 2 + 1;
    std::vector<Seen> decayed = burst;
    for (const Seen &s : quietMinute(end + kSecond))
        decayed.push_back(s);
    QTest::newRow("a burst, a minute of quiet after: about a millisecond")
        << decayed << end + 61 * kSecond << std::uint64_t(200) << 0 << kFramesPerMs;
    // Lateness that goes on is covered all along, by its latest peak.
    std::vector<Seen> lasting = quietMinute();
    for (std::uint64_t s = 0; s < 30; ++s)
        lasting.push_back({Seen::Landing, end + s * kSecond, s % 3 == 0 ? 126 : 14});
    QTest::newRow("lateness that comes back") << lasting << end + 30 * kSecond << std::uint64_t(200) << 2 * 126 << 2 * 126;
}

void TestRewriteLanding::coversWhatItSaw()
{
    QFETCH(std::vector<Seen>, seen);
    QFETCH(std::uint64_t, askedAt);
    QFETCH(std::uint64_t, snapshotAgeUs);
    QFETCH(int, least);
    QFETCH(int, most);

    RewriteLanding landing(kRate);
    for (const Seen &s : seen) {
        if (s.kind == Seen::RoundTrip)
            landing.answered(std::uint64_t(s.value), s.atUs);
        else
            landing.landed(s.value, s.atUs);
    }
    const int frames = landing.untouchedFrom(snapshotAgeUs, askedAt);
    QVERIFY2(frames >= least && frames <= most,
             qPrintable(QString("%1 frames, expected %2 to %3").arg(frames).arg(least).arg(most)));
}

// A stop fades later than a start comes in, and a sound under a new one later still, by the
// same amounts quiet or busy; a new stream forgets what the old one saw.
void TestRewriteLanding::fadesWaitLongerThanStarts()
{
    RewriteLanding landing(kRate);
    const auto frames = [](int us) { return int(std::uint64_t(kRate) * std::uint64_t(us) / kSecond); };
    const auto check = [&](std::uint64_t now) {
        const int start = landing.untouchedFrom(200, now);
        QCOMPARE(landing.fadeFrom(200, now), start + frames(RewriteLanding::kFadeCushionUs));
        QCOMPARE(landing.underNewSoundFrom(200, now), start + frames(RewriteLanding::kUnderNewSoundUs));
    };
    QVERIFY(RewriteLanding::kUnderNewSoundUs > RewriteLanding::kFadeCushionUs);
    landing.answered(200, 0);
    check(10);
    landing.landed(294, 20);
    QVERIFY(landing.untouchedFrom(200, 30) > 294);
    check(30);
    landing.reset();
    QVERIFY(landing.untouchedFrom(200, 40) < kFramesPerMs);
}

QTEST_APPLESS_MAIN(TestRewriteLanding)
#include "tst_rewritelanding.moc"
