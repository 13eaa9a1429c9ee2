// The real output path through SDL, with SDL's drivers that need no sound card: with no usable
// driver Open says so and the program goes on; a device that appears later is used; the
// callback pulls the mixer and what it writes is the sound.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "fixtures.h"
#include "soundmeasure.h"
#include "tmediaplayer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace soundmeasure;
using testsupport::fixture;

namespace {

void useDriver(const char *driver, const QString &diskFile = {})
{
    qputenv("SDL_AUDIODRIVER", driver);
    if (diskFile.isEmpty())
        qunsetenv("SDL_DISKAUDIOFILE");
    else
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(diskFile));
}

} // namespace

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void noDeviceThrowsAndALaterOneIsUsed_data();
    void noDeviceThrowsAndALaterOneIsUsed();
    void callbackPlaysTheSound();
};

void TestDevice::noDeviceThrowsAndALaterOneIsUsed_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QString>("diskFile");
    QTest::newRow("no such driver") << QByteArray("nosuchdriver") << QString();
    QTest::newRow("device cannot open") << QByteArray("disk") << QString("/nonexistent-folder/out.raw");
}

void TestDevice::noDeviceThrowsAndALaterOneIsUsed()
{
    QFETCH(QByteArray, driver);
    QFETCH(QString, diskFile);
    useDriver(driver.constData(), diskFile);

    AudioEngine engine; // a real device, as the program has
    TMediaPlayer player(engine);
    player.setFileName(fixture("tone440_s16.wav"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            player.Open();
            QFAIL("Open did not throw");
        } catch (const EMCIDeviceError &error) {
            const QString what = QString::fromUtf8(error.what());
            QVERIFY2(what.startsWith("No audio output device could be opened: "), qPrintable(what));
            QVERIFY2(what.size() > int(std::strlen("No audio output device could be opened: ")), qPrintable(what));
        }
        QVERIFY(!player.isOpen());
        player.Play();
        player.Close();
    }

    // Now there is a device: the next Open finds it.
    useDriver("dummy");
    player.Open();
    player.Play();
    QVERIFY(player.isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(player.isAtEnd(), 10000); // the device pulled the whole second
}

void TestDevice::callbackPlaysTheSound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath("out.raw");
    useDriver("disk", recording); // keeps real time, as a sound card would

    {
        AudioEngine engine;
        TMediaPlayer player(engine);
        player.setFileName(fixture("tone440.mp3"));
        player.Open();
        QCOMPARE_GT(engine.sampleRate(), 0);
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.isAtEnd(), 10000);
        // The driver writes each block to the file after the mixer has filled it.
        const qint64 second = qint64(engine.sampleRate()) * 2 * qint64(sizeof(float));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() >= second, 10000);
        player.Close();

        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
        QCOMPARE_GE(out.size() / 2, std::size_t(engine.sampleRate()));

        // The recording is float stereo at the mixer's rate: the tone, at its level, on both sides.
        const int rate = engine.sampleRate();
        std::size_t start = 0;
        while (start < out.size() && std::fabs(out[start]) < 0.1f)
            ++start;
        const int from = int(start / 2) + rate / 10;
        for (int side = 0; side < 2; ++side) {
            std::vector<float> middle = channel(out, side, from);
            middle.resize(rate / 2);
            QCOMPARE_LE(std::fabs(frequency(middle, rate) - 440.0), 2.0);
            QCOMPARE_LE(std::fabs(rms(middle) - 0.354), 0.02);
        }
    }
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
