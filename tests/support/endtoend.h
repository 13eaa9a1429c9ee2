#pragma once

// The whole program the way people use it, for the end-to-end tests: a private sound server
// (PulseAudio, or PipeWire) with a null sink and a recorder of what it plays, a listener that
// tells the folder's tones apart by frequency, an X server of the test's own with the real
// program on it (DesktopProgram), and presses on entries by their names.
//
// Made as a member of the test object; start() and startServer() from initTestCase (or
// startServer() in each case, for a server of a kind and state of the case's own). Everything it
// starts ends with it. The program runs with the server's environment (no SDL driver, so it uses
// its own output), a private runtime folder, and its messages in English.

#include "desktopprogram.h"
#include "monitorrecorder.h"
#include "soundserver.h"
#include "tonelistener.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

class EndToEnd
{
public:
    // The tones a folder holds, by file name; every one distinct and none a harmonic of another.
    using Tones = std::map<QString, double>;

    // probe: a frequency that no file has, as far from the tones as they are from each other.
    EndToEnd(const Tones &tones, double amplitude, double probe);
    ~EndToEnd();
    EndToEnd(const EndToEnd &) = delete;
    EndToEnd &operator=(const EndToEnd &) = delete;

    // Checks that the tools are there, makes the runtime folder, starts the X server (with the
    // accessibility bus, so that the error box can be read, if asked). Empty when all is up;
    // otherwise what is not.
    QString start(bool readErrorBoxes = false);
    // Starts the sound server and its recorder, at the recorder's latency: again after the
    // server's kill() (same socket, so the program finds it again), or a new one of another kind
    // or after endServer(). The recording starts over. False also where that kind of server is
    // not installed (scripts/install-deps.sh --test).
    bool startServer(SoundServer::Kind kind = SoundServer::Kind::PulseAudio, int recorderLatencyMs = kRecorderLatencyMs);
    // Ends the server (let go on first, should a test have stopped it) and its recording; the
    // next startServer() makes a new one.
    void endServer();
    // Starts the program in folder, with extra added to its environment, and waits for its
    // window; the folder's names as its lists show them are read at the same time, for press().
    bool startProgram(const QString &folder, const QProcessEnvironment &extra = {});
    // Ends the program (SIGKILL) if it still runs.
    void endProgram() { m_desktop.kill(); }
    // Ends everything this started.
    void stop();

    // A folder of the test's own, and the program's home and runtime folder (what it may write).
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString home() const;
    QString runtime() const { return path("runtime"); }
    // Writes the tones into folder (replacing what was there under their names), seconds long.
    bool writeTones(const QString &folder, double seconds) const;

    // Presses the entry of that name in column (1 to 4), as listed when the program started.
    void press(int column, const QString &name);
    // Whether the program's stream is at the server; with state, whether the server's listing of
    // it says so too ("Corked: yes").
    bool streamIsAtServer(const QString &state = {}) const;

    DesktopProgram &desktop() { return m_desktop; }
    QProcess &program() { return m_desktop.process(); }
    // The server of the latest startServer().
    SoundServer &server() { return *m_server; }
    MonitorRecorder &recorder() { return m_recorder; }
    ToneListener &listener() { return m_listener; }
    QString soundsExactly(const QList<double> &frequencies) const { return m_listener.soundsExactly(frequencies); }
    double levelOf(double frequency) const { return m_listener.levelOf(frequency); }

    // The bound on the recorder's latency, as a desktop's sound settings record.
    static constexpr int kRecorderLatencyMs = 20;

private:
    const Tones m_tones;
    const double m_amplitude;
    QTemporaryDir m_root;
    DesktopProgram m_desktop;
    std::unique_ptr<SoundServer> m_server;
    MonitorRecorder m_recorder;
    ToneListener m_listener;
    QStringList m_listed; // the names as the lists show them
};
