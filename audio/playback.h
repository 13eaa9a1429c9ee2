#pragma once

#include "decoder.h"
#include "voice.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Mixer;

// One open sound: its decoder, the thread that keeps its voice's ring filled, and the voice
// that the mixer plays. Built entirely on the caller's thread before the mixer sees it.
//
// The decoder is shared between the caller's thread (opening, rewinding) and the decoding
// thread; m_mutex guards it. The mixer never touches it, only the voice.
class Playback
{
public:
    // Opens the file, decodes its first block and hands the voice, silent, to the mixer.
    // Throws EMCIDeviceError; nothing is left behind after a failure.
    Playback(const QString &path, Mixer &mixer);
    // Ends the decoding thread, then hands the voice to the mixer to fade out.
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    // Lets the mixer take the voice's audio; at the end of the sound, first goes back to its start.
    void play() noexcept;
    bool isPlaying() const noexcept;
    bool isAtEnd() const noexcept;

private:
    void run() noexcept;
    // Decodes into the ring until limitFrames more are queued, the ring is full or the sound
    // is over. The caller holds m_mutex, or is the constructor.
    void fill(int limitFrames) noexcept;
    int firstBlockFrames() const noexcept;

    Mixer &m_mixer;
    Decoder m_decoder;
    std::unique_ptr<Voice> m_voice;
    std::vector<float> m_scratch;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
