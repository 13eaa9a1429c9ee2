// The mixer's rewrite of audio already handed to the output, pulled with no device: a voice let
// in at a position gives exactly the mix it would have given had it been there from that
// position on, and a voice taken away gives exactly the mix without it; everything else stays
// as it was, sample for sample. And the limiter on the mix: untouched within full scale, never
// above it, and mixed again exactly as it went the first time.
#include "mixer.h"
#include "voice.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 40000;

// Three of these at once stay within full scale, so the mix is their exact sum; two loud ones
// overload it.
constexpr double kQuiet = 0.3;
constexpr double kLoud = 0.6;

// A voice whose frames are known: different signals on the two sides and for each which.
std::vector<float> signal(int which, double amplitude = kQuiet)
{
    std::vector<float> frames(std::size_t(kFrames) * 2);
    for (int n = 0; n < kFrames; ++n) {
        const double t = double(n) / kRate;
        frames[std::size_t(n) * 2] = float(amplitude * std::sin(2 * 3.14159265 * (300 + 170 * which) * t));
        frames[std::size_t(n) * 2 + 1] = float(amplitude * std::cos(2 * 3.14159265 * (210 + 90 * which) * t));
    }
    return frames;
}

std::unique_ptr<Voice> filledVoice(const std::vector<float> &frames)
{
    auto voice = std::make_unique<Voice>(kFrames);
    voice->ring().write(frames.data(), kFrames);
    return voice;
}

class CountingListener final : public Mixer::Listener
{
public:
    void mixChanged() noexcept override { ++changes; }
    int changes = 0;
};

// What the output holds: every frame the mixer produced, by position.
struct Output
{
    std::vector<float> frames;

    void render(Mixer &mixer, int count)
    {
        std::vector<float> block(std::size_t(count) * 2);
        mixer.render(block.data(), count);
        frames.insert(frames.end(), block.begin(), block.end());
    }
    // As an output that cannot rewrite pulls it.
    void pull(Mixer &mixer, int count)
    {
        std::vector<float> block(std::size_t(count) * 2);
        mixer.pull(block.data(), count);
        frames.insert(frames.end(), block.begin(), block.end());
    }
    void rewrite(Mixer &mixer, std::uint64_t from, int fadeDelay = 0, int startDelay = 0, int underNewDelay = 0)
    {
        std::vector<float> block(std::size_t(Voice::kHistoryFrames) * 2);
        const int count = mixer.rewrite(from, block.data(), fadeDelay, startDelay, underNewDelay);
        std::copy_n(block.begin(), std::size_t(count) * 2, frames.begin() + std::ptrdiff_t((mixer.position() - count) * 2));
    }
};

// One voice's part at an output position: its frame (position - start), or nothing.
struct Part
{
    const std::vector<float> *frames;
    std::uint64_t start, end; // output positions it sounds at
    bool fades = false;
};

// The fade-out's gain at its frame i: a raised cosine from just under 1 to just over 0.
float fadeGain(std::uint64_t i)
{
    return float(0.5 * (1 + std::cos(3.14159265358979323846 * double(i + 1) / (Voice::kFadeFrames + 1))));
}

// The mix as the mixer must make it while it stays within full scale: each sample summed over
// the parts in slot order.
float expected(const std::vector<Part> &parts, std::uint64_t position, int side)
{
    float sum = 0;
    for (const Part &part : parts) {
        if (position < part.start)
            continue;
        const float frame = (*part.frames)[std::size_t(position - part.start) * 2 + side];
        if (position < part.end)
            sum += frame;
        else if (part.fades && position - part.end < std::uint64_t(Voice::kFadeFrames))
            sum += frame * fadeGain(position - part.end);
    }
    return sum;
}

