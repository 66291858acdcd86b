// The program's output options, run as a user would run them, beside the tests' own PulseAudio
// (tests/harness/with-pulse) with the outputs "Speakers" (the default) and "Headset".

#include "harness/inside_sound_server.h"
#include "test_env.h"

#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("BLORP_AUDIO_OUTPUT"));
    return env;
}

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The output (sink name) each playing stream of the server goes to.
QStringList streamSinks()
{
    QHash<QString, QString> sinkNames;
    for (const QString &line :
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
            .split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        sinkNames.insert(fields.value(0), fields.value(1));
    }
    QStringList sinks;
    for (const QString &line :
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
            .split('\n', Qt::SkipEmptyParts))
        sinks << sinkNames.value(line.split('\t').value(1));
    return sinks;
}

} // namespace

class TestAudioCli : public QObject
{
    Q_OBJECT

private slots:
    void listOutputsPrintsTheNamesAndNeedsNoDisplay()
    {
        QProcess app;
        app.setProcessEnvironment(withoutDisplay());
        app.start(QStringLiteral(BLORPTASTIC_BIN), {QStringLiteral("--list-outputs")});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(app.readAllStandardOutput()), QStringLiteral("Speakers\nHeadset\n"));
    }

    // With no sound server to ask, the empty list is explained on standard error.
    void listOutputsWithoutAServerSaysSo()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()); // no PipeWire socket there
        env.insert(QStringLiteral("PULSE_SERVER"),
            QStringLiteral("unix:") + runtime.path() + QStringLiteral("/none"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(BLORPTASTIC_BIN), {QStringLiteral("--list-outputs")});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(app.readAllStandardOutput()), QString());
        QCOMPARE(QString::fromUtf8(app.readAllStandardError()),
            QStringLiteral("No sound server: playing silently\n"));
    }

    void helpNamesTheOutputOptions()
    {
        QProcess app;
        app.setProcessEnvironment(withoutDisplay());
        app.start(QStringLiteral(BLORPTASTIC_BIN), {QStringLiteral("--help")});
        QVERIFY(app.waitForFinished(20000));
        const QString help = QString::fromUtf8(app.readAllStandardOutput());
        QVERIFY2(help.contains(QStringLiteral("--list-outputs")), qPrintable(help));
        QVERIFY2(help.contains(QStringLiteral("--output <name>")), qPrintable(help));
    }

    void startsOnTheNamedOutput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sink");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("headset") << QStringLiteral("Headset") << QStringLiteral("headset") << QString();
        QTest::newRow("unknown name")
            << QStringLiteral("Tin can") << QStringLiteral("speakers")
            << QStringLiteral(
                   "Blorptastic: no audio output named \"Tin can\"; playing on the system default. "
                   "Outputs: Speakers, Headset.\n");
    }

    void startsOnTheNamedOutput()
    {
        QFETCH(QString, name);
        QFETCH(QString, sink);
        QFETCH(QString, complaint);
        QVERIFY(streamSinks().isEmpty());
        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(BLORPTASTIC_BIN), {QStringLiteral("--output"), name});
        QVERIFY(app.waitForStarted());
        const bool opened = QTest::qWaitFor([] { return !streamSinks().isEmpty(); }, 20000);
        const QStringList sinks = streamSinks();
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QVERIFY(opened);
        QCOMPARE(sinks, QStringList{sink});
        const QString errors = QString::fromUtf8(app.readAllStandardError());
        if (complaint.isEmpty())
            QVERIFY2(!errors.contains(QStringLiteral("no audio output")), qPrintable(errors));
        else
            QVERIFY2(errors.contains(complaint), qPrintable(errors));
        QVERIFY(QTest::qWaitFor([] { return streamSinks().isEmpty(); }, 5000));
    }
};

int main(int argc, char **argv)
{
    runInsideSoundServer(BLORP_WITH_PULSE, argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    TestAudioCli tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_audio_cli.moc"
