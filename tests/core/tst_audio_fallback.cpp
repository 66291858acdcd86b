// The machine without a sound card: no OpenAL backend can open a device, so the engine renders
// silently in real time, says so once, and playback behaves as usual.

#include "audio_fixtures.h"
#include "core/audio_service.h"
#include "core/openal_engine.h"
#include "test_env.h"

#include <QElapsedTimer>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

namespace {

const QString notice = QStringLiteral("Blorptastic: no audio output device found; playing silently.");
int noticeCount = 0;
QtMessageHandler previousHandler = nullptr;

void countNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == notice)
        ++noticeCount;
    previousHandler(type, context, message);
}

} // namespace

class TestAudioFallback : public QObject
{
    Q_OBJECT

    AudioService &service = AudioService::instance();

private slots:
    void startsSilentlyAndSaysSoOnce()
    {
        previousHandler = qInstallMessageHandler(countNotices);
        auto first = service.init();
        auto second = service.init();
        await(std::move(first));
        await(std::move(second));
        await(service.init());
        qInstallMessageHandler(previousHandler);

        QVERIFY(OpenAlEngine::instance().isSilent());
        QCOMPARE(noticeCount, 1);
    }

    void playsInRealTime()
    {
        await(service.loadFromBytes(QStringLiteral("assets/clip.wav"), toneWav(600ms)));
        QList<qint64> positions;
        QList<bool> playing;
        connect(&service, &AudioService::onPositionChanged, this,
            [&](microseconds p) { positions << p.count(); });
        connect(&service, &AudioService::onPlayingChanged, this, [&](bool p) { playing << p; });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(await(service.play(QStringLiteral("assets/clip.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return playing.size() == 2; }, 10000));
        const qint64 endedAfter = clock.elapsed();
        QCOMPARE(playing, QList<bool>({true, false}));
        // Neither instant nor stuck: the silent mix runs at the pace of the clock.
        QVERIFY2(endedAfter >= 500 && endedAfter <= 600 + 1000, qPrintable(QString::number(endedAfter)));
        QVERIFY(positions.size() >= 3);
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QVERIFY(positions.last() < 600'000);
    }
};

int main(int argc, char **argv)
{
    // No backend by that name exists, so no output device opens, as without a sound card.
    qputenv("ALSOFT_DRIVERS", "no-such-backend");
    qunsetenv("ALSOFT_CONF");
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    TestAudioFallback tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_audio_fallback.moc"