void compareMix(const Output &output, const std::vector<Part> &parts)
{
    for (std::uint64_t position = 0; position < output.frames.size() / 2; ++position) {
        for (int side = 0; side < 2; ++side) {
            const float want = expected(parts, position, side);
            const float got = output.frames[position * 2 + side];
            if (got != want)
                QFAIL(qPrintable(QString("frame %1 side %2: %3, not %4").arg(position).arg(side).arg(got).arg(want)));
        }
    }
}

} // namespace

class TestMixer : public QObject
{
    Q_OBJECT

private slots:
    void voiceLetInAndTakenAwayByRewriting_data();
    void voiceLetInAndTakenAwayByRewriting();
    void startWithoutAnOutputThatRewrites();
    void aPressChangesTheMixOnce_data();
    void aPressChangesTheMixOnce();
    void startWithAShortRingComesLateNotHollow();
    void reattachedVoiceStartsAfresh();
    void quietOnlyOnceNothingSoundsOrFades();
    void retiredVoiceFadesOut_data();
    void retiredVoiceFadesOut();
    void voiceLetInBeforeItsFirstRenderedFrame_data();
    void voiceLetInBeforeItsFirstRenderedFrame();
    void limiterKeepsOverloadsWithinFullScale_data();
    void limiterKeepsOverloadsWithinFullScale();
    void overflowingSumsStayFinite();
    void rewriteDuringAGainReduction_data();
    void rewriteDuringAGainReduction();
    void droppedStartNeverSounds();
    void voicesTakenAwayGiveNothingToANewStream();
    void outputsQuestionsNeverMeetAFreedVoice();
};

void TestMixer::voiceLetInAndTakenAwayByRewriting_data()
{
    // How far back from the end of what was rendered the rewrite starts.
    QTest::addColumn<int>("back");
    QTest::newRow("one frame") << 1;
    QTest::newRow("40 ms") << 1920;
    QTest::newRow("across the history's wrap") << 7000;
    QTest::newRow("further back than the history keeps") << Voice::kHistoryFrames + 500;
}

void TestMixer::voiceLetInAndTakenAwayByRewriting()
{
    QFETCH(int, back);
    const std::vector<float> a = signal(0), b = signal(1), c = signal(2);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b), voiceC = filledVoice(c);
    Mixer mixer(kRate);
    CountingListener listener;
    mixer.setListener(&listener);
    Output output;

    // a and b start at once (the output let them in at position 0); 2000 frames later c is
    // attached, silent.
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    mixer.start(voiceB.get());
    QCOMPARE(listener.changes, 2);
    output.rewrite(mixer, 0);
    output.render(mixer, 2000);
    QVERIFY(mixer.attach(voiceC.get()));
    output.render(mixer, Voice::kHistoryFrames + 3000); // over the history's wrap

    // c starts: it is let in back from the end, and plays on from there.
    mixer.start(voiceC.get());
    QCOMPARE(listener.changes, 3);
    output.render(mixer, 300); // a start is not heard before the output rewrites
    const std::uint64_t cFrom = std::max<std::uint64_t>(mixer.position() - std::uint64_t(back),
                                                        mixer.position() - Voice::kHistoryFrames);
    output.rewrite(mixer, mixer.position() - std::uint64_t(back));
    output.render(mixer, 1000);

    // b goes: taken away back from the end.
    mixer.detach(voiceB.get());
    QCOMPARE(listener.changes, 4);
    const std::uint64_t bUntil = std::max<std::uint64_t>(mixer.position() - std::uint64_t(back),
                                                         mixer.position() - Voice::kHistoryFrames);
    output.rewrite(mixer, mixer.position() - std::uint64_t(back));
    output.render(mixer, 500);

    compareMix(output, {{&a, 0, ~0ull}, {&b, 0, bUntil}, {&c, cFrom, ~0ull}});
}

