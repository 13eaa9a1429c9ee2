#pragma once

class Mixer;

// How a closing output lets the sounds still fading out reach the ear instead of cutting them:
// every kind of output first waits, on the thread that closes it, for the mixer to have produced
// those fades, then for its device or server to play them in its own way.
namespace FadeWait {

// Returns false at once when no sound is leaving; otherwise waits until the mixer has produced
// every fade of the sounds taken away, or timeoutMs has passed (a device that stopped pulling),
// and returns true.
bool untilProduced(Mixer &mixer, int timeoutMs) noexcept;

} // namespace FadeWait
