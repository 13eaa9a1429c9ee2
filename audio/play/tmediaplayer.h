#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

class AudioEngine;

// Plays one sound file at a time on the shared AudioEngine.
//
// The window opens with OpenAndPlay(), which returns at once: the file is opened on a thread of
// its own, so that storage that is slow or stopped answering never holds the window up, and the
// sound starts from that thread as soon as it is open. What goes wrong comes back as OpenFailed,
// on the player's thread. Open() does the same work on the caller's thread and returns when it is
// done (tests and benchmarks). Close() returns at once, whatever the file or its decoding thread
// is doing; the sound fades out from there.
class TMediaPlayer : public QObject
{
    Q_OBJECT
public:
    // A file that has not opened within this long does not sound at all: a sound that starts
    // seconds after its press, whenever the storage answers, is worse than none. A second is long
    // enough for a large or damaged file read up to the opening limits on a busy machine, and
    // short enough that the user knows at once that the press did nothing.
    static constexpr int kOpenBoundMs = 1000;

    explicit TMediaPlayer(AudioEngine &engine, QObject *parent = nullptr);
    ~TMediaPlayer() override; // closes what it holds

    QString FileName() const;
    void setFileName(const QString &fileName);

    // Closes what the player holds, then opens FileName with the format taken from the file's
    // content, positioned at its start. Throws EMCIDeviceError; after a failure it holds nothing.
    void Open();
    // Closes what the player holds (its sound fades out now), then opens FileName on another
    // thread and plays it once it is open. Returns at once. A failure, a file that has not opened
    // within kOpenBoundMs, or a start the sound output dropped because its server did not answer
    // comes back as OpenFailed with the sentence for the user; nothing of that press sounds then,
    // however late the file or the server answers. While the thread of a press given up for
    // taking too long still waits on the file, a press on the same file is refused at once with
    // the same sentence: a file that stopped answering keeps one thread waiting, not one a press.
    void OpenAndPlay();
    // Starts playing from the current position (from the start when at the end). Never throws.
    void Play() noexcept;
    // Stops and releases what the player holds, and gives up an open on its way; the sound fades
    // out from now on. Returns at once. Never throws.
    void Close() noexcept;

    bool isOpen() const;
    bool isOpening() const;
    bool isPlaying() const;
    bool isAtEnd() const;

    // For tests: threads opening files still running, those of opens given up included.
    static int openingThreads();

signals:
    // OpenAndPlay() did not lead to a sound; message says why, in the user's words.
    void OpenFailed(const QString &message);

protected:
    // What Open() does once the player is closed: takes the output and opens FileName on it.
    // Open() turns anything this throws into EMCIDeviceError; tests override it to fail the
    // ways memory or thread creation do.
    virtual void OpenFile();

private:
    struct Impl;
    struct PendingOpen;
    static void openInBackground(std::shared_ptr<PendingOpen> pending) noexcept;
    void finishOpen(const std::shared_ptr<PendingOpen> &pending);
    void openTookTooLong();
    void watchStart();
    void fail(const QString &message);

    std::unique_ptr<Impl> d;
};
