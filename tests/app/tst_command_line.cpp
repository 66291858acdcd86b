// The built program started from the command line: --help and --version print and exit without
// opening the audio device, and a start is not held up by a special file in place of the
// preferences file. Whether the device opens is seen through OpenAL Soft's wave backend, which
// creates its output file when the device opens.
#include "test_env.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

QString program()
{
    return qEnvironmentVariable("BLORPTASTIC");
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir _scratch;

    QString waveFile() const { return _scratch.filePath(QStringLiteral("device.wav")); }

    // The program's environment: a home of its own, offscreen Qt, OpenAL Soft writing to
    // waveFile() when (and only when) the device opens.
    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("ALSOFT_DRIVERS"));
        env.insert(QStringLiteral("ALSOFT_CONF"), _scratch.filePath(QStringLiteral("alsoft.conf")));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program()).isExecutable(), "BLORPTASTIC names no program");
        QVERIFY(_scratch.isValid());
        QFile conf(_scratch.filePath(QStringLiteral("alsoft.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[general]\ndrivers = wave\nchannels = mono\nfrequency = 48000\nsample-type = int16\n"
                   "[wave]\nfile = "
            + QFile::encodeName(waveFile()) + "\n");
    }

    void init() { QFile::remove(waveFile()); }

    // The same environment with no option: the device opens, so the wave file is a real sign.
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
        QVERIFY2(opened, "the wave backend wrote nothing: the check below would prove nothing");
    }

    void printsWithoutOpeningTheDevice_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--remote-control");
        QTest::newRow("-h") << QStringLiteral("-h") << QByteArray("Usage:");
        QTest::newRow("--version") << QStringLiteral("--version") << QByteArray("Blorptastic 1.0.0");
        QTest::newRow("-v") << QStringLiteral("-v") << QByteArray("Blorptastic 1.0.0");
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
        const QString folder = home.filePath(QStringLiteral(".config/Blorptastic"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/Blorptastic.conf"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);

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
        QVERIFY(app.readAllStandardOutput().contains("Blorptastic 1.0.0"));
        const QByteArray err = app.readAllStandardError();
        QVERIFY2(
            err.contains("could not register the preferences store") && err.contains("not a regular file"),
            err.constData());
        struct stat info
        {
        };
        QCOMPARE(::stat(fifo.constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }
};

BLORP_TEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
