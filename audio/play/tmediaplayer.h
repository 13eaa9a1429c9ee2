#pragma once

#include <QObject>
#include <QString>

#include <memory>

class AudioEngine;

// Plays one sound file at a time on the shared AudioEngine.
//
// Open() and Close() finish before they return; Play() returns at once. The window only ever
// calls these; the read-only state below is for tests.
class TMediaPlayer : public QObject
{
    Q_OBJECT
public:
    explicit TMediaPlayer(AudioEngine &engine, QObject *parent = nullptr);
    ~TMediaPlayer() override; // closes what it holds

    QString FileName() const;
    void setFileName(const QString &fileName);

    // Closes what the player holds, then opens FileName with the format taken from the file's
    // content, positioned at its start. Throws EMCIDeviceError; after a failure it holds nothing.
    void Open();
    // Starts playing from the current position (from the start when at the end). Never throws.
    void Play() noexcept;
    // Stops and releases what the player holds; returns when it is silent. Never throws.
    void Close() noexcept;

    bool isOpen() const;
    bool isPlaying() const;
    bool isAtEnd() const;

protected:
    // What Open() does once the player is closed: takes the output and opens FileName on it.
    // Open() turns anything this throws into EMCIDeviceError; tests override it to fail the
    // ways memory or thread creation do.
    virtual void OpenFile();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
