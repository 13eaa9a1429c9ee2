#pragma once

#include "outputbackend.h"
#include "mixer.h"
#include "restpolicy.h"
#include "serverliveness.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;
struct spa_source;

// Sound output through PipeWire's own stream API: one playback stream (pw_stream) for the
// program, which the system's sound settings show as "Zirvel", as they show the libpulse
// output's, and may move to another device; the stream follows where it is moved.
//
// The graph pulls the stream once per cycle, and the stream pulls the mixer in that cycle
// (Mixer::pull, as SDL's callback does): nothing is queued ahead, so a start, a STOP and a fade
// land on the next cycle, with nothing to write over. While a press may come the stream asks for
// a small quantum (kAwakeQuantum frames at kRate, node.latency), which the whole graph then runs
// at; a few seconds after the last sound, with nothing foretelling a press (RestPolicy), the
// stream is made inactive: it asks for nothing, the graph goes back to its own quantum and the
// server may let its device sleep. Whatever foretells a press (pressMayCome()), and the press
// itself, make it active again; while the pointer lies on the window (pointerOver()) it does not
// rest at all. Made inactive, the stream keeps its place (its sink, its volume).
//
// Threads:
// - PipeWire's main loop thread (pw_thread_loop "zirvel-sound") does everything that talks to
//   the server: connecting, the stream's state, retrying, the liveness checks and the rest.
// - The context's data thread calls the process callback once per graph cycle: it takes a buffer,
//   pulls the mixer into it and hands it back; no allocation, no lock, no I/O, no logging. A cycle
//   with no buffer, or that the graph ran without us, is counted in underflows().
// - The thread that opens players calls ensureOpen() and pressMayCome(), and, through the mixer,
//   mixChanged(); they hold the main loop's lock for microseconds and never wait for the server.
// The main loop thread is the mixer's output thread too at the few moments it has to be
// (dropping starts a server does not answer for, ending fades a new stream never had): it takes
// the mixing over from the data thread by an atomic flag, and the data thread plays that cycle's
// silence instead of waiting (never in ordinary playing).
//
// Whether the server answers, ServerLiveness decides, as for the libpulse output: the question is
// a round trip (pw_core_sync) sent whenever a sound starts or goes; anything heard from the server
// (a reply, a state change, a graph cycle) answers it. A press is refused only once a question has
// waited about a second with nothing heard; a connection that hears nothing for three seconds is
// given up and made anew; when the server goes away the output looks for it again every
// kRetryInterval, and players still open play on once it is back.
class PipeWireOutput final : public OutputBackend, private Mixer::Listener
{
public:
    static constexpr int kRate = 48000;
    // What the stream asks the graph for while awake: 128 frames at 48 kHz, 2.7 ms a cycle.
    static constexpr int kAwakeQuantum = 128;

    // Whether a PipeWire server takes connections where this process's PipeWire client would
    // connect ($PIPEWIRE_REMOTE, or pipewire-0 in $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR, never
    // a system-wide one elsewhere), and, where PULSE_SERVER names the PulseAudio server to use,
    // whether that is this PipeWire's own (its runtime folder's pulse/native). Asks nothing of the
    // server: a connect() on its socket, which returns at once, hung server or not.
    static bool serverListens();

    explicit PipeWireOutput(Mixer &mixer);
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput &) = delete;
    PipeWireOutput &operator=(const PipeWireOutput &) = delete;

    // Starts connecting without waiting, so that the first press finds the stream ready.
    void connectSoon();
    void ensureOpen() override;
    bool mayGiveWay() const override;
    void pressMayCome() override;
    void pointerOver(bool over) override;
    int underflows() const override { return m_underflows.load(std::memory_order_relaxed); }

private:
    enum class Link { Down, Connecting, Ready };
    // PipeWire's listeners and callbacks, which call the members below.
    struct Hooks;

    void mixChanged() noexcept override;

    // On the data thread, once per graph cycle.
    void process() noexcept;

    // On the main loop's thread, or with its lock held.
    void connect() noexcept;
    void openStream() noexcept;
    void closeConnection() noexcept;
    void fail(const std::string &error) noexcept;
    void streamReady() noexcept;
    void rest() noexcept;
    void wakeForPress() noexcept;
    void wake() noexcept;
    void askServer() noexcept;
    void heard() noexcept;
    // What the data thread heard (graph cycles) since the last look, told to the liveness.
    void noteCycles() noexcept;
    void scheduleCheck() noexcept;
    void check() noexcept;
    void restTick() noexcept;
    // Runs what only the mixer's output thread may run, with the data thread kept out meanwhile.
    template<typename Call>
    void asOutputThread(Call call) noexcept;
    void armTimer(spa_source *timer, std::uint64_t afterUs, std::uint64_t intervalUs = 0) noexcept;
    void disarmTimer(spa_source *timer) noexcept;

    Mixer &m_mixer;
    const std::string m_socket;
    pw_thread_loop *m_loop = nullptr;
    std::unique_ptr<Hooks> m_hooks;

    // Everything below is touched on the main loop's thread, or with its lock held.
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    spa_source *m_retry = nullptr;
    spa_source *m_check = nullptr;
    spa_source *m_cleanup = nullptr;
    spa_source *m_restTick = nullptr;
    Link m_link = Link::Down;
    bool m_loopStarted = false;
    // No PipeWire context could be made here (its modules are missing): another output may play.
    bool m_noContext = false;
    std::string m_error;
    ServerLiveness m_liveness;
    RestPolicy m_rest{RestPolicy::restAfterFromEnvironment()};
    int m_askedSeq = -1;
    bool m_asking = false;
    // The latest graph cycle told to the liveness, and the rest's last look (monotonic µs).
    std::uint64_t m_cycleHeardUs = 0;
    std::uint64_t m_lastTickUs = 0;

    // Shared with the data thread.
    // The stream the data thread pulls for; set before it is connected, cleared once destroyed.
    std::atomic<pw_stream *> m_pulled{nullptr};
    // Taken by whoever runs the mixer's output-thread calls: the data thread, or the main loop's
    // thread at the moments described above.
    std::atomic<bool> m_mixing{false};
    // Set on the opening side when a sound starts or goes: the next cycle stamps its write.
    std::atomic<bool> m_changed{false};
    // Set when the stream (re)starts: the next cycle's position starts a new count.
    std::atomic<bool> m_positionReset{true};
    std::atomic<std::uint64_t> m_lastCycleUs{0};
    std::atomic<std::uint64_t> m_lastSoundUs{0};
    std::atomic<int> m_cycleFrames{0};
    std::atomic<int> m_underflows{0};
    // The data thread's own: where the graph stood at the last cycle, and what it took then.
    std::uint64_t m_lastTicks = 0;
    std::uint64_t m_lastFrames = 0;
};
