// The mixer's rewrite of audio already handed to the output, pulled with no device: a voice let
// in at a position gives exactly the mix it would have given had it been there from that
// position on, and a voice taken away gives exactly the mix without it; everything else stays
// as it was, sample for sample.
#include "mixer.h"
#include "voice.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 40000;

// A voice whose frames are known: three different, loud signals, so that sums clip.
std::vector<float> signal(int which)
{
    std::vector<float> frames(std::size_t(kFrames) * 2);
    for (int n = 0; n < kFrames; ++n) {
        const double t = double(n) / kRate;
        frames[std::size_t(n) * 2] = float(0.6 * std::sin(2 * 3.14159265 * (300 + 170 * which) * t));
        frames[std::size_t(n) * 2 + 1] = float(0.6 * std::cos(2 * 3.14159265 * (210 + 90 * which) * t));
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
    void rewrite(Mixer &mixer, std::uint64_t from)
    {
        std::vector<float> block(std::size_t(Voice::kHistoryFrames) * 2);
        const int count = mixer.rewrite(from, block.data());
        std::copy_n(block.begin(), std::size_t(count) * 2, frames.begin() + std::ptrdiff_t((mixer.position() - count) * 2));
    }
};

// One voice's part at an output position: its frame (position - start), or nothing. A part that
// fades goes on past end for the fade's length, times the fade's gain.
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

// The mix as the mixer must make it: each sample summed over the parts in slot order, then clipped.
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
    return std::clamp(sum, -1.0f, 1.0f);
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
    void retiredVoiceFadesOut_data();
    void retiredVoiceFadesOut();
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

void TestMixer::retiredVoiceFadesOut_data()
{
    // How far back from the end of what was rendered the rewrite starts; -1: an output that
    // cannot rewrite, which fades from the next frame it pulls.
    QTest::addColumn<int>("back");
    QTest::newRow("one frame") << 1;
    QTest::newRow("40 ms") << 1920;
    QTest::newRow("less than the fade") << Voice::kFadeFrames / 2;
    QTest::newRow("no rewrite") << -1;
}

// A voice its player let go fades out from where the output next mixes, over the fade's
// length, and then gives nothing; the voice that stays is untouched, sample for sample.
void TestMixer::retiredVoiceFadesOut()
{
    QFETCH(int, back);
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
        output.rewrite(mixer, fadeFrom);
    }
    output.pull(mixer, 2000);
    QVERIFY(!mixer.hasFadesPending());

    compareMix(output, {{&a, 0, ~0ull}, {&b, 0, fadeFrom, true}});
    QVERIFY(!leaving->isGone()); // a rewrite may still reach the fade
}

QTEST_GUILESS_MAIN(TestMixer)
#include "tst_mixer.moc"
