#pragma once

#include <cstdint>

// Whether the sound server answers: the one rule by which a press is refused and a start waiting
// for the server is dropped. Pure policy: the output tells it what it asked the server and what
// came back, and asks it for a verdict.
//
// A server that answers anything (a reply, a state change, a write request) is alive, however
// slow its device is to wake or however long its sink goes without asking for audio: a null sink
// alone with our stream asks for nothing for almost two seconds after the stream starts, a
// suspended ALSA card takes tens to hundreds of milliseconds to wake inside the server's main
// thread, and a press then plays as soon as the device runs. Silence alone says nothing either:
// the server is only taken as not answering once something it must answer (a connection, a
// stream, a request for the read position) has waited kSilenceLimitUs with nothing at all heard
// from it meanwhile. From then on presses are refused at once and starts are dropped, until the
// server answers anything again: a sound that starts whenever a hung server wakes, seconds after
// its press, is worse than none.
//
// Times are microseconds of one monotonic clock. One thread: the output's (or its lock held).
class ServerLiveness
{
public:
    // About a second: far longer than any server that runs takes to answer (replies take well
    // under a millisecond, a device wakes within half a second), and short enough that a press on
    // a hung server says so while the user still waits for it. The bound on "never late".
    static constexpr std::uint64_t kSilenceLimitUs = 1'000'000;
    // A connection or a stream that has heard nothing for this long is given up and tried anew;
    // longer than kSilenceLimitUs, so that a server slow to set a stream up (a session manager
    // still starting) is not dropped halfway again and again.
    static constexpr std::uint64_t kGiveUpTryUs = 3'000'000;

    // What the output waits for the server to answer.
    enum class Question : unsigned { Connection = 1u << 0, ReadPosition = 1u << 1 };

    enum class Verdict {
        Plays,        // a press plays (now, or as soon as the stream runs)
        NoServer,     // there is no connection: the output's own reason says why
        NotAnswering, // the server left a question unanswered for kSilenceLimitUs
    };

    // A connection (or a stream on it) is on its way: the server must answer it.
    void connecting(std::uint64_t now) noexcept;
    // The stream plays; the connection's question is answered.
    void ready(std::uint64_t now) noexcept;
    // The connection is gone (refused, lost, given up): nothing is waited for any more.
    void gone(std::uint64_t now) noexcept;

    void asked(Question question, std::uint64_t now) noexcept;
    void answered(Question question, std::uint64_t now) noexcept;
    // Anything at all from the server.
    void heard(std::uint64_t now) noexcept;

    // What a press made now meets.
    Verdict verdict(std::uint64_t now) const noexcept;
    // Whether starts waiting for the server are dropped now.
    bool dropsStarts(std::uint64_t now) const noexcept { return verdict(now) != Verdict::Plays; }
    // Whether a connection on its way has heard nothing for kGiveUpTryUs.
    bool givesUpTry(std::uint64_t now) const noexcept;
    // When the verdict or givesUpTry() may change next with nothing heard (for the output's
    // timer); 0 when nothing is waited for.
    std::uint64_t nextCheck(std::uint64_t now) const noexcept;

private:
    bool isWaiting() const noexcept { return m_questions != 0; }
    // How long the server has been silent while something waited for it.
    std::uint64_t silence(std::uint64_t now) const noexcept;
    void updateSilent(std::uint64_t now) noexcept;

    bool m_connected = false;
    unsigned m_questions = 0;
    // When the oldest question still open was asked (or last heard from since, whichever is
    // later, see silence()).
    std::uint64_t m_waitingSince = 0;
    std::uint64_t m_lastHeard = 0;
    // Left a question unanswered for kSilenceLimitUs, and heard nothing since.
    bool m_silent = false;
};