// With no output that rewrites (SDL, or pulling by hand), a start takes effect at the next render.
void TestMixer::startWithoutAnOutputThatRewrites()
{
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b);
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    output.pull(mixer, 1000);
    mixer.start(voiceB.get());
    output.pull(mixer, 1000);
    mixer.detach(voiceA.get());
    output.pull(mixer, 1000);
    compareMix(output, {{&a, 0, 2000}, {&b, 1000, ~0ull}});
}

void TestMixer::aPressChangesTheMixOnce_data()
{
    // How far after the rewrite's start the output has the sounds taken away fade, the new
    // ones come in, and a sound under a new one fade.
    QTest::addColumn<int>("fadeDelay");
    QTest::addColumn<int>("startDelay");
    QTest::addColumn<int>("underNewDelay");
    QTest::newRow("both where the rewrite starts") << 0 << 0 << 0;
    QTest::newRow("fading 10 ms later") << 480 << 0 << 0;
    QTest::newRow("fading 10 ms later, starting 5 ms later") << 480 << 240 << 0;
    QTest::newRow("starting later than what was rendered") << 480 << 1500 << 0;
    QTest::newRow("under the new sound: fading later than a stop") << 48 << 48 << 240;
    QTest::newRow("under the new sound: never sooner than a stop") << 480 << 48 << 240;
}

// A press takes a sound away and starts another: the output is told once, at the end, and one
// rewrite lets the new one in and fades the old one out, each where the rewrite starts or as far
// after that as the output asks (a start at the latest where the rendered frames end).
void TestMixer::aPressChangesTheMixOnce()
{
    QFETCH(int, fadeDelay);
    QFETCH(int, startDelay);
    QFETCH(int, underNewDelay);
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b);
    Mixer mixer(kRate);
    CountingListener listener;
    mixer.setListener(&listener);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    mixer.start(voiceA.get());
    output.rewrite(mixer, 0);
    output.render(mixer, 3000);
    listener.changes = 0;
    {
        const Mixer::ChangeBatch press(mixer);
        mixer.retire(std::move(voiceA));
        QVERIFY(mixer.attach(voiceB.get()));
        {
            const Mixer::ChangeBatch inner(mixer);
            mixer.start(voiceB.get());
        }
        QCOMPARE(listener.changes, 0);
    }
    QCOMPARE(listener.changes, 1);
    output.rewrite(mixer, 2000, fadeDelay, startDelay, underNewDelay);
    output.render(mixer, 1000);
    const std::uint64_t bFrom = std::min<std::uint64_t>(2000 + std::uint64_t(startDelay), 3000);
    compareMix(output, {{&a, 0, 2000 + std::uint64_t(std::max(fadeDelay, underNewDelay)), true}, {&b, bFrom, ~0ull}});

    // A press whose sound does not open (yet) only takes the other away: told once all the same,
    // and what it takes away still waits for a new sound.
    {
        const Mixer::ChangeBatch press(mixer);
        mixer.retire(std::move(voiceB));
    }
    QCOMPARE(listener.changes, 2);
    output.rewrite(mixer, 3500, fadeDelay, startDelay, underNewDelay);
    output.render(mixer, 1000);
    compareMix(output, {{&a, 0, 2000 + std::uint64_t(std::max(fadeDelay, underNewDelay)), true},
                        {&b, bFrom, 3500 + std::uint64_t(std::max(fadeDelay, underNewDelay)), true}});
}

// The output's queue grew after a sound was opened: the rewrite reaches back further than its
// decoding got. The sound comes in late by what its ring lacks, and plays from its first frame
// on without a gap; the sound already playing is untouched.
void TestMixer::startWithAShortRingComesLateNotHollow()
{
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a);
    auto voiceB = std::make_unique<Voice>(kFrames);
    constexpr int kDecoded = 2400, kReach = 7000;
    voiceB->ring().write(b.data(), kDecoded);
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    mixer.start(voiceA.get());
    output.pull(mixer, 20000);
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceB.get());
    output.rewrite(mixer, mixer.position() - kReach);
    // Its decoding catches up before the output asks for more.
    voiceB->ring().write(b.data() + std::size_t(kDecoded) * 2, kFrames - kDecoded);
    output.render(mixer, 5000);
    compareMix(output, {{&a, 0, ~0ull}, {&b, 20000 - kDecoded, ~0ull}});
}

