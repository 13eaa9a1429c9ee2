/*
 * Picks a Qt platform from the environment and a trial X connection, then takes over Qt's message
 * output while that platform opens. apply() installs holdOrEnd(), which queues messages in
 * heldMessages or, on a fatal one, ends the process; release() puts the earlier handler back and
 * replays the queue in order. Both work on the same file-level state, so they run as a pair,
 * apply() first.
 */
#include "platformchoice.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr const char *kPlatformVariable = "QT_QPA_PLATFORM";

// Owns copies of the strings, since the pointers in a QMessageLogContext need not outlive the
// handler call.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
bool userChosePlatform = false;
QList<HeldMessage> heldMessages;

// The one sentence for a desktop that cannot be reached.
QByteArray noDesktopSentence()
{
    if (userChosePlatform)
        return "zirvel: cannot show its window: the Qt platform \"" + qgetenv(kPlatformVariable)
            + "\" named by QT_QPA_PLATFORM could not be opened.\n";
    const auto named = [](const char *variable) {
        const QByteArray value = qgetenv(variable);
        // Empty counts as unset: DISPLAY=":5" reads DISPLAY ":5", DISPLAY="" reads DISPLAY unset.
        return value.isEmpty() ? QByteArray(variable) + " unset" : QByteArray(variable) + " \"" + value + '"';
    };
    return "zirvel: cannot show its window: neither an X server nor a Wayland compositor could be reached ("
        + named("DISPLAY") + ", " + named("WAYLAND_DISPLAY") + ").\n";
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        const QByteArray sentence = noDesktopSentence();
        // write(): the fatal path must not depend on stdio's state.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, sentence.constData(), std::size_t(sentence.size()));
        ::_exit(1);
    }
    heldMessages.append({type, context.category, context.file, context.function, context.line, text});
}

} // namespace

bool PlatformChoice::xServerReachable()
{
    if (qgetenv("DISPLAY").isEmpty())
        return false;
    // xcb_connect() never returns null; a failed connection carries an error code and must still
    // be disconnected.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

QByteArray PlatformChoice::platformForThisSession()
{
    if (!qgetenv(kPlatformVariable).isEmpty())
        return {};
    if (xServerReachable())
        return "xcb";
    if (!qgetenv("WAYLAND_DISPLAY").isEmpty())
        return "wayland";
    return {};
}

void PlatformChoice::apply()
{
    // Read before qputenv() below, after which the variable no longer tells the user's choice from
    // ours.
    userChosePlatform = !qgetenv(kPlatformVariable).isEmpty();
    const QByteArray platform = platformForThisSession();
    if (!platform.isEmpty())
        qputenv(kPlatformVariable, platform);
    heldMessages.clear();
    previousHandler = qInstallMessageHandler(holdOrEnd);
}

void PlatformChoice::release()
{
    // Restored before the replay: qt_message_output() calls the installed handler, and holdOrEnd()
    // would append to the list being walked.
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    for (const HeldMessage &message : std::as_const(heldMessages)) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
}
