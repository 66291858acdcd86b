// The built program started from the command line: --help and --version print and exit without
// opening the audio device, and a start is not held up by a special file in place of the
// preferences file. Whether the audio output opens is seen through the capturing test output,
// which creates its file when it opens.
#include "test_env.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString program()
{
    return qEnvironmentVariable("BLORPTASTIC");
}

// "Blorptastic 2.0.1": what --version prints.
QByteArray versionLine()
{
    return "Blorptastic " + qgetenv("BLORPTASTIC_VERSION");
}

// The status line of GET /info on 127.0.0.1:port, or nothing when no server answers.
QByteArray infoStatus(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            char chunk[1024];
            ssize_t n = 0;
            while (!answer.contains("\r\n") && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                answer.append(chunk, n);
        }
    }
    if (fd >= 0)
        ::close(fd);
    return answer.left(answer.indexOf("\r\n"));
}

// A FIFO where the program's preferences file would be in `home`; empty if none could be made.
QByteArray preferencesFifo(const QTemporaryDir &home)
{
    const QString folder = home.filePath(QStringLiteral(".config/Blorptastic"));
    const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/Blorptastic.conf"));
    if (!QDir().mkpath(folder) || ::mkfifo(fifo.constData(), 0600) != 0)
        return {};
    return fifo;
}

bool isFifo(const QByteArray &path)
{
    struct stat info = {};
    return ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir _scratch;

    QString waveFile() const { return _scratch.filePath(QStringLiteral("mix.raw")); }

    // The program's environment: a home of its own, offscreen Qt, the mix written to waveFile()
    // when (and only when) the output opens.
    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("BLORP_AUDIO_OUTPUT"), QStringLiteral("capture"));
        env.insert(QStringLiteral("BLORP_AUDIO_CAPTURE_FILE"), waveFile());
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program()).isExecutable(), "BLORPTASTIC names no program");
        QVERIFY(_scratch.isValid());
    }

    void init() { QFile::remove(waveFile()); }

    // The same environment with no option: the output opens, so the capture file is a real sign.
    void plainStartOpensTheDevice()
    {
        QTemporaryDir home;
        QProcess app;
        app.setProcessEnvironment(environment(home.path()));
        app.start(program(), {});
        QVERIFY(app.waitForStarted());
        const bool opened = QTest::qWaitFor([&] { return QFile::exists(waveFile()); }, 20000);
        app.kill();
        app.waitForFinished();
        QVERIFY2(opened, "the capture output wrote nothing: the check below would prove nothing");
    }

    void printsWithoutOpeningTheDevice_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--remote-control");
        QTest::newRow("-h") << QStringLiteral("-h") << QByteArray("Usage:");
        QTest::newRow("--version") << QStringLiteral("--version") << versionLine();
        QTest::newRow("-v") << QStringLiteral("-v") << versionLine();
    }
    void printsWithoutOpeningTheDevice()
    {
        QFETCH(QString, option);
        QFETCH(QByteArray, printed);
        QTemporaryDir home;
        QProcess app;
        app.setProcessEnvironment(environment(home.path()));
        app.start(program(), {option});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QByteArray out = app.readAllStandardOutput();
        QVERIFY2(out.contains(printed), out.constData());
        QVERIFY2(!QFile::exists(waveFile()), "the audio device was opened");
    }

    // A FIFO in place of the preferences file: the start goes on (here to the version line),
    // says once why the preferences are not used, and leaves the FIFO alone.
    void preferencesFifoDoesNotBlockTheStart()
    {
        QTemporaryDir home;
        const QByteArray fifo = preferencesFifo(home);
        QVERIFY(!fifo.isEmpty());

        QProcess app;
        app.setProcessEnvironment(environment(home.path()));
        app.start(program(), {QStringLiteral("--version")});
        const bool finished = app.waitForFinished(20000);
        if (!finished) {
            app.kill();
            app.waitForFinished();
        }
        QVERIFY2(finished, "the start blocked on the FIFO");
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(app.readAllStandardOutput().contains(versionLine()));
        const QByteArray err = app.readAllStandardError();
        QVERIFY2(
            err.contains("could not register the preferences store") && err.contains("not a regular file"),
            err.constData());
        QVERIFY(isFifo(fifo));
    }

    // The whole start with a FIFO there: the board comes up (its remote-control server answers)
    // and the FIFO is still a FIFO when the program has gone.
    void preferencesFifoDoesNotBlockTheBoard()
    {
        QTemporaryDir home;
        const QByteArray fifo = preferencesFifo(home);
        QVERIFY(!fifo.isEmpty());

        QProcess app;
        app.setProcessEnvironment(environment(home.path()));
        app.start(program(), {QStringLiteral("--remote-control")});
        QVERIFY(app.waitForStarted());
        const bool serving = QTest::qWaitFor([] { return infoStatus(8420) == "HTTP/1.1 200 OK"; }, 60000);
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
        QVERIFY2(serving, "the board did not come up");
        QVERIFY(isFifo(fifo));
    }
};

BLORP_TEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
