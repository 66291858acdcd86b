#include "core/audio/pipewire/output_latency.h"
#include "core/volume.h"
#include "test_env.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace blorp;

// The kept audio settings (the master volume, the PipeWire output's latency), read back from a
// real preferences file as the user (or another program) may have written it.
class TestAudioPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    int files = 0;

    // A new file for every case: QSettings caches a file it has read and trusts the cache while
    // the file's size and time stamp look the same, as they do for "volume=0" then "volume=1".
    QString fileWith(const QByteArray &line)
    {
        const QString path = folder.filePath(QStringLiteral("prefs-%1.conf").arg(++files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write("[audio]\n" + line + "\n");
        return path;
    }

private slots:
    void readsOnlyAFiniteLevelFromZeroToOne_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("level");
        QTest::newRow("absent") << QByteArray() << 1.0;
        QTest::newRow("half") << QByteArray("volume=0.5") << 0.5;
        QTest::newRow("silent") << QByteArray("volume=0") << 0.0;
        QTest::newRow("full") << QByteArray("volume=1") << 1.0;
        QTest::newRow("nan") << QByteArray("volume=nan") << 1.0;
        QTest::newRow("NaN") << QByteArray("volume=NaN") << 1.0;
        QTest::newRow("inf") << QByteArray("volume=inf") << 1.0;
        QTest::newRow("-inf") << QByteArray("volume=-inf") << 1.0;
        QTest::newRow("above one") << QByteArray("volume=1.5") << 1.0;
        QTest::newRow("below zero") << QByteArray("volume=-0.25") << 1.0;
        QTest::newRow("huge") << QByteArray("volume=1e999") << 1.0;
        QTest::newRow("text") << QByteArray("volume=loud") << 1.0;
        QTest::newRow("empty") << QByteArray("volume=") << 1.0;
    }
    void readsOnlyAFiniteLevelFromZeroToOne()
    {
        QFETCH(QByteArray, line);
        QFETCH(double, level);
        const QSettings settings(fileWith(line), QSettings::IniFormat);
        QCOMPARE(Volume::read(settings), level);
    }

    void clampKeepsTheLevelInRange_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("clamped");
        QTest::newRow("inside") << 0.3 << 0.3;
        QTest::newRow("above") << 2.0 << 1.0;
        QTest::newRow("below") << -1.0 << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 1.0;
    }
    void clampKeepsTheLevelInRange()
    {
        QFETCH(double, level);
        QFETCH(double, clamped);
        QCOMPARE(Volume::clamp(level), clamped);
    }

    void aWrittenLevelReadsBack()
    {
        const QString path = fileWith(QByteArray());
        {
            QSettings settings(path, QSettings::IniFormat);
            Volume::write(settings, 0.25);
        }
        QCOMPARE(Volume::read(QSettings(path, QSettings::IniFormat)), 0.25);
        {
            QSettings settings(path, QSettings::IniFormat);
            Volume::write(settings, std::numeric_limits<double>::quiet_NaN());
        }
        QCOMPARE(Volume::read(QSettings(path, QSettings::IniFormat)), 1.0);
    }
    // The environment sets the latency for one run, over the kept one; a malformed value from
    // either falls back to the standard one rather than reaching the sound server.
    void latencyFromEnvironmentThenPreferences_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("latency");
        const QString standard = OutputLatency::standard;
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << standard;
        QTest::newRow("kept") << QByteArray() << QByteArray("latency=512/48000")
                              << QStringLiteral("512/48000");
        QTest::newRow("environment over kept")
            << QByteArray("1024/48000") << QByteArray("latency=512/48000") << QStringLiteral("1024/48000");
        QTest::newRow("other rate") << QByteArray("128/44100") << QByteArray() << QStringLiteral("128/44100");
        QTest::newRow("leading zeros")
            << QByteArray("0256/48000") << QByteArray() << QStringLiteral("256/48000");
        QTest::newRow("too few frames") << QByteArray("16/48000") << QByteArray() << standard;
        QTest::newRow("too many frames") << QByteArray("16384/48000") << QByteArray() << standard;
        QTest::newRow("rate too low") << QByteArray() << QByteArray("latency=256/4000") << standard;
        QTest::newRow("no rate") << QByteArray("256") << QByteArray() << standard;
        QTest::newRow("text") << QByteArray() << QByteArray("latency=low") << standard;
        QTest::newRow("negative") << QByteArray("-256/48000") << QByteArray() << standard;
        QTest::newRow("more after") << QByteArray("256/48000,x") << QByteArray() << standard;
        QTest::newRow("set but empty")
            << QByteArray("") << QByteArray("latency=512/48000") << QStringLiteral("512/48000");
    }
    void latencyFromEnvironmentThenPreferences()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, line);
        QFETCH(QString, latency);
        const bool set = !environment.isNull();
        if (set)
            qputenv("BLORP_PIPEWIRE_LATENCY", environment);
        const QSettings settings(fileWith(line), QSettings::IniFormat);
        const QString read = OutputLatency::read(&settings);
        qunsetenv("BLORP_PIPEWIRE_LATENCY");
        QCOMPARE(read, latency);
    }
};

BLORP_TEST_MAIN(TestAudioPreferences)
#include "tst_audio_preferences.moc"
