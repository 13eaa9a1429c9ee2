/*
 * Runs a private PulseAudio or PipeWire server as child processes, with its home, runtime
 * directory, sockets and log in a directory of its own. Starting launches the programs in order of
 * dependence, waits until pactl gets an answer, and makes the null sink the default. The process
 * list is shared by starting, freezing and killing; the pacer, a client playing silence, is held
 * apart from it. Its latency is remembered so that a restart can bring it back. Waiting is done by
 * polling, with no event loop needed.
 */
#include "soundserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// How long a server, a pactl call or a pacer gets before it counts as failed. Generous: a loaded
// CI machine starts PipeWire and WirePlumber in a second or two.
constexpr int kPatienceMs = 30000;
// Pause between two polls; with the patience above, a wait makes at most about 600 rounds.
constexpr int kPollMs = 50;

// Includes the client tools, since starting relies on pactl and the pacer on pacat.
QStringList programsOf(SoundServer::Kind kind)
{
    if (kind == SoundServer::Kind::PulseAudio)
        return {"pulseaudio", "pactl", "pacat"};
    return {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "pacat"};
}

// Children go with the thread that started them, also when the test is killed.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

SoundServer::SoundServer(Kind kind)
    : m_kind(kind),
      m_dir(QDir::tempPath() + "/zirvel-" + (kind == Kind::PulseAudio ? "pulseaudio" : "pipewire") + "-XXXXXX")
{
    for (const char *sub : {"home/.config", "home/.local/state", "runtime/pulse"})
        QDir().mkpath(m_dir.filePath(sub));
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Runtime directories are expected to be open to their owner alone, so the rights are narrowed
    // whatever the umask gave.
    QFile::setPermissions(runtimeDir(), ownerOnly);
    QFile::setPermissions(runtimeDir() + "/pulse", ownerOnly);
}

SoundServer::~SoundServer()
{
    kill();
}

bool SoundServer::available(Kind kind)
{
    for (const QString &program : programsOf(kind))
        if (QStandardPaths::findExecutable(program).isEmpty())
            return false;
    return true;
}

QString SoundServer::name() const
{
    return m_kind == Kind::PulseAudio ? QStringLiteral("pulseaudio") : QStringLiteral("pipewire");
}

QString SoundServer::runtimeDir() const
{
    return m_dir.filePath("runtime");
}

QString SoundServer::socketPath() const
{
    return runtimeDir() + "/pulse/native";
}

QString SoundServer::address() const
{
    return "unix:" + socketPath();
}

QProcessEnvironment SoundServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings such as PULSE_SINK in the caller's environment would steer clients elsewhere, so
    // they are dropped before this server's own values go in.
    for (const QString &key : env.keys())
        if (key.startsWith("PULSE_") || key.startsWith("PIPEWIRE_"))
            env.remove(key);
    // Without this, programs could reach the user's session bus. serverEnvironment() puts a
    // private bus in its place for PipeWire.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QString home = m_dir.filePath("home");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_RUNTIME_DIR", runtimeDir());
    env.insert("PULSE_RUNTIME_PATH", runtimeDir() + "/pulse");
    env.insert("PULSE_STATE_PATH", home + "/.local/state/pulse");
    env.insert("PULSE_SERVER", address());
    return env;
}

QProcessEnvironment SoundServer::serverEnvironment() const
{
    QProcessEnvironment env = environment();
    if (m_kind == Kind::PipeWire)
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/bus");
    return env;
}

// Changes the environment of the whole process, and does not restore it. Variables that
// environment() drops are unset first, then its own values are set: PULSE_SINK disappears, while
// PULSE_SERVER is overwritten.
void SoundServer::useInThisProcess() const
{
    const QProcessEnvironment ours = environment();
    for (const QString &key : QProcessEnvironment::systemEnvironment().keys())
        if (!ours.contains(key))
            qunsetenv(key.toLocal8Bit().constData());
    for (const char *key : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH",
                            "PULSE_STATE_PATH", "PULSE_SERVER"})
        qputenv(key, ours.value(key).toLocal8Bit());
}

