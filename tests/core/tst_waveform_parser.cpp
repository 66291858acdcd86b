// The WAV parser on hand-made fixtures and on every built-in clip.
#include "core/catalogue/builtin_clips.h"
#include "core/waveform/waveform_generator.h"
#include "test_env.h"
#include "tst_waveform_wav.h"

#include <QFile>
#include <QtEndian>

#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using namespace blorp;

using namespace TestWav;
using std::chrono::milliseconds;

namespace {

QList<double> zeros()
{
    return QList<double>(400, 0.0);
}

// 400 zeros with the given values at the given windows.
QList<double> peaksAt(std::initializer_list<std::pair<int, double>> values)
{
    QList<double> p = zeros();
    for (const auto &[window, value] : values)
        p[window] = value;
    return p;
}

QByteArray asset(const QString &name)
{
    QFile f(QStringLiteral(":/assets/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames and sample rate as libsndfile, an independent reader, sees them.
struct SndInfo
{
    qint64 frames = -1;
    int rate = 0;
    int channels = 0;
};

SndInfo sndInfo(const QByteArray &bytes)
{
    struct Memory
    {
        const QByteArray *bytes;
        sf_count_t pos = 0;
    } memory{&bytes};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *m) -> sf_count_t { return static_cast<Memory *>(m)->bytes->size(); };
    io.seek = [](sf_count_t offset, int whence, void *m) -> sf_count_t {
        auto *mem = static_cast<Memory *>(m);
        mem->pos = whence == SEEK_SET ? offset
            : whence == SEEK_CUR      ? mem->pos + offset
                                      : mem->bytes->size() + offset;
        return mem->pos;
    };
    io.read = [](void *ptr, sf_count_t count, void *m) -> sf_count_t {
        auto *mem = static_cast<Memory *>(m);
        const sf_count_t n
            = std::max<sf_count_t>(0, std::min<sf_count_t>(count, mem->bytes->size() - mem->pos));
        std::memcpy(ptr, mem->bytes->constData() + mem->pos, size_t(n));
        mem->pos += n;
        return n;
    };
    io.write = [](const void *, sf_count_t, void *) -> sf_count_t { return 0; };
    io.tell = [](void *m) -> sf_count_t { return static_cast<Memory *>(m)->pos; };
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file)
        return {};
    sf_close(file);
    return {info.frames, info.samplerate, info.channels};
}

} // namespace

class TestWaveformParser : public QObject
{
    Q_OBJECT

private slots:
    void tooSmall_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("43 bytes") << QByteArray(43, 'x');
        QTest::newRow("valid header cut to 43 bytes") << constant16(100, 1000).left(43);
    }
    void tooSmall()
    {
        QFETCH(QByteArray, bytes);
        try {
            WaveformGenerator::_parseWavBytes(bytes);
            QFAIL("parsed");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("File too small to be a valid WAV"));
        }
    }

    void fails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray pcm = samples16(QList<qint16>(500, 100));
        QTest::newRow("no fmt chunk") << riff(chunk("junk", QByteArray(20, 'j')) + chunk("data", pcm));
        QTest::newRow("fmt chunk cut short")
            << riff(chunk("junk", QByteArray(20, 'j')) + QByteArray("fmt \x10\0\0\0\1\0", 10));
        // The walk past the last chunk stops 6 bytes before the end: reading a header there fails.
        QTest::newRow("no data chunk, walk ends inside the last 8 bytes")
            << riff(chunk("fmt ", formatPayload(1, 1000, 16)) + chunk("junk", QByteArray(20, 'j'))
                   + QByteArray(6, 'z'));
        QTest::newRow("no data chunk, chunk size runs past the end")
            << riff(chunk("fmt ", formatPayload(1, 1000, 16)) + chunk("junk", QByteArray(20, 'j'), 5000));
        QTest::newRow("no channels") << riff(chunk("fmt ", formatPayload(0, 1000, 16)) + chunk("data", pcm));
        QTest::newRow("4 bits per sample")
            << riff(chunk("fmt ", formatPayload(1, 1000, 4)) + chunk("data", pcm));
        QTest::newRow("sample rate 0") << riff(chunk("fmt ", formatPayload(1, 0, 16)) + chunk("data", pcm));
    }
    void fails()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(std::exception, WaveformGenerator::_parseWavBytes(bytes));
    }

    void parses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QList<double>>("samples");

        QTest::newRow("1000 frames at 1000 Hz")
            << constant16(1000, 1000) << qint64(1000) << QList<double>(400, 1.0);
        QTest::newRow("1 frame at 3 Hz") << constant16(1, 1000, 3) << qint64(333) << zeros();
        QTest::newRow("2 frames at 3 Hz") << constant16(2, 1000, 3) << qint64(667) << zeros();
        QTest::newRow("1 frame at 2000 Hz rounds half up")
            << constant16(1, 1000, 2000) << qint64(1) << zeros();
        QTest::newRow("399 frames of full scale: no window")
            << constant16(399, 32767) << qint64(399) << zeros();
        QTest::newRow("silence") << constant16(4000, 0) << qint64(4000) << zeros();

        // 400 frames: window i reads frame i alone.
        QList<qint16> frames16(400, 0);
        frames16[0] = -32768;
        frames16[1] = 32767;
        frames16[2] = -16384;
        QTest::newRow("16-bit signed magnitudes") << wav(1, 1000, 16, samples16(frames16)) << qint64(400)
                                                  << peaksAt({{0, 1.0}, {1, 32767 / 32768.0}, {2, 0.5}});

        QByteArray frames24;
        for (quint32 v : {0x800000u, 0x7fffffu, 0xffffffu, 0x000001u})
            putLe(frames24, quint32(v), 3);
        frames24.append(QByteArray(396 * 3, '\0'));
        QTest::newRow("24-bit extremes")
            << wav(1, 1000, 24, frames24) << qint64(400)
            << peaksAt({{0, 1.0}, {1, 8388607 / 8388608.0}, {2, 1 / 8388608.0}, {3, 1 / 8388608.0}});

        QByteArray frames8(400, char(128));
        frames8[1] = char(0);
        frames8[2] = char(255);
        frames8[3] = char(192);
        QTest::newRow("8-bit unsigned around 128")
            << wav(1, 1000, 8, frames8) << qint64(400) << peaksAt({{1, 1.0}, {2, 127 / 128.0}, {3, 0.5}});

        QByteArray frames32;
        for (qint32 v : {std::numeric_limits<qint32>::min(), -1073741824, 1})
            put32(frames32, quint32(v));
        frames32.append(QByteArray(397 * 4, '\0'));
        QTest::newRow("32-bit integer") << wav(1, 1000, 32, frames32) << qint64(400)
                                        << peaksAt({{0, 1.0}, {1, 0.5}, {2, 1 / 2147483648.0}});

        QByteArray framesFloat;
        for (float v :
            {-0.5f, 0.25f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
            put32(framesFloat, std::bit_cast<quint32>(v));
        framesFloat.append(QByteArray(396 * 4, '\0'));
        const QList<double> floatPeaks = peaksAt({{0, 1.0}, {1, 0.5}});
        QTest::newRow("32-bit float, non-finite read as 0")
            << riff(chunk("fmt ", formatPayload(1, 1000, 32, 3)) + chunk("data", framesFloat)) << qint64(400)
            << floatPeaks;
        QTest::newRow("32-bit float in an extensible format chunk")
            << riff(chunk("fmt ", extensibleFormatPayload(1, 1000, 32, 3)) + chunk("data", framesFloat))
            << qint64(400) << floatPeaks;

        // Stereo: the second channel is never read.
        QList<qint16> right(800, 0), left(800, 0);
        for (int f = 0; f < 400; ++f) {
            right[2 * f + 1] = 20000;
            left[2 * f] = qint16(f % 2 ? 10000 : 20000);
        }
        QTest::newRow("stereo, signal only in the second channel")
            << wav(2, 1000, 16, samples16(right)) << qint64(400) << zeros();
        QList<double> alternating = zeros();
        for (int i = 0; i < 400; ++i)
            alternating[i] = i % 2 ? 0.5 : 1.0;
        QTest::newRow("stereo, the first channel decides")
            << wav(2, 1000, 16, samples16(left)) << qint64(400) << alternating;

        // Declared 4000 frames, 1000 present: windows of 10 frames, the first 100 have bytes.
        const QByteArray present = samples16(QList<qint16>(1000, 5000));
        QList<double> firstHundred = zeros();
        for (int i = 0; i < 100; ++i)
            firstHundred[i] = 1.0;
        QTest::newRow("declared data size beyond the file")
            << riff(chunk("fmt ", formatPayload(1, 1000, 16)) + chunk("data", present, 8000)) << qint64(4000)
            << firstHundred;

        // No data chunk, and the walk stops exactly 8 bytes before the end: those bytes are the
        // header (declaring 2000 bytes = 1000 frames), and no sample follows.
        QByteArray trailer("tail");
        put32(trailer, 2000);
        QTest::newRow("no data chunk, header taken from the last 8 bytes")
            << riff(chunk("fmt ", formatPayload(1, 1000, 16)) + chunk("junk", QByteArray(10, 'j')) + trailer)
            << qint64(1000) << zeros();

        // 400 000 frames: windows of 1000 frames, of which every 10th is read.
        QList<qint16> sparse(400000, 0);
        sparse[5] = 30000; // between two reads: unseen
        sparse[1010] = 30000; // window 1, a read frame
        sparse[2000] = 15000; // window 2, its first frame
        QTest::newRow("long window reads every step-th frame")
            << wav(1, 40000, 16, samples16(sparse)) << qint64(10000) << peaksAt({{1, 1.0}, {2, 0.5}});
    }
    void parses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, durationMs);
        QFETCH(QList<double>, samples);
        const WaveformData w = WaveformGenerator::_parseWavBytes(bytes);
        QCOMPARE(w.duration, milliseconds(durationMs));
        QCOMPARE(w.samples.size(), 400);
        QCOMPARE(w.samples, samples);
    }

    // A chunk of odd size is followed by a pad byte; the chunk after it starts behind the pad.
    void oddSizedChunkBeforeData()
    {
        QList<qint16> values(4000);
        for (int i = 0; i < values.size(); ++i)
            values[i] = qint16(i % 400 * 50);
        const QByteArray pcm = samples16(values);
        const QByteArray plain = wav(1, 8000, 16, pcm);
        const QByteArray withList = wav(1, 8000, 16, pcm, chunk("LIST", "INFOx"));
        QCOMPARE(withList.size(), plain.size() + 8 + 5 + 1);

        const WaveformData expected = WaveformGenerator::_parseWavBytes(plain);
        const WaveformData w = WaveformGenerator::_parseWavBytes(withList);
        QCOMPARE(w.duration, milliseconds(500));
        QCOMPARE(w.duration, expected.duration);
        QCOMPARE(w.samples, expected.samples);
    }

    void builtinClips_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : builtinClipNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    // Every shipped clip parses (no synthetic fallback), with the length libsndfile reads.
    void builtinClips()
    {
        QFETCH(QString, name);
        const QByteArray bytes = asset(name);
        QVERIFY(!bytes.isEmpty());
        const SndInfo info = sndInfo(bytes);
        QVERIFY(info.frames > 0);

        const WaveformData w = WaveformGenerator::_parseWavBytes(bytes);
        QCOMPARE(w.samples.size(), 400);
        QCOMPARE(*std::max_element(w.samples.cbegin(), w.samples.cend()), 1.0);
        QCOMPARE(w.duration, milliseconds(std::llround(double(info.frames) * 1000 / info.rate)));
        QVERIFY(w.duration >= milliseconds(300));
        QVERIFY(w.duration <= milliseconds(name == u"110 Long drone.wav" ? 62000 : 8000));
        QVERIFY(w.samples != WaveformGenerator::_generateDeterministicWaveform(name).samples);
    }

    void longDrone()
    {
        const QByteArray bytes = asset(QStringLiteral("110 Long drone.wav"));
        const SndInfo info = sndInfo(bytes);
        QCOMPARE(info.rate, 22050);
        QCOMPARE(info.channels, 1);
        const WaveformData w = WaveformGenerator::_parseWavBytes(bytes);
        QCOMPARE(w.duration, milliseconds(62000));
    }

    // The built-in clip with a LIST chunk of odd size before its data.
    void builtinOddChunkClip()
    {
        const QByteArray bytes = asset(QStringLiteral("45 Static burst.wav"));
        QCOMPARE(bytes.mid(36, 4), QByteArray("LIST"));
        const quint32 listSize = qFromLittleEndian<quint32>(bytes.constData() + 40);
        QCOMPARE(listSize % 2, 1u);
        QCOMPARE(bytes.mid(44 + listSize + 1, 4), QByteArray("data"));

        const SndInfo info = sndInfo(bytes);
        const WaveformData w = WaveformGenerator::_parseWavBytes(bytes);
        QCOMPARE(w.duration, milliseconds(std::llround(double(info.frames) * 1000 / info.rate)));
        QCOMPARE(*std::max_element(w.samples.cbegin(), w.samples.cend()), 1.0);
    }
};

BLORP_TEST_MAIN(TestWaveformParser)
#include "tst_waveform_parser.moc"
