// Fuzzes the open-and-decode path: a file's bytes in, Open, Play and decode to its end, Close.
// The bytes go to a temporary file because the player opens files by name, the way the window
// does. The first byte picks the name's extension, so that the extension hint is fuzzed too.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "mixer.h"
#include "tmediaplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlockFrames = 1024;
// At most this many seconds of audio are pulled from one input, so that a file that claims to be
// hours long stays a bounded run; enough for every seed to reach its end.
constexpr int kMaxSeconds = 12;

struct Files
{
    std::array<QString, 3> paths;
    Files()
    {
        const QString base = QDir::tempPath() + "/fuzz_open-" + QString::number(getpid());
        paths = {base + ".wav", base + ".mp3", base + ".wma"};
    }
    ~Files()
    {
        for (const QString &p : paths)
            std::remove(p.toLocal8Bit().constData());
    }
};

bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Files files;
    static AudioEngine engine(AudioEngine::Mode::Pull);
    static std::vector<float> block(2 * kBlockFrames);

    const QString &path = files.paths[size ? data[0] % files.paths.size() : 0];
    if (!writeFile(path, data, size))
        std::abort();

    TMediaPlayer player(engine);
    player.setFileName(path);
    try {
        player.Open();
    } catch (const EMCIDeviceError &) {
        return 0; // a file that cannot be opened is a normal outcome
    }
    player.Play();
    const long maxBlocks = long(kMaxSeconds) * engine.sampleRate() / kBlockFrames;
    for (long i = 0; i < maxBlocks && player.isPlaying() && !player.isAtEnd(); ++i) {
        engine.mixer().render(block.data(), kBlockFrames);
        // The decoder fills the voice on its own thread; let it run when the voice runs dry.
        if (i % 16 == 15)
            std::this_thread::yield();
    }
    player.Close();
    return 0;
}