// The output rests only while the mixer is quiet: a voice asked to play, one with audio still to
// come and one still fading out all keep it awake; an open voice that never played, one played
// to its end and one faded out do not.
void TestMixer::quietOnlyOnceNothingSoundsOrFades()
{
    const std::vector<float> a = signal(0);
    auto played = filledVoice(a), taken = filledVoice(a), opened = filledVoice(a);
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.isQuiet());
    QVERIFY(mixer.attach(opened.get()));
    QVERIFY(mixer.isQuiet());

    QVERIFY(mixer.attach(played.get()));
    mixer.start(played.get());
    QVERIFY(!mixer.isQuiet()); // starting
    output.pull(mixer, 1000);
    QVERIFY(!mixer.isQuiet()); // playing, with audio to come
    played->setSourceDone(true);
    output.render(mixer, kFrames);
    QVERIFY(mixer.isQuiet()); // played to its end

    QVERIFY(mixer.attach(taken.get()));
    mixer.start(taken.get());
    output.pull(mixer, 1000);
    mixer.retire(std::move(taken));
    output.pull(mixer, Voice::kFadeFrames / 2);
    QVERIFY(!mixer.isQuiet()); // fading out
    output.pull(mixer, Voice::kFadeFrames);
    QVERIFY(mixer.isQuiet());
}

// A voice taken away (here as a fade would take it, then cut off) and attached again later plays
// like a voice never attached before: nothing of its fade, its history or its marks carries over.
void TestMixer::reattachedVoiceStartsAfresh()
{
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b);
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    mixer.start(voiceB.get());
    output.pull(mixer, 2000);
    voiceB->leave();
    output.pull(mixer, Voice::kHistoryFrames + 1000); // faded out, and past any rewrite's reach
    QVERIFY(voiceB->isGone());
    mixer.detach(voiceB.get());

    // Attached and started again, it plays on from where its ring stands.
    QVERIFY(mixer.attach(voiceB.get()));
    QVERIFY(!voiceB->isGone() && !voiceB->isFadedOut() && !voiceB->isFading() && !voiceB->hasPlayed());
    const std::uint64_t again = mixer.position() - 1000;
    mixer.start(voiceB.get());
    output.render(mixer, 500);
    output.rewrite(mixer, again);
    output.render(mixer, 2000);
    const std::size_t played = 2000 + Voice::kFadeFrames; // what it gave before
    std::vector<float> rest(b.begin() + std::ptrdiff_t(played * 2), b.end());
    compareMix(output, {{&a, 0, ~0ull}, {&b, 0, 2000, true}, {&rest, again, ~0ull}});
}

// What happens to the mix at the second rewrite in voiceLetInBeforeItsFirstRenderedFrame, and
// during a gain reduction in rewriteDuringAGainReduction.
enum class Change { AVoiceStarts, AVoiceGoes, Nothing };
Q_DECLARE_METATYPE(Change)

void TestMixer::voiceLetInBeforeItsFirstRenderedFrame_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("another voice starts") << Change::AVoiceStarts;
    QTest::newRow("a voice goes") << Change::AVoiceGoes;
}

