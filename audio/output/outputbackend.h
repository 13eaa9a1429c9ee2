#pragma once

// The program's one sound output, whatever carries it: it pulls the mixer from its own thread.
// Each kind lives in a folder of its own: pipewire/ (a PipeWire server, in its own words), pulse/
// (the desktop's sound server over the PulseAudio protocol), sdl/ (bare ALSA and SDL's test
// drivers) and null/ (nothing pulls the mixer but its caller).
//
// ensureOpen(), mayGiveWay(), pressMayCome(), pointerOver() and the destructor are called from the thread that
// opens players, and return within milliseconds whatever the device or server does.
class OutputBackend
{
public:
    virtual ~OutputBackend() = default;

    // Returns at once while the output plays; otherwise tries to (re)open it. Throws
    // EMCIDeviceError saying that no audio output device could be opened, and why.
    virtual void ensureOpen() = 0;

    // After ensureOpen() failed: whether another kind of output may take over, because this one
    // found nothing to play through at all (no sound server on the machine).
    virtual bool mayGiveWay() const { return false; }

    // Something foretells a press (the pointer on the window or an entry, the focus on an entry):
    // an output that lets its server rest while nothing plays wakes now, so that the press finds
    // it playing. Returns at once; waits for nothing.
    virtual void pressMayCome() {}
    // The pointer came onto the window (over) or left it: while it lies there, an output that
    // rests while nothing plays stays awake, so that a press after a long still spell is as quick
    // as any. Returns at once; waits for nothing.
    virtual void pointerOver(bool over) { if (over) pressMayCome(); }

    // How often the sound server ran out of our audio so far; 0 where nothing tells.
    virtual int underflows() const { return 0; }
};
