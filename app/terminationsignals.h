#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the program cleanly on SIGINT, SIGTERM and SIGHUP (Ctrl+C, kill, a closing terminal, a
// desktop logout), at any time: before the first sound and while sounds play.
//
// The handler itself only notes the signal and writes a byte into a pipe; the event loop reads
// the pipe and emits signalled(), so everything that follows runs on the main thread as any
// other event does. Because our handlers are in place from the start, a library that installs
// its own only where none is (as SDL's audio start does) leaves them alone.
//
// A second signal while the program is still ending takes the default action at once.
// The program is meant to end with reraise() after its cleanup, so that the shell sees death
// by that signal (exit status 128 + N in the shell), as for a program that has no handler.
//
// One instance at a time. On systems without these signals the class does nothing.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts the default handlers back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // The first of the signals that arrived, or 0.
    static int received() noexcept;
    // Ends the process the way signal does when nothing handles it; should that action not end
    // it, exits with status 128 + signal.
    [[noreturn]] static void reraise(int signal) noexcept;

signals:
    void signalled(int signal);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
