#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// tests/support/stallfs.py mounted on a folder, and held or let go by its signals: storage that
// stops answering, for tests that link no window. Every change is confirmed by a line of the
// file system's output, which the calls wait for (within kConfirmMs).
//
//     StalledStorage storage;
//     QVERIFY(storage.mount(source, mountpoint, control));
//     QVERIFY(storage.stall("slow.wav"));   // every call on slow.wav now waits
//     ...
//     QVERIFY(storage.resume());
class StalledStorage
{
public:
    static constexpr int kConfirmMs = 30000;

    StalledStorage() = default;
    ~StalledStorage() { unmount(); }
    StalledStorage(const StalledStorage &) = delete;
    StalledStorage &operator=(const StalledStorage &) = delete;

    // Mirrors source at mountpoint; control is a file of the test's for the pattern to hold.
    // options: stallfs.py's own (--delay-ms MS, --cache).
    bool mount(const QString &source, const QString &mountpoint, const QString &control,
               const QStringList &options = {});
    // Holds every call on a path whose name matches pattern ("*": everything).
    bool stall(const QString &pattern);
    // Lets every held call go on, and holds nothing more.
    bool resume();
    // Until a call on name is held: the program waits on the storage.
    bool waitUntilHeld(const QString &name) { return waitForLine("held ", " /" + name.toUtf8()); }
    void unmount();

private:
    // Until a line beginning with start (and ending with end) comes after the lines seen so far.
    bool waitForLine(const QByteArray &start, const QByteArray &end = {});

    QProcess m_fs;
    QString m_mountpoint, m_control;
    QByteArray m_output;
    qsizetype m_seen = 0;
};