// A voice attached while the output still held queued audio is let in earlier than the first
// frame rendered after it was attached; a later rewrite from between the two must keep it.
void TestMixer::voiceLetInBeforeItsFirstRenderedFrame()
{
    QFETCH(Change, change);
    const std::vector<float> a = signal(0), b = signal(1), c = signal(2);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b), voiceC = filledVoice(c);
    Mixer mixer(kRate);
    CountingListener listener;
    mixer.setListener(&listener);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    output.rewrite(mixer, 0);
    output.render(mixer, 2000);
    QVERIFY(mixer.attach(voiceC.get()));
    output.render(mixer, 500); // c's first rendered frame: 2000
    mixer.start(voiceC.get());
    output.rewrite(mixer, 1000);
    output.render(mixer, 300);

    // In slot order, as the mixer sums them.
    std::vector<Part> parts = {{&a, 0, ~0ull}, {&b, 0, 0}, {&c, 1000, ~0ull}};
    if (change == Change::AVoiceStarts) {
        mixer.start(voiceB.get());
        parts[1] = {&b, 1500, ~0ull};
    } else {
        mixer.detach(voiceA.get());
        parts[0].end = 1500;
    }
    output.rewrite(mixer, 1500);
    output.render(mixer, 300);
    compareMix(output, parts);
}

namespace {

// The frames of each voice, in slot order.
using Voices = std::vector<std::vector<float>>;

// One stereo frame repeated, as a voice's frames.
std::vector<float> steady(float left, float right)
{
    std::vector<float> frames(std::size_t(kFrames) * 2);
    for (int n = 0; n < kFrames; ++n) {
        frames[std::size_t(n) * 2] = left;
        frames[std::size_t(n) * 2 + 1] = right;
    }
    return frames;
}

} // namespace

void TestMixer::limiterKeepsOverloadsWithinFullScale_data()
{
    QTest::addColumn<Voices>("voices");
    // Whether the sum comes back within full scale long enough for the gain to recover.
    QTest::addColumn<bool>("recovers");
    QTest::newRow("at full scale exactly") << Voices{steady(0.75f, -0.5f), steady(0.25f, -0.5f)} << true;
    QTest::newRow("two loud sines") << Voices{signal(0, kLoud), signal(1, kLoud)} << false;
    QTest::newRow("four loud sines") << Voices{signal(0, 0.9), signal(1, 0.9), signal(2, 0.9), signal(3, 0.9)} << false;
    QTest::newRow("one side far over, the other not") << Voices{signal(0, kQuiet), steady(2.5f, 0.1f)} << false;
    std::vector<float> spike = signal(0, kQuiet);
    spike[std::size_t(kRate / 20) * 2] = 3.0f;
    QTest::newRow("one loud frame, then quiet") << Voices{spike} << true;
}

// Whatever the voices sum to, no sample leaves full scale; both sides of a frame are scaled by
// the same gain, never raised, and the mix is untouched until the first frame over full scale
// (no look-ahead) and again once the gain has recovered.
void TestMixer::limiterKeepsOverloadsWithinFullScale()
{
    QFETCH(Voices, voices);
    QFETCH(bool, recovers);
    Mixer mixer(kRate);
    std::vector<std::unique_ptr<Voice>> attached;
    std::vector<Part> parts;
    for (const std::vector<float> &frames : voices) {
        attached.push_back(filledVoice(frames));
        QVERIFY(mixer.attach(attached.back().get()));
        mixer.start(attached.back().get());
        parts.push_back({&frames, 0, ~0ull});
    }
    Output output;
    for (int rendered = 0; rendered < kFrames; rendered += 1024)
        output.pull(mixer, std::min(1024, kFrames - rendered));

    bool overloaded = false;
    std::uint64_t lastReduced = 0;
    for (std::uint64_t position = 0; position < std::uint64_t(kFrames); ++position) {
        const float sum[2] = {expected(parts, position, 0), expected(parts, position, 1)};
        const float *got = &output.frames[position * 2];
        overloaded = overloaded || std::fabs(sum[0]) > 1.0f || std::fabs(sum[1]) > 1.0f;
        if (!overloaded) {
            QCOMPARE(got[0], sum[0]);
            QCOMPARE(got[1], sum[1]);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            QVERIFY2(std::fabs(got[side]) <= 1.0f, qPrintable(QString("frame %1: %2").arg(position).arg(got[side])));
            QVERIFY(std::fabs(got[side]) <= std::fabs(sum[side]));
            QVERIFY(got[side] * sum[side] >= 0);
        }
        if (got[0] != sum[0] || got[1] != sum[1])
            lastReduced = position;
        if (std::fabs(sum[0]) > 1e-3f && std::fabs(sum[1]) > 1e-3f)
            QVERIFY(std::fabs(got[0] / sum[0] - got[1] / sum[1]) < 1e-5f);
    }
    // A lone peak is forgotten: the mix ends untouched (its last 0.1 s at least).
    if (recovers)
        QVERIFY(lastReduced < std::uint64_t(kFrames - kRate / 10));
}

