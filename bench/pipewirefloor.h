#pragma once

// The native floor of the click-to-sound benchmark on PipeWire: the smallest pw_stream client
// that does what the sound board should do there. It asks the graph for a quantum (node.latency)
// as the board does while awake, plays silence, and starts a tone in the very next process
// callback after trigger(). Whatever delay is left is the graph's own.
//
// Thread contract: start(), trigger() and stop() from one thread; trigger() only sets an atomic
// flag, which the stream's real-time process callback takes.

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;

class PipeWireFloor
{
public:
    PipeWireFloor();
    ~PipeWireFloor();
    PipeWireFloor(const PipeWireFloor &) = delete;
    PipeWireFloor &operator=(const PipeWireFloor &) = delete;

    // Connects to the PipeWire server at socket (an absolute path) and plays silence on its
    // default sink at quantum frames per cycle at rate; tone (interleaved stereo at rate) is what
    // trigger() starts. Returns once the stream runs, or false after a few seconds.
    bool start(const QByteArray &socket, int quantum, int rate, std::vector<float> tone);
    void trigger() { m_triggered.store(true, std::memory_order_release); }
    void stop();
    // Cycles in which no buffer was free to fill.
    std::int64_t underflows() const { return m_underflows.load(std::memory_order_relaxed); }

private:
    struct Hooks;
    void process() noexcept;

    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    std::unique_ptr<Hooks> m_hooks;
    std::vector<float> m_tone;
    std::size_t m_played = 0; // samples of the tone played; the data thread's own
    std::atomic<bool> m_triggered{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<std::int64_t> m_underflows{0};
};
