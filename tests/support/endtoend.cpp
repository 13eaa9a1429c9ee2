/*
 * Joins a desktop, a sound server, a recorder of what that server plays and a listener on the
 * recording into one setup for a test. start() comes first, then startServer(), then
 * startProgram(), which takes its environment from the server and so needs one to exist.
 * startProgram() also keeps a sorted list of the folder's files, by which press() turns a name
 * into a position. Shutting down goes the other way: program, recorder, server.
 */
#include "endtoend.h"

#include "wavfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

namespace {

std::vector<double> frequenciesOf(const EndToEnd::Tones &tones)
{
    std::vector<double> frequencies;
    for (const auto &[name, frequency] : tones)
        frequencies.push_back(frequency);
    return frequencies;
}

} // namespace

EndToEnd::EndToEnd(const Tones &tones, double amplitude, double probe)
    : m_tones(tones), m_amplitude(amplitude), m_listener(m_recorder, frequenciesOf(tones), amplitude, probe)
{
}

EndToEnd::~EndToEnd()
{
    stop();
}

QString EndToEnd::start(bool readErrorBoxes)
{
    if (!m_root.isValid())
        return "no temporary folder";
    DesktopProgram::handOnOnlyStandardStreams();
    QStringList tools{"Xvfb", "xdotool"};
    if (readErrorBoxes)
        tools << "dbus-daemon" << "/usr/libexec/at-spi-bus-launcher";
    // A plain name is looked up in PATH, a full path is checked as a file. This runs before any
    // server is started, so the message names the missing tool.
    for (const QString &tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool))
            return tool + " is missing (scripts/install-deps.sh --test)";

    if (!QDir().mkpath(runtime()))
        return "no runtime folder";
    // A runtime folder (XDG_RUNTIME_DIR) has to be accessible to its owner alone.
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (!m_desktop.startXServer())
        return "Xvfb did not report its display";
    if (readErrorBoxes && !m_desktop.startAccessibilityBus())
        return "the accessibility bus did not start";
    return {};
}

bool EndToEnd::startServer(SoundServer::Kind kind, int recorderLatencyMs)
{
    if (!SoundServer::available(kind))
        return false;
    // The same kind keeps its object and is started again; another kind replaces it.
    if (!m_server || m_server->kind() != kind)
        m_server = std::make_unique<SoundServer>(kind);
    return m_server->start() && m_recorder.start(*m_server, recorderLatencyMs);
}

void EndToEnd::endServer()
{
    // A server a test left stopped goes on first, so that the recorder's goodbye is answered.
    if (m_server)
        m_server->thaw();
    // The recorder disconnects while the server still exists; only then is the server destroyed.
    m_recorder.stop();
    m_server.reset();
}

void EndToEnd::stop()
{
    m_desktop.kill();
    endServer();
}

QString EndToEnd::home() const
{
    // The server and the program share a home, as on a desktop: the server's cookie is there
    // already when the program's sound library looks for it, so the library writes none.
    return m_server ? m_server->environment().value("HOME") : QString();
}

// Stops at the first file that cannot be written; those written before it stay.
bool EndToEnd::writeTones(const QString &folder, double seconds) const
{
    if (!QDir().mkpath(folder))
        return false;
    for (const auto &[name, frequency] : m_tones)
        if (!wavfile::writeTone(QDir(folder).filePath(name), frequency, seconds, m_amplitude))
            return false;
    return true;
}

bool EndToEnd::startProgram(const QString &folder, const QProcessEnvironment &extra)
{
    m_listed = QDir(folder).entryList(QDir::Files);
    // The order has to match the program's lists, because press() clicks by position. For A.wav,
    // b.wav and C.wav, b.wav has index 1; a case-sensitive sort would put it at 2, and the press
    // would hit another entry.
    std::sort(m_listed.begin(), m_listed.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // The program's own output through the sound server (its PULSE_SERVER), not SDL's; its
    // messages in English.
    QProcessEnvironment env = m_server->environment();
    env.remove("SDL_AUDIODRIVER");
    // These variables outrank LANG, so it takes effect only once they are gone.
    for (const char *key : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(key);
    env.insert("LANG", "C.UTF-8");
    env.insert("XDG_RUNTIME_DIR", runtime());
    // Comes last so that a test's own values win over those set above.
    env.insert(extra);
    return m_desktop.start(QStringLiteral(ZIRVEL_APP), folder, env);
}

void EndToEnd::press(int column, const QString &name)
{
    const int index = int(m_listed.indexOf(name));
    // QVERIFY2 returns from this function only: the test is marked as failed, but the caller
    // carries on after press().
    QVERIFY2(index >= 0, qPrintable(name + " is not in the program's lists"));
    m_desktop.pressEntry(column, index);
}

bool EndToEnd::streamIsAtServer(const QString &state) const
{
    // Splits the listing into one piece per stream, so that the name and the state must belong to
    // the same stream.
    for (const QString &stream : m_server->pactl({"list", "sink-inputs"}).split("Sink Input #"))
        if (stream.contains("application.name = \"Zirvel\"") && stream.contains(state))
            return true;
    return false;
}
