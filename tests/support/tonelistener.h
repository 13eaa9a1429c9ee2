#pragma once

// Which tones sound at a sink, told apart by frequency: listens to a MonitorRecorder's recording
// of tones of one amplitude and known, distinct frequencies (none a harmonic of another).
//
// A tone sounds when its level reaches half the amplitude, and is silent below a tenth. Levels
// are measured in short slices and judged by the median slice: a dropout in the output shifts a
// tone's phase, which cancels part of it in a long slice, and its click spreads over every
// frequency of its own slice. Bursts (a few milliseconds of a tone, as a sound let out by mistake
// or a fade gives) are found by fitting every tone at once over sliding windows of 10 ms, and a
// probe frequency that no tone has: a click (a cut, a dropout) spreads over every frequency and
// raises the probe as much as a tone, a burst of a tone raises that tone alone.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <vector>

class MonitorRecorder;

class ToneListener
{
public:
    // How long one listen() records, and the bound on waiting for the expected sound.
    static constexpr int kListenMs = 400;
    static constexpr int kPatienceMs = 30000;

    // probe: a frequency that none of the tones has, as far from them as they are from each other.
    ToneListener(const MonitorRecorder &recorder, std::vector<double> frequencies, double amplitude, double probe);

    double sounding() const { return m_amplitude * 0.5; }
    double silent() const { return m_amplitude * 0.1; }

    struct Level
    {
        double typical = 0; // the median of the slices
        double loudest = 0;
    };
    // What sounds in the next kListenMs recorded from now on, per frequency.
    std::map<double, Level> listen() const;
    double levelOf(double frequency) const { return listen().at(frequency).typical; }
    // Empty when exactly the given tones sound and no other; otherwise what was heard.
    QString mismatch(const std::map<double, Level> &levels, const QList<double> &frequencies) const;
    // Listens until exactly the given tones sound and no other, and returns an empty text; or what
    // was heard last, should that not come within kPatienceMs or the recording end meanwhile.
    QString soundsExactly(const QList<double> &frequencies) const;

    // Waits until the frames before endFrame are recorded (or the recording ended), for
    // kPatienceMs at most; whether they were.
    bool waitForFrames(qint64 endFrame) const;
    // The loudest any 10 ms of frequency sounds in frames [from, to) of the recording, counting
    // only windows where it sounds at least twice as loud as the probe (not a click).
    double loudestBurst(double frequency, qint64 from, qint64 to) const;
    // The first frame from which on frequency stays silent until frame to (to itself if it sounds
    // at the end), judged on 10 ms windows.
    qint64 silentFrom(double frequency, qint64 from, qint64 to) const;

private:
    // The fitted amplitude of each frequency in each 10 ms window (5 ms apart) of [from, to):
    // windows[i][k] for frequency k of the window starting at from + i * hop.
    std::vector<std::vector<double>> burstLevels(qint64 from, qint64 to) const;

    const MonitorRecorder &m_recorder;
    std::vector<double> m_frequencies;
    double m_amplitude;
    double m_probe;
};
