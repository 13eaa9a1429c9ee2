// Where the program speaks PipeWire natively: only where a PipeWire server listens at the place
// this process's PipeWire client connects to, and, where PULSE_SERVER names the server to use,
// only when that is the same PipeWire's PulseAudio server. A test's private PulseAudio server
// must never lead the program to a PipeWire socket of the machine's own.
#include "pipewire/pipewireoutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket file at path; listening, or left behind as a server that died leaves it.
class UnixSocket
{
public:
    UnixSocket(const QString &path, bool listening) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && (!listening || ::listen(m_fd, 8) == 0);
        if (!listening && m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UnixSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UnixSocket(const UnixSocket &) = delete;
    UnixSocket &operator=(const UnixSocket &) = delete;
    bool isMade() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};

enum class Socket { None, Listening, LeftBehind };

} // namespace

Q_DECLARE_METATYPE(Socket)

class TestPipeWireChoice : public QObject
{
    Q_OBJECT

private slots:
    void choosesPipeWireOnlyWhereItListens_data();
    void choosesPipeWireOnlyWhereItListens();
};

void TestPipeWireChoice::choosesPipeWireOnlyWhereItListens_data()
{
    QTest::addColumn<Socket>("socket");
    // PULSE_SERVER: empty for none; "OWN" for this runtime folder's pulse/native.
    QTest::addColumn<QString>("pulseServer");
    QTest::addColumn<bool>("remoteNamed"); // PIPEWIRE_REMOTE names the socket by its full path
    QTest::addColumn<bool>("chosen");
    QTest::newRow("a PipeWire server listens") << Socket::Listening << QString() << false << true;
    QTest::newRow("named by PIPEWIRE_REMOTE") << Socket::Listening << QString() << true << true;
    QTest::newRow("PULSE_SERVER is its own PulseAudio server") << Socket::Listening << QStringLiteral("OWN") << false << true;
    QTest::newRow("PULSE_SERVER is another server") << Socket::Listening << QStringLiteral("unix:/elsewhere/pulse/native")
                                                    << false << false;
    QTest::newRow("no PipeWire socket (a PulseAudio desktop)") << Socket::None << QString() << false << false;
    QTest::newRow("the socket of a server that died") << Socket::LeftBehind << QString() << false << false;
}

void TestPipeWireChoice::choosesPipeWireOnlyWhereItListens()
{
    QFETCH(Socket, socket);
    QFETCH(QString, pulseServer);
    QFETCH(bool, remoteNamed);
    QFETCH(bool, chosen);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString path = runtime.filePath("pipewire-0");
    std::optional<UnixSocket> made;
    if (socket != Socket::None) {
        made.emplace(path, socket == Socket::Listening);
        QVERIFY(made->isMade());
    }
    qunsetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (remoteNamed) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.filePath("elsewhere")));
        qputenv("PIPEWIRE_REMOTE", QFile::encodeName(path));
    } else {
        qunsetenv("PIPEWIRE_REMOTE");
    }
    if (pulseServer.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", pulseServer == "OWN" ? "unix:" + QFile::encodeName(runtime.filePath("pulse/native"))
                                                     : pulseServer.toLocal8Bit());
    QCOMPARE(PipeWireOutput::serverListens(), chosen);
}

QTEST_GUILESS_MAIN(TestPipeWireChoice)
#include "tst_pipewirechoice.moc"