// Two damaged float files near the largest float sum to infinity: the mix must still be
// numbers within full scale (infinity times the limiter's gain of 0 would be NaN), and the
// sound after the overflow is heard again.
void TestMixer::overflowingSumsStayFinite()
{
    std::vector<float> huge = steady(3e38f, -3e38f);
    std::fill(huge.begin() + kFrames, huge.end(), 0.0f); // the second half is silence
    const std::vector<float> quiet = signal(0, kQuiet);
    Mixer mixer(kRate);
    auto first = filledVoice(huge), second = filledVoice(huge), third = filledVoice(quiet);
    for (Voice *voice : {first.get(), second.get(), third.get()}) {
        QVERIFY(mixer.attach(voice));
        mixer.start(voice);
    }
    Output output;
    for (int rendered = 0; rendered < kFrames; rendered += 1024)
        output.pull(mixer, std::min(1024, kFrames - rendered));
    for (std::size_t i = 0; i < output.frames.size(); ++i)
        QVERIFY2(std::isfinite(output.frames[i]) && std::fabs(output.frames[i]) <= 1.0f,
                 qPrintable(QString("frame %1 side %2: %3").arg(i / 2).arg(i % 2).arg(output.frames[i])));
    // Once the overflow is over, the quiet voice is heard again.
    const std::uint64_t last = std::uint64_t(kFrames - 1);
    QVERIFY(std::fabs(output.frames[last * 2]) + std::fabs(output.frames[last * 2 + 1]) > 0);
}

void TestMixer::rewriteDuringAGainReduction_data()
{
    QTest::addColumn<Change>("change");
    // How far back from the end of what was rendered the rewrite starts.
    QTest::addColumn<int>("back");
    QTest::newRow("a voice starts") << Change::AVoiceStarts << 1000;
    QTest::newRow("a voice goes") << Change::AVoiceGoes << 1000;
    QTest::newRow("nothing changes") << Change::Nothing << 1000;
    QTest::newRow("across the history's wrap") << Change::AVoiceStarts << 7000;
}