QString SoundServer::log() const
{
    QFile file(m_dir.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Starts one server program and adds it to the process list only once it has started; otherwise
// returns null. The returned pointer stays owned by the list and is valid until kill(). All
// programs append to one log, which log() reads back.
QProcess *SoundServer::launch(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(serverEnvironment());
    process->setWorkingDirectory(m_dir.path());
    process->setChildProcessModifier(dieWithParent);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(m_dir.filePath("server.log"), QIODevice::Append);
    process->start(program, arguments);
    if (!process->waitForStarted(kPatienceMs))
        return nullptr;
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

// True for an empty list as well, which is why isRunning() also asks for at least one process.
bool SoundServer::allRunning() const
{
    for (const auto &process : m_processes)
        if (process->state() != QProcess::Running)
            return false;
    return true;
}

std::vector<qint64> SoundServer::processIds() const
{
    std::vector<qint64> ids;
    for (const auto &process : m_processes)
        ids.push_back(process->processId());
    return ids;
}

bool SoundServer::isRunning() const
{
    return !m_processes.empty() && allRunning();
}

// Used for sockets: a program's socket file appearing is the sign that the next program can be
// launched. Gives up when time runs out or a process is no longer reported as running.
bool SoundServer::waitForFile(const QString &path) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kPatienceMs && allRunning()) {
        if (QFile::exists(path))
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}

bool SoundServer::waitUntilAnswering() const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kPatienceMs && allRunning()) {
        int code = -1;
        // A successful info call needs a full connection and a reply, which says more than the
        // socket file's existence.
        pactl({"info"}, &code);
        if (code == 0)
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}

// PipeWire's session manager learns of a new sink a moment after it was made, and only then
// takes it as the default: ask again until the server reports it.
bool SoundServer::makeZsinkDefault()
{
    // The closing newline makes the whole name match, so a sink whose name merely begins the same
    // way does not count.
    const QString wanted = QStringLiteral("Default Sink: %1\n").arg(kSink);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kPatienceMs && allRunning()) {
        if (pactl({"info"}).contains(wanted))
            return true;
        pactl({"set-default-sink", kSink});
        QThread::msleep(kPollMs);
    }
    return false;
}

