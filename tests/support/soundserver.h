#pragma once

// A private sound server for tests and benchmarks: PulseAudio, or PipeWire with its session
// manager and its PulseAudio server, in a temporary folder of its own, with one null sink
// ("zsink", float32le, 48000 Hz, stereo) as the default sink. Nothing of it reaches a real
// desktop, and two servers started at once (by two tests) never meet.
//
// Its processes are children of the thread that starts them and die with it (PR_SET_PDEATHSIG),
// also when the test is killed: start the server from a thread that lives as long as it is used.
// All calls are blocking and need no Qt event loop.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QProcess;

class SoundServer
{
public:
    enum class Kind { PulseAudio, PipeWire };

    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr auto kSink = "zsink";
    static constexpr auto kMonitor = "zsink.monitor";

    explicit SoundServer(Kind kind);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Whether the programs this kind of server needs are installed.
    static bool available(Kind kind);

    // Starts the server and returns once a client gets an answer and zsink is the default sink.
    bool start();
    // Ends every process of the server at once (SIGKILL), as a crash would; its socket is gone.
    void kill();
    // start() again at the same socket, so clients with the same environment find it. A pacer
    // that ran is started again too.
    bool restart();
    bool isRunning() const;

    // What a client needs to reach this server and nothing else: its own home, runtime folder and
    // socket; no session bus, no sound settings of the caller's desktop.
    QProcessEnvironment environment() const;
    // Points this process's own libpulse (HOME, XDG_*, PULSE_*) at this server.
    void useInThisProcess() const;
    // "unix:<socket>", as PULSE_SERVER and pa_context_connect take it.
    QString address() const;

    // Takes the null sink away (the server then has none), and puts it back as the default.
    bool removeSink();
    bool addSink();
    // Stops every process of the server (SIGSTOP), as a hung server; and lets them go on.
    void freeze();
    void thaw();

    // Runs pactl against this server; its standard output, and its exit code if asked for.
    QString pactl(const QStringList &arguments, int *exitCode = nullptr) const;

    // A second client that holds the sink at small blocks, as a game or a call does: pacat with
    // the given latency, playing silence. Returns once the server lists it.
    bool startPacer(int latencyMsec);
    void stopPacer();

    // The server's processes (for a benchmark that reads what they cost).
    std::vector<qint64> processIds() const;

    Kind kind() const { return m_kind; }
    QString name() const; // "pulseaudio" or "pipewire"
    QString folder() const { return m_dir.path(); }
    // What the server's processes wrote on their standard error, for a failure's message.
    QString log() const;

private:
    QString runtimeDir() const;
    QString socketPath() const;
    QProcessEnvironment serverEnvironment() const;
    QProcess *launch(const QString &program, const QStringList &arguments);
    bool waitForFile(const QString &path) const;
    bool waitUntilAnswering() const;
    bool makeZsinkDefault();
    bool loadSink();
    bool startPulseAudio();
    bool startPipeWire();
    bool allRunning() const;
    void endPacer();

    Kind m_kind;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in start order
    std::unique_ptr<QProcess> m_pacer;
    int m_pacerLatencyMsec = 0;
};