// Two loud voices keep the limiter reducing; a rewrite in the middle of that resumes it from
// where it was at that position, so the result is exactly what one uninterrupted pass over the
// same voices (the third let in, or the second taken away, at that position) gives.
void TestMixer::rewriteDuringAGainReduction()
{
    QFETCH(Change, change);
    QFETCH(int, back);
    const std::vector<float> a = signal(0, kLoud), b = signal(1, kLoud), c = signal(2, kQuiet);
    constexpr int kBefore = Voice::kHistoryFrames + 3000;
    const int from = kBefore - back;

    // Rewritten: a and b from 0, then the change at from, found out at kBefore.
    auto rewrittenA = filledVoice(a), rewrittenB = filledVoice(b), rewrittenC = filledVoice(c);
    Mixer rewritten(kRate);
    CountingListener listener;
    rewritten.setListener(&listener);
    QVERIFY(rewritten.attach(rewrittenA.get()));
    QVERIFY(rewritten.attach(rewrittenB.get()));
    QVERIFY(rewritten.attach(rewrittenC.get()));
    rewritten.start(rewrittenA.get());
    rewritten.start(rewrittenB.get());
    Output output;
    output.rewrite(rewritten, 0);
    output.render(rewritten, kBefore);
    const std::vector<float> queued = output.frames;
    if (change == Change::AVoiceStarts)
        rewritten.start(rewrittenC.get());
    else if (change == Change::AVoiceGoes)
        rewritten.detach(rewrittenB.get());
    output.rewrite(rewritten, std::uint64_t(from));
    output.render(rewritten, 2000);

    // Uninterrupted: the same, with the change made at from itself.
    auto plainA = filledVoice(a), plainB = filledVoice(b), plainC = filledVoice(c);
    Mixer plain(kRate);
    QVERIFY(plain.attach(plainA.get()));
    QVERIFY(plain.attach(plainB.get()));
    QVERIFY(plain.attach(plainC.get()));
    plain.start(plainA.get());
    plain.start(plainB.get());
    Output reference;
    reference.pull(plain, from);
    if (change == Change::AVoiceStarts)
        plain.start(plainC.get());
    else if (change == Change::AVoiceGoes)
        plain.detach(plainB.get());
    reference.pull(plain, kBefore + 2000 - from);

    // The rewrite starts in a reduction, or this would show nothing.
    const std::size_t at = std::size_t(from) * 2;
    QVERIFY(queued[at] != a[at] + b[at] || queued[at + 1] != a[at + 1] + b[at + 1]);
    QCOMPARE(output.frames.size(), reference.frames.size());
    for (std::size_t i = 0; i < output.frames.size(); ++i) {
        if (output.frames[i] != reference.frames[i])
            QFAIL(qPrintable(QString("frame %1 side %2: %3, not %4").arg(i / 2).arg(i % 2).arg(output.frames[i]).arg(reference.frames[i])));
    }
}

void TestMixer::retiredVoiceFadesOut_data()
{
    // How far back from the end of what was rendered the rewrite starts; -1: an output that
    // cannot rewrite, which fades from the next frame it pulls.
    QTest::addColumn<int>("back");
    // How far after the rewrite's start the fade begins.
    QTest::addColumn<int>("fadeDelay");
    QTest::newRow("one frame") << 1 << 0;
    QTest::newRow("40 ms") << 1920 << 0;
    QTest::newRow("less than the fade") << Voice::kFadeFrames / 2 << 0;
    QTest::newRow("no rewrite") << -1 << 0;
    QTest::newRow("fade delayed within what was rendered") << 1920 << 480;
    QTest::newRow("fade delayed across the end of what was rendered") << 1920 << 1800;
    QTest::newRow("fade delayed past what was rendered") << 1920 << 2400;
}

// A voice its player let go fades out from where the output next mixes (or as far after that
// as the output asks), over the fade's length, and then gives nothing; the voice that stays is
// untouched, sample for sample.
void TestMixer::retiredVoiceFadesOut()
{
    QFETCH(int, back);
    QFETCH(int, fadeDelay);
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a);
    auto voiceB = filledVoice(b);
    Voice *leaving = voiceB.get();
    Mixer mixer(kRate);
    CountingListener listener;
    if (back >= 0)
        mixer.setListener(&listener);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    mixer.start(voiceB.get());
    output.pull(mixer, 3000);

    mixer.retire(std::move(voiceB));
    QVERIFY(mixer.hasFadesPending());
    std::uint64_t fadeFrom = mixer.position();
    if (back >= 0) {
        QCOMPARE(listener.changes, 3);
        output.render(mixer, 500); // it plays on until the output rewrites
        fadeFrom = mixer.position() - std::uint64_t(back);
        // With no sound coming in, the wait for one under a new sound does not apply.
        output.rewrite(mixer, fadeFrom, fadeDelay, 0, 4000);
        fadeFrom += std::uint64_t(fadeDelay);
    }
    output.pull(mixer, 3000);
    QVERIFY(!mixer.hasFadesPending());

    compareMix(output, {{&a, 0, ~0ull}, {&b, 0, fadeFrom, true}});
    QVERIFY(!leaving->isGone()); // a rewrite may still reach the fade
}

