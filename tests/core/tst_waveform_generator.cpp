// The waveform generator: its cache in the preferences store, the choice between parsing and
// the synthetic waveform, and the synthetic waveform itself.
#include "core/preferences.h"
#include "core/waveform/waveform_cache_entry.h"
#include "core/waveform/waveform_generator.h"
#include "core/waveform/waveform_random.h"
#include "core/waveform/waveform_store.h"
#include "test_env.h"
#include "tst_waveform_wav.h"
#include "waveform_cache_key.h"

#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace blorp;

using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

QSettings preferences()
{
    return QSettings(QStringLiteral("Blorptastic"), QStringLiteral("Blorptastic"));
}

// Generates, then waits until the cache entry is on disk, where the test reads it.
WaveformData generate(const QString &path)
{
    const WaveformData w = QCoro::waitFor(WaveformGenerator::generateWaveformFromAsset(path));
    WaveformStore::waitForWrites();
    return w;
}

WaveformData synthetic(const QString &relativePath)
{
    return WaveformGenerator::_generateDeterministicWaveform(relativePath);
}

WaveformData parsedAsset(const QString &name)
{
    QFile f(QStringLiteral(":/assets/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return WaveformGenerator::_parseWavBytes(f.readAll());
}

// An entry left in the store by an earlier run.
void seed(const QString &key, const QString &value)
{
    preferences().setValue(key, value);
    WaveformStore::reload();
}

bool same(const WaveformData &a, const WaveformData &b)
{
    return a.samples == b.samples && a.duration == b.duration;
}

// An entry's "samples" text: `count` copies of `token`.
QString values(const QString &token, int count = 400)
{
    return QStringList(count, token).join(QLatin1Char(','));
}

QString entry(const QString &samples, const QString &durationMs)
{
    return QStringLiteral("{\"samples\":[%1],\"durationMs\":%2}").arg(samples, durationMs);
}

// Frees a reader stuck on a FIFO: unless stopped within 10 s, it opens the FIFO for writing (and
// closes it again) every 50 ms, so the reader sees an empty file and the test can fail instead
// of hanging.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QByteArray &path)
        : _thread([this, path] { run(path); })
    { }
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(_mutex);
            _stopped = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    bool hadToRelease() const { return _released; }

private:
    void run(const QByteArray &path)
    {
        std::unique_lock lock(_mutex);
        if (_wake.wait_for(lock, 10s, [this] { return _stopped; }))
            return;
        while (!_wake.wait_for(lock, 50ms, [this] { return _stopped; })) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                _released = true;
                ::close(fd);
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopped = false;
    std::atomic_bool _released = false;
    std::thread _thread;
};

// A WAV whose peaks are unmistakable: a ramp of 400 windows.
QByteArray rampWav()
{
    QList<qint16> values(4000);
    for (int i = 0; i < values.size(); ++i)
        values[i] = qint16(i * 8);
    return TestWav::wav(1, 4000, 16, TestWav::samples16(values));
}

} // namespace

class TestWaveformGenerator : public QObject
{
    Q_OBJECT

    QTemporaryDir _fixtures;

private slots:
    // Extra assets, packed by rcc and registered beside the built-in bundle.
    void initTestCase()
    {
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
        if (!QFile::exists(rcc))
            QSKIP("rcc not found");
        const QString dir = _fixtures.path();
        QVERIFY(QDir(dir).mkpath(QStringLiteral("assets")));
        const QList<std::pair<QString, QByteArray>> files = {
            {QStringLiteral("Shout.WAV"), rampWav()},
            {QStringLiteral("wav inside.mp3"), rampWav()},
            {QStringLiteral("broken.wav"), rampWav().left(43)},
            {QStringLiteral("no format.wav"), TestWav::riff(TestWav::chunk("data", QByteArray(100, 'x')))},
        };
        QByteArray qrc = "<RCC><qresource prefix=\"/\">\n";
        for (const auto &[name, bytes] : files) {
            QFile f(dir + QStringLiteral("/assets/") + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            qrc += "<file>assets/" + name.toUtf8() + "</file>\n";
        }
        qrc += "</qresource></RCC>\n";
        QFile q(dir + QStringLiteral("/fixtures.qrc"));
        QVERIFY(q.open(QIODevice::WriteOnly) && q.write(qrc) == qrc.size());
        q.close();
        QProcess p;
        p.start(rcc,
            {QStringLiteral("--binary"), q.fileName(), QStringLiteral("-o"),
                dir + QStringLiteral("/fixtures.rcc")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QResource::registerResource(dir + QStringLiteral("/fixtures.rcc")));
        QVERIFY(QFile::exists(QStringLiteral(":/assets/Shout.WAV")));
    }

    void cleanupTestCase()
    {
        QResource::unregisterResource(_fixtures.path() + QStringLiteral("/fixtures.rcc"));
    }

    void init()
    {
        preferences().clear();
        WaveformStore::reload();
    }

    // ---- choice of source ----

    void parsesWavAssets_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("built-in clip") << QStringLiteral("assets/01 Boing.wav");
        QTest::newRow("upper-case extension, name as written") << QStringLiteral("assets/Shout.WAV");
        QTest::newRow("non-ASCII name") << QStringLiteral("assets/47 Piñata.wav");
    }
    void parsesWavAssets()
    {
        QFETCH(QString, path);
        const QString name = path.mid(7);
        const WaveformData expected = parsedAsset(name);
        QCOMPARE(expected.samples.size(), 400);
        QVERIFY(!same(expected, synthetic(name)));
        QVERIFY(same(generate(path), expected));
    }

    void syntheticInsteadOfParse_data()
    {
        QTest::addColumn<QString>("path");
        // A WAV's bytes under another extension: never loaded, so never parsed.
        QTest::newRow("not .wav, asset holds a WAV") << QStringLiteral("assets/wav inside.mp3");
        QTest::newRow("no such asset") << QStringLiteral("assets/99 Nowhere.wav");
        QTest::newRow("case differs from the asset") << QStringLiteral("assets/shout.WAV");
        QTest::newRow("43 bytes") << QStringLiteral("assets/broken.wav");
        QTest::newRow("no format chunk") << QStringLiteral("assets/no format.wav");
        QTest::newRow("no assets/ prefix") << QStringLiteral("01 Boing.mp3");
    }
    void syntheticInsteadOfParse()
    {
        QFETCH(QString, path);
        const QString relative = path.startsWith(u"assets/") ? path.mid(7) : path;
        const WaveformData w = generate(path);
        QVERIFY(same(w, synthetic(relative)));
        QCOMPARE(w.duration, std::chrono::seconds(3));
        // The fallback is cached like any result.
        QVERIFY(preferences().contains(waveformCacheKey(relative)));
    }

    void prefixRemovedOnce()
    {
        const WaveformData w = generate(QStringLiteral("assets/assets/x.mp3"));
        QVERIFY(same(w, synthetic(QStringLiteral("assets/x.mp3"))));
        QVERIFY(preferences().contains(waveformCacheKey(QStringLiteral("assets/x.mp3"))));
    }

    // ---- cache ----

    void storesCompactJsonUnderKey()
    {
        const WaveformData w = generate(QStringLiteral("assets/03 Squirk.wav"));
        const QString text
            = preferences().value(waveformCacheKey(QStringLiteral("03 Squirk.wav"))).toString();
        QVERIFY(text.startsWith(QStringLiteral("{\"samples\":[")));
        QVERIFY(!text.contains(QLatin1Char(' ')));
        const qint64 ms = std::chrono::duration_cast<milliseconds>(w.duration).count();
        QVERIFY(text.endsWith(QStringLiteral("],\"durationMs\":%1}").arg(ms)));
        // Read back, the values are the same doubles.
        QVERIFY(same(WaveformData::fromJson(nlohmann::json::parse(text.toStdString())), w));
    }

    // An entry is answered as it stands, without the asset being read: here there is none.
    void cachedEntryAnsweredWithoutAsset_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("reals, asset missing")
            << QStringLiteral("77 Gone.wav") << entry(values(QStringLiteral("0.25")), QStringLiteral("1234"))
            << QList<double>(400, 0.25) << qint64(1234);
        QTest::newRow("integers become reals")
            << QStringLiteral("Gone too.wav")
            << entry(values(QStringLiteral("0"), 200) + QLatin1Char(',') + values(QStringLiteral("1"), 200),
                   QStringLiteral("1500"))
            << QList<double>(200, 0.0) + QList<double>(200, 1.0) << qint64(1500);
        QTest::newRow("entry wins over a real clip")
            << QStringLiteral("01 Boing.wav")
            << QStringLiteral("{\"durationMs\":7,\"samples\":[%1]}").arg(values(QStringLiteral("0.5")))
            << QList<double>(400, 0.5) << qint64(7);
        QTest::newRow("number forms")
            << QStringLiteral("Forms.wav")
            << entry(QStringLiteral("-0,1e-05,2.5E-1,0.1,1,0.0,") + values(QStringLiteral("1.0"), 394),
                   QStringLiteral("0"))
            << QList<double>{0.0, 1e-05, 0.25, 0.1, 1.0, 0.0} + QList<double>(394, 1.0) << qint64(0);
        QTest::newRow("white space") << QStringLiteral("Spaced.wav")
                                     << QStringLiteral("{ \"samples\" : [ %1 ] , \"durationMs\" : 9 }")
                                            .arg(values(QStringLiteral("0.5")))
                                     << QList<double>(400, 0.5) << qint64(9);
        QTest::newRow("a day long") << QStringLiteral("Day.wav")
                                    << entry(values(QStringLiteral("0.5")), QStringLiteral("86400000"))
                                    << QList<double>(400, 0.5) << qint64(86'400'000);
    }
    void cachedEntryAnsweredWithoutAsset()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, entry);
        QFETCH(QList<double>, samples);
        QFETCH(qint64, durationMs);
        seed(waveformCacheKey(relativePath), entry);
        const WaveformData w = generate(QStringLiteral("assets/") + relativePath);
        QCOMPARE(w.samples, samples);
        QCOMPARE(w.duration, milliseconds(durationMs));
        // A good entry is left as it was.
        QCOMPARE(preferences().value(waveformCacheKey(relativePath)).toString(), entry);
    }

    // Entries read ahead on a worker at start-up answer as the store's text does, and only
    // while the store still holds that text.
    void readAheadFollowsTheStore()
    {
        const QString key = waveformCacheKey(QStringLiteral("Ahead.wav"));
        const QString first = entry(values(QStringLiteral("0.25")), QStringLiteral("100"));
        const QString second = entry(values(QStringLiteral("0.75")), QStringLiteral("200"));
        seed(key, first);
        WaveformGenerator::preload();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(same(generate(QStringLiteral("assets/Ahead.wav")), {QList<double>(400, 0.25), 100ms}));

        seed(key, first);
        WaveformGenerator::preload();
        QThreadPool::globalInstance()->waitForDone();
        WaveformStore::write(key, second);
        QVERIFY(same(generate(QStringLiteral("assets/Ahead.wav")), {QList<double>(400, 0.75), 200ms}));
    }

    // An unreadable entry, or one this program cannot have written, is ignored, the waveform
    // made again and the entry rewritten.
    void unreadableEntryReplaced_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("entry");
        const QString half = values(QStringLiteral("0.5"));
        const QString mp3 = QStringLiteral("a.mp3");
        QTest::newRow("durationMs as a real") << mp3 << entry(half, QStringLiteral("1500.0"));
        QTest::newRow("durationMs as text") << mp3 << entry(half, QStringLiteral("\"1500\""));
        QTest::newRow("negative durationMs") << mp3 << entry(half, QStringLiteral("-5"));
        QTest::newRow("durationMs over a day") << mp3 << entry(half, QStringLiteral("86400001"));
        QTest::newRow("durationMs absurd") << mp3 << entry(half, QStringLiteral("999999999999999"));
        QTest::newRow("durationMs missing") << mp3 << QStringLiteral("{\"samples\":[%1]}").arg(half);
        QTest::newRow("samples missing") << mp3 << QStringLiteral("{\"durationMs\":1500}");
        QTest::newRow("samples not a list") << mp3 << QStringLiteral("{\"samples\":0.5,\"durationMs\":1500}");
        QTest::newRow("a sample as text")
            << mp3
            << entry(values(QStringLiteral("0.5"), 399) + QStringLiteral(",\"0.5\""), QStringLiteral("1500"));
        QTest::newRow("no samples") << mp3 << entry(QString(), QStringLiteral("1500"));
        QTest::newRow("one sample") << mp3 << entry(QStringLiteral("0.5"), QStringLiteral("1500"));
        QTest::newRow("399 samples") << mp3
                                     << entry(values(QStringLiteral("0.5"), 399), QStringLiteral("1500"));
        QTest::newRow("401 samples") << mp3
                                     << entry(values(QStringLiteral("0.5"), 401), QStringLiteral("1500"));
        QTest::newRow("a million samples")
            << mp3 << entry(values(QStringLiteral("0"), 1'000'000), QStringLiteral("1500"));
        QTest::newRow("a value above 1")
            << mp3
            << entry(
                   values(QStringLiteral("0.5"), 399) + QStringLiteral(",1.0000001"), QStringLiteral("1500"));
        QTest::newRow("a negative value")
            << mp3
            << entry(QStringLiteral("-0.5,") + values(QStringLiteral("0.5"), 399), QStringLiteral("1500"));
        QTest::newRow("a value beyond a double (written form)")
            << mp3
            << entry(QStringLiteral("1e999,") + values(QStringLiteral("0.5"), 399), QStringLiteral("1500"));
        QTest::newRow("a value beyond a double (other form)")
            << mp3
            << QStringLiteral("{\"durationMs\":1500,\"samples\":[-1e999,%1]}")
                   .arg(values(QStringLiteral("0.5"), 399));
        QTest::newRow("not an object") << mp3 << QStringLiteral("[1,2]");
        QTest::newRow("not JSON") << mp3 << QStringLiteral("{samples:");
        QTest::newRow("leading zero")
            << mp3
            << entry(QStringLiteral("01,") + values(QStringLiteral("0.5"), 399), QStringLiteral("1500"));
        QTest::newRow("trailing comma") << mp3 << entry(half + QLatin1Char(','), QStringLiteral("1500"));
        QTest::newRow("text after the object")
            << mp3 << entry(half, QStringLiteral("1500")) + QLatin1Char('x');
        QTest::newRow("real clip, bad entry")
            << QStringLiteral("01 Boing.wav") << entry(half, QStringLiteral("1500.0"));
        QTest::newRow("real clip, empty entry")
            << QStringLiteral("01 Boing.wav") << entry(QString(), QStringLiteral("1500"));
    }
    void unreadableEntryReplaced()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, entry);
        const QString key = waveformCacheKey(relativePath);
        seed(key, entry);

        const WaveformData w = generate(QStringLiteral("assets/") + relativePath);
        const WaveformData expected
            = relativePath.endsWith(u".wav") ? parsedAsset(relativePath) : synthetic(relativePath);
        QVERIFY(same(w, expected));

        const QString rewritten = preferences().value(key).toString();
        QCOMPARE(rewritten, QString::fromStdString(expected.toJson().dump()));
        const nlohmann::json json = nlohmann::json::parse(rewritten.toStdString());
        QVERIFY(json["durationMs"].is_number_integer());
        QCOMPARE(json["durationMs"].get<qint64>(),
            std::chrono::duration_cast<milliseconds>(expected.duration).count());
    }

    // The entry survives a new store object, as after a restart.
    void entryPersists()
    {
        const WaveformData w = generate(QStringLiteral("assets/09 Pop.wav"));
        preferences().sync();
        QSettings fresh(QStringLiteral("Blorptastic"), QStringLiteral("Blorptastic"));
        QVERIFY(QFile::exists(fresh.fileName()));
        QSettings fromDisk(fresh.fileName(), QSettings::IniFormat);
        const QString text = fromDisk.value(waveformCacheKey(QStringLiteral("09 Pop.wav"))).toString();
        QVERIFY(same(WaveformData::fromJson(nlohmann::json::parse(text.toStdString())), w));
    }

    // A write is seen by reads at once; the disk gets every entry, however many arrive at once.
    void writesSeenAtOnceAndAllPersisted()
    {
        QList<std::pair<QString, QString>> written;
        for (int i = 0; i < 30; ++i) {
            const QString relative = QStringLiteral("burst %1.mp3").arg(i);
            const WaveformData w = QCoro::waitFor(WaveformGenerator::generateWaveform(relative));
            const QString key = waveformCacheKey(relative);
            const QString json = QString::fromStdString(w.toJson().dump());
            QCOMPARE(WaveformStore::read(key), std::optional<QString>(json));
            written.append({key, json});
        }
        WaveformStore::waitForWrites();
        QSettings fromDisk(preferences().fileName(), QSettings::IniFormat);
        for (const auto &[key, json] : written)
            QCOMPARE(fromDisk.value(key).toString(), json);
    }

    // The quick reader of the written form gives exactly what the full JSON reading gives, or
    // leaves the text to it. A number beyond a double is no number to either.
    void readersAgree_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<bool>("readable");
        QTest::newRow("plain") << QStringLiteral("0.5") << true << true;
        QTest::newRow("not exact in binary") << QStringLiteral("0.30000000000000004") << true << true;
        QTest::newRow("minus zero integer") << QStringLiteral("-0") << true << true;
        QTest::newRow("minus zero real") << QStringLiteral("-0.0") << true << true;
        QTest::newRow("18 digits") << QStringLiteral("123456789012345678") << true << true;
        QTest::newRow("19 digits") << QStringLiteral("1234567890123456789") << false << true;
        QTest::newRow("beyond a double") << QStringLiteral("1e999") << false << false;
        QTest::newRow("beyond a double, negative") << QStringLiteral("-1e999") << false << false;
        QTest::newRow("below a double") << QStringLiteral("1e-999") << false << true;
        QTest::newRow("smallest subnormal") << QStringLiteral("4.9e-324") << true << true;
        QTest::newRow("largest double") << QStringLiteral("1.7976931348623157e308") << true << true;
    }
    void readersAgree()
    {
        QFETCH(QString, value);
        QFETCH(bool, quick);
        QFETCH(bool, readable);
        const QByteArray text = entry(value, QStringLiteral("1500")).toUtf8();
        const std::optional<WaveformData> fast = WaveformCacheEntry::readWrittenForm(text);
        const std::optional<WaveformData> full = WaveformCacheEntry::readJson(text);
        QCOMPARE(fast.has_value(), quick);
        QCOMPARE(full.has_value(), readable);
        if (fast) {
            QCOMPARE(fast->samples.size(), 1);
            QCOMPARE(full->samples.size(), 1);
            QCOMPARE(
                std::bit_cast<quint64>(fast->samples.first()), std::bit_cast<quint64>(full->samples.first()));
            QCOMPARE(fast->duration, full->duration);
        }
    }

    // The store's file is the one QSettings uses.
    void preferencesFileIsQSettingsFile() { QCOMPARE(Preferences::filePath(), preferences().fileName()); }

    // A FIFO (or any file that is not a regular file) in place of the preferences file is never
    // opened: the waveforms are made and kept in memory, and the FIFO is left as it is.
    void preferencesFifoNeitherBlocksNorIsReplaced()
    {
        const QString path = Preferences::filePath();
        WaveformStore::waitForWrites();
        QVERIFY(QFile::remove(path) || !QFile::exists(path));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray nativePath = QFile::encodeName(path);
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
        const auto removeFifo = qScopeGuard([&] { ::unlink(nativePath.constData()); });
        QVERIFY(!Preferences::problem().isEmpty());
        QVERIFY(!Preferences::open());

        WaveformData made;
        {
            FifoWatchdog watchdog(nativePath);
            WaveformStore::reload();
            made = generate(QStringLiteral("assets/01 Boing.wav"));
            QVERIFY2(!watchdog.hadToRelease(), "the FIFO was opened");
        }
        QVERIFY(same(made, parsedAsset(QStringLiteral("01 Boing.wav"))));
        struct stat info = {};
        QCOMPARE(::stat(nativePath.constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }

    // ---- JSON form ----

    void jsonTruncatesToWholeMilliseconds()
    {
        const WaveformData w{{0.5, 1.0}, std::chrono::microseconds(1999)};
        QCOMPARE(QString::fromStdString(w.toJson().dump()),
            QStringLiteral("{\"samples\":[0.5,1.0],\"durationMs\":1}"));
    }

    // ---- synthetic waveform ----

    // Known answers of the hash and generator, and exact values of two waveforms: the same on
    // every run, compiler and platform.
    void syntheticPinnedValues_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("value");
        const QString boing = QStringLiteral("01 Boing.wav");
        QTest::newRow("boing 0") << boing << 0 << 0.15;
        QTest::newRow("boing 19") << boing << 19 << 0x1.873f940eb4e38p-1;
        QTest::newRow("boing 20") << boing << 20 << 0x1.4b5f930e1f6ddp-2;
        QTest::newRow("boing 100") << boing << 100 << 0x1.9259461f8f364p-1;
        QTest::newRow("boing 280") << boing << 280 << 0x1.8f553129ebcfap-1;
        QTest::newRow("boing 399") << boing << 399 << 0x1.616fbca7f79e9p-2;
        const QString mp3 = QStringLiteral("x.mp3");
        QTest::newRow("mp3 21") << mp3 << 21 << 0x1.e82d62a04e44p-2;
        QTest::newRow("mp3 281") << mp3 << 281 << 0x1.6c25902347336p-1;
    }
    void syntheticPinnedValues()
    {
        QCOMPARE(WaveformRandom::fnv1a64(""), 0xcbf29ce484222325ull);
        QCOMPARE(WaveformRandom::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
        QCOMPARE(WaveformRandom::SplitMix64(0).next(), 0xe220a8397b1dcdafull);

        QFETCH(QString, path);
        QFETCH(int, index);
        QFETCH(double, value);
        QCOMPARE(synthetic(path).samples.at(index), value);
    }

    void syntheticShape_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("clip") << QStringLiteral("01 Boing.wav");
        QTest::newRow("non-ASCII") << QStringLiteral("Über beep.mp3");
        QTest::newRow("long") << QString(300, QLatin1Char('z'));
    }
    void syntheticShape()
    {
        QFETCH(QString, path);
        const WaveformData w = synthetic(path);
        QCOMPARE(w.samples.size(), 400);
        QCOMPARE(w.duration, std::chrono::seconds(3));
        QCOMPARE(w.samples.first(), 0.15);
        for (double v : w.samples)
            QVERIFY2(v >= 0.15 && v <= 1.0, qPrintable(QString::number(v)));
        QVERIFY(same(synthetic(path), w));
        QVERIFY(!same(synthetic(path + QLatin1Char('.')), w));
    }
};

BLORP_TEST_MAIN(TestWaveformGenerator)
#include "tst_waveform_generator.moc"