bool SoundServer::startPulseAudio()
{
    QFile script(m_dir.filePath("server.pa"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // Each arg() fills the lowest marker left, so the sink's name lands in both the first and the
    // last line. The socket path must be the one address() hands to clients.
    script.write(QStringLiteral("load-module module-null-sink sink_name=%1 format=float32le rate=%2 channels=%3\n"
                                "load-module module-native-protocol-unix auth-anonymous=1 socket=%4\n"
                                "set-default-sink %1\n")
                     .arg(kSink).arg(kRate).arg(kChannels).arg(socketPath())
                     .toUtf8());
    script.close();
    // The server runs from the script alone, with no default configuration. It stays in the
    // foreground so that the child's process ID is the server's own, which freeze() and kill()
    // signal, and it does not exit when idle between clients.
    return launch("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no", "--system=false",
                                 "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                                 "--log-target=stderr", "--log-level=warning"})
        && waitUntilAnswering();
}

// Loads the sink at run time with the same name, format, rate and channels as the PulseAudio
// script, so recordings look alike on both servers.
bool SoundServer::loadSink()
{
    int code = -1;
    pactl({"load-module", "module-null-sink", QStringLiteral("sink_name=%1").arg(kSink), "format=float32le",
           QStringLiteral("rate=%1").arg(kRate), QStringLiteral("channels=%1").arg(kChannels)},
          &code);
    return code == 0;
}

bool SoundServer::removeSink()
{
    const QString modules = pactl({"list", "short", "modules"});
    for (const QString &line : modules.split('\n')) {
        if (!line.contains("module-null-sink") || !line.contains(QStringLiteral("sink_name=%1").arg(kSink)))
            continue;
        int code = -1;
        // The first tab-separated field is the module's index, which is what unloading takes: a
        // line starting with 23 unloads module 23. When no line matches, the result is false.
        pactl({"unload-module", line.section('\t', 0, 0)}, &code);
        return code == 0;
    }
    return false;
}

bool SoundServer::addSink()
{
    return loadSink() && makeZsinkDefault();
}

// SIGSTOP halts the processes with their sockets still open, so clients meet a silent server and
// not a closed connection. The pacer is not in this list and is not stopped. Calls to pactl would
// wait out their patience until thaw().
void SoundServer::freeze()
{
    for (auto &process : m_processes)
        ::kill(pid_t(process->processId()), SIGSTOP);
}

void SoundServer::thaw()
{
    for (auto &process : m_processes)
        ::kill(pid_t(process->processId()), SIGCONT);
}

bool SoundServer::startPipeWire()
{
    // A session bus of its own, for WirePlumber; then the graph, its session manager and its
    // PulseAudio server, each a direct child so each dies with us.
    const QString bus = runtimeDir() + "/bus";
    // Each stage waits for the socket the next one connects to; launching them all at once would
    // be a race.
    if (!launch("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus})
        || !waitForFile(bus))
        return false;
    if (!launch("pipewire", {}) || !waitForFile(runtimeDir() + "/pipewire-0"))
        return false;
    // No file is awaited for these two: the pactl answer shows that the PulseAudio side is up, and
    // only then can the sink be loaded.
    return launch("wireplumber", {}) && launch("pipewire-pulse", {}) && waitUntilAnswering() && loadSink();
}

// Does nothing when the server already runs. On failure the log is printed and whatever did start
// is killed, so no half-started server remains.
bool SoundServer::start()
{
    if (isRunning())
        return true;
    kill(); // what is left of a server that died
    const bool started = (m_kind == Kind::PulseAudio ? startPulseAudio() : startPipeWire()) && makeZsinkDefault();
    if (!started) {
        qWarning("The %s server did not start. Its log:\n%s", qPrintable(name()), qPrintable(log()));
        kill();
    }
    return started;
}

void SoundServer::kill()
{
    endPacer(); // restart() starts it again
    // All processes are signalled before any is waited for, so they end side by side. SIGKILL also
    // ends processes that freeze() has stopped.
    for (auto &process : m_processes)
        if (process->state() != QProcess::NotRunning)
            ::kill(pid_t(process->processId()), SIGKILL);
    for (auto &process : m_processes)
        process->waitForFinished(kPatienceMs);
    m_processes.clear();
    // Killed programs leave their socket files behind. A stale one would satisfy waitForFile() at
    // once on the next start, before the new program listens.
    for (const QString &socket : {socketPath(), runtimeDir() + "/pipewire-0", runtimeDir() + "/bus"})
        QFile::remove(socket);
}

bool SoundServer::restart()
{
    const int pacer = m_pacerLatencyMsec;
    kill();
    // The pacer's latency doubles as the wish for one: 0 means none was asked for. After
    // startPacer(5), a restart runs startPacer(5) again once the server is up.
    return start() && (pacer == 0 || startPacer(pacer));
}

QString SoundServer::pactl(const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setChildProcessModifier(dieWithParent);
    process.start("pactl", arguments);
    // A call that overruns, for instance against a frozen server, is killed and reaped; its exit
    // then counts as a crash and is reported as -1.
    if (!process.waitForFinished(kPatienceMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool SoundServer::startPacer(int latencyMsec)
{
    endPacer();
    // Stored before launching, so restart() tries the pacer again even if this attempt fails.
    m_pacerLatencyMsec = latencyMsec;
    m_pacer = std::make_unique<QProcess>();
    m_pacer->setProcessEnvironment(environment());
    m_pacer->setChildProcessModifier(dieWithParent);
    m_pacer->setStandardOutputFile(QProcess::nullDevice());
    m_pacer->setStandardErrorFile(m_dir.filePath("server.log"), QIODevice::Append);
    m_pacer->start("pacat", {"--playback", "--raw", "--format=float32le", QStringLiteral("--rate=%1").arg(kRate),
                             QStringLiteral("--channels=%1").arg(kChannels),
                             QStringLiteral("--latency-msec=%1").arg(latencyMsec), "--client-name=zirvel-pacer",
                             "--stream-name=pacer", "/dev/zero"});
    if (!m_pacer->waitForStarted(kPatienceMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kPatienceMs && m_pacer->state() == QProcess::Running) {
        // A started process does not yet have a stream. The pacer counts as running once the
        // server lists a sink input under the client name given above.
        if (pactl({"list", "sink-inputs"}).contains("application.name = \"zirvel-pacer\""))
            return true;
        QThread::msleep(kPollMs);
    }
    return false;
}

// Clears the latency too, so a later restart() leaves the pacer off; endPacer() alone keeps it.
void SoundServer::stopPacer()
{
    m_pacerLatencyMsec = 0;
    endPacer();
}

void SoundServer::endPacer()
{
    if (!m_pacer)
        return;
    m_pacer->kill();
    m_pacer->waitForFinished(kPatienceMs);
    m_pacer.reset();
}