// The output could not place a start in time (its server stopped answering): the voice is never
// let in, and says so to its player; the voice already playing is untouched.
void TestMixer::droppedStartNeverSounds()
{
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b);
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    mixer.start(voiceA.get());
    output.rewrite(mixer, 0);
    output.render(mixer, 2000);
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceB.get());
    QCOMPARE(mixer.dropStarts(), 1);
    QVERIFY(voiceB->wasStartDropped() && voiceB->state() == Voice::State::Silent);
    QVERIFY(!voiceA->wasStartDropped());
    output.rewrite(mixer, 1000); // the answer comes after all
    output.render(mixer, 1000);
    compareMix(output, {{&a, 0, ~0ull}});
}

// The server came back and the output made a new stream: a sound stopped while it was away,
// never faded since, gives nothing more, not its fade either (the new stream holds nothing of it
// to fade from); the sound still playing goes on where it was.
void TestMixer::voicesTakenAwayGiveNothingToANewStream()
{
    const std::vector<float> a = signal(0), b = signal(1);
    auto voiceA = filledVoice(a), voiceB = filledVoice(b);
    Voice *leaving = voiceB.get();
    Mixer mixer(kRate);
    Output output;
    QVERIFY(mixer.attach(voiceA.get()));
    QVERIFY(mixer.attach(voiceB.get()));
    mixer.start(voiceA.get());
    mixer.start(voiceB.get());
    output.rewrite(mixer, 0);
    output.render(mixer, 2000);
    mixer.retire(std::move(voiceB)); // STOP while the server is away: no rewrite fades it
    mixer.endLeavingVoicesAtOnce();
    QVERIFY(leaving->isFadedOut());
    QVERIFY(!mixer.hasFadesPending());
    output.rewrite(mixer, mixer.position());
    output.render(mixer, 1000);
    compareMix(output, {{&a, 0, ~0ull}, {&b, 0, 2000}});
}

// The output's thread asks after the voices (whether the mix is quiet, dropping late starts,
// ending what a lost stream held, whether the voices are buffered) while the opening side lets go
// of voices that went: it never reads a voice being freed. A read without a pass that detach()
// waits for shows in a ThreadSanitizer or AddressSanitizer build (the race is too short to crash
// an ordinary one).
void TestMixer::outputsQuestionsNeverMeetAFreedVoice()
{
    constexpr int kVoices = 5000;
    constexpr int kVoiceFrames = 256;
    const std::vector<float> frames(std::size_t(kVoiceFrames) * 2, 0.1f);
    Mixer mixer(kRate);
    std::atomic<bool> done{false};
    std::thread output([&] {
        std::vector<float> block(std::size_t(Voice::kHistoryFrames) * 2);
        while (!done.load()) {
            mixer.pull(block.data(), 4096); // far enough on that faded voices go soon
            (void)mixer.isQuiet();
            (void)mixer.isBuffered(1);
            (void)mixer.dropStarts();
            mixer.endLeavingVoicesAtOnce();
        }
    });
    for (int i = 0; i < kVoices; ++i) {
        auto voice = std::make_shared<Voice>(kVoiceFrames);
        voice->ring().write(frames.data(), kVoiceFrames);
        if (!mixer.attach(voice.get()))
            continue; // every slot holds a voice still fading: the next attach lets them go
        mixer.start(voice.get());
        mixer.retire(std::move(voice)); // freed here when its start was dropped, else once gone
        mixer.releaseGoneVoices();
    }
    done = true;
    output.join();
    mixer.releaseGoneVoices();
}

QTEST_GUILESS_MAIN(TestMixer)
#include "tst_mixer.moc"
