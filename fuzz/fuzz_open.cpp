// Fuzzes the open-and-decode path: a file's bytes in, Open, Play and Close on a player, then the
// file decoded to its end.
// The bytes go to a temporary file because the player opens files by name, the way the window
// does. The first byte picks the name's extension, so that the extension hint is fuzzed too.
#include "audioengine.h"
#include "decoder.h"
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
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlockFrames = 1024;
constexpr int kPlayerBlocks = 8;
// At most this many seconds of audio are decoded from one input, so that a file that claims to
// be hours long stays a bounded run; enough for every seed to reach its end.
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

    // The player's path, as a press takes it: Open, Play, a few blocks through the mixer while
    // its thread decodes, Close.
    {
        TMediaPlayer player(engine);
        player.setFileName(path);
        try {
            player.Open();
        } catch (const EMCIDeviceError &) {
            return 0; // a file that cannot be opened is a normal outcome
        }
        player.Play();
        for (int i = 0; i < kPlayerBlocks && player.isPlaying(); ++i)
            engine.mixer().pull(block.data(), kBlockFrames);
        player.Close();
    }

    // Then the same file decoded to its end at full speed, once more after a rewind.
    try {
        Decoder decoder(path, engine.sampleRate());
        const long maxFrames = long(kMaxSeconds) * engine.sampleRate();
        for (int pass = 0; pass < 2; ++pass) {
            long frames = 0;
            for (int n; frames < maxFrames && (n = decoder.read(block.data(), kBlockFrames)) > 0;)
                frames += n;
            if (!decoder.rewind())
                break;
        }
    } catch (const EMCIDeviceError &) {
        // It opened for the player; opening again may still fail only if the machine is short
        // of something. Nothing to check here.
    }
    return 0;
}
