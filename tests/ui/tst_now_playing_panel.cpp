#include "test_env.h"

#include "board_views_fixture.h"
#include "core/audio_fixtures.h"
#include "ui/board/animation_controller.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/stop_button.h"

#include <QPaintEvent>

using namespace blorp;

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace BoardViewsFixture;

namespace {

constexpr QRgb gold = 0xFFFFD966;

bool hasRedAt(const QImage &image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return qRed(pixel) > 200 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
}

int redColumns(const QImage &image, int y)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += hasRedAt(image, x, y);
    return count;
}

} // namespace

class TestNowPlayingPanel : public QObject
{
    Q_OBJECT

private slots:
    void formatDuration_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
        QTest::newRow("5.9 s truncates") << qint64(5'900'000) << QStringLiteral("00:05");
        QTest::newRow("just under a second") << qint64(999'999) << QStringLiteral("00:00");
        QTest::newRow("75 s") << qint64(75'000'000) << QStringLiteral("01:15");
        QTest::newRow("59:59") << qint64(3'599'000'000) << QStringLiteral("59:59");
        QTest::newRow("1 h 2 min 3 s wraps the minutes") << qint64(3'723'000'000) << QStringLiteral("02:03");
        QTest::newRow("an hour exactly") << qint64(3'600'000'000) << QStringLiteral("00:00");
    }

    void formatDuration()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(NowPlayingPanel::_formatDuration(microseconds(micros)), text);
    }

    void framedEmptyBeforeAnyWaveform()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        QCOMPARE(panel.height(), 80);
        const QImage image = render(panel);
        COMPARE_COLOR(image.pixel(300, 0), gold, 8); // the gold frame
        COMPARE_COLOR(image.pixel(0, 40), gold, 8);
        QVERIFY(panel.badgeRect().isEmpty());
        // No bars: the centre line of the area is the dark background.
        QVERIFY(qRed(image.pixel(100, 40)) < 80);
    }

    void barsBadgeAndPlayhead()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().currentWaveform() = WaveformData{QList<double>(8, 0.8), seconds(2)};
        board.fields().duration() = seconds(2);
        board.fields().position() = milliseconds(1500);
        board.fields().changed();
        board.fields().playheadController().setValue(0.5);

        const QRect area = panel.waveformArea();
        const QRectF bar = panel.playheadRect();
        QCOMPARE(bar.width(), 3.0);
        QCOMPARE(bar.left(), area.left() + 0.5 * area.width());
        QCOMPARE(bar.height(), double(area.height()));

        const QImage image = render(panel);
        const int x = int(bar.center().x());
        QVERIFY(hasRedAt(image, x, area.top() + 2));
        QVERIFY(hasRedAt(image, x, area.bottom() - 2));
        // The rest of the row holds gold bars and no other playhead.
        COMPARE_COLOR(image.pixel(area.left() + 50, area.center().y()), gold, 8);
        QVERIFY(redColumns(image, area.top() + 2) <= 5);

        const QRect badge = panel.badgeRect();
        QVERIFY(area.contains(badge));
        QVERIFY(badge.right() > area.right() - 12 && badge.bottom() > area.bottom() - 12);
    }

    // Position reports come on their own signal, not as board changes: the badge still follows
    // them, repainting its box alone.
    void badgeFollowsPositionReports()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().duration() = seconds(2);
        board.fields().changed();
        QCoreApplication::processEvents();

        struct Paints : QObject
        {
            QRegion region;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent *>(event)->region();
                return false;
            }
        } paints;
        panel.installEventFilter(&paints);
        board.fields().position() = milliseconds(1500);
        board.fields().positionChanged();
        QTRY_VERIFY(!paints.region.isEmpty());
        QVERIFY(paints.region.boundingRect().width() < panel.width() / 2); // the badge, not the panel
        QVERIFY(paints.region.intersects(panel.badgeRect()));
    }

    // Stop with the mouse: the panel's Stop control, named for screen readers, clickable while
    // a clip plays, stops it as Escape does.
    void stopControlStopsTheClip()
    {
        try {
            QCoro::waitFor(AudioService::instance().init());
        } catch (const std::exception &e) {
            QSKIP(qPrintable(QStringLiteral("no audio engine: ") + QString::fromUtf8(e.what())));
        }
        Board board(2);
        QCoro::waitFor(
            AudioService::instance().loadFromBytes(board.sounds[0].path, AudioFixtures::toneWav(5s)));
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        StopButton *stop = panel.stopButton();
        QCOMPARE(stop->accessibleName(), QStringLiteral("Stop"));
        QVERIFY(!stop->isClickable());
        QVERIFY(panel.waveformArea().contains(stop->geometry()));

        board.state->play(0, DesktopSoundboardState::Trigger::Click);
        QTRY_VERIFY(board.state->isPlaying());
        QVERIFY(stop->isClickable());
        QVERIFY(!stop->geometry().intersects(panel.badgeRect()));
        QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
        QTRY_VERIFY(!board.state->isPlaying());
        QVERIFY(!stop->isClickable());
        QCOMPARE(board.state->currentLabel(), board.sounds[0].label); // the clip stays named
    }

    void noPlayheadUnlessPlayingWithADuration_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<qint64>("durationMicros");
        QTest::addColumn<bool>("shown");
        QTest::newRow("playing, 2 s") << true << qint64(2'000'000) << true;
        QTest::newRow("playing, exactly 1 ms") << true << qint64(1'000) << true;
        QTest::newRow("playing, under 1 ms") << true << qint64(999) << false;
        QTest::newRow("playing, no duration yet") << true << qint64(0) << false;
        QTest::newRow("stopped") << false << qint64(2'000'000) << false;
    }

    void noPlayheadUnlessPlayingWithADuration()
    {
        QFETCH(bool, playing);
        QFETCH(qint64, durationMicros);
        QFETCH(bool, shown);
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().isPlaying() = playing;
        board.fields().duration() = microseconds(durationMicros);
        board.fields().changed();
        board.fields().playheadController().setValue(0.25);
        QCOMPARE(!panel.playheadRect().isEmpty(), shown);
        QCOMPARE(redColumns(render(panel), panel.waveformArea().top() + 2) > 0, shown);
        QVERIFY(!panel.badgeRect().isEmpty()); // the badge stays whenever the waveform shows
    }

    void noWaveformNoPlayheadNoBadge()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().currentWaveform().reset(); // still being generated
        board.fields().duration() = seconds(2);
        board.fields().changed();
        board.fields().playheadController().setValue(0.5);
        QVERIFY(panel.playheadRect().isEmpty());
        QVERIFY(panel.badgeRect().isEmpty());
        QCOMPARE(redColumns(render(panel), 10), 0);
    }

    void emptySamplesShowTheMessageUnderPlayheadAndBadge()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().currentWaveform() = WaveformData{};
        board.fields().duration() = seconds(2);
        board.fields().changed();
        board.fields().playheadController().setValue(0.1);
        QVERIFY(!panel.playheadRect().isEmpty());
        QVERIFY(!panel.badgeRect().isEmpty());
        // Red text in the middle of the area, and no gold bars.
        const QImage image = render(panel);
        const QRect area = panel.waveformArea();
        bool redText = false;
        for (int x = area.center().x() - 60; x < area.center().x() + 60; ++x)
            for (int y = area.center().y() - 6; y < area.center().y() + 6; ++y)
                redText = redText || hasRedAt(image, x, y);
        QVERIFY(redText);
        QVERIFY(qGreen(image.pixel(area.left() + 20, area.center().y())) < 100);
    }

    void barsAreCachedAcrossRebuildsAndFrames()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().duration() = seconds(2);
        board.fields().changed();
        render(panel);
        const int painted = NowPlayingPanel::barPaintCount();

        // Position reports, playhead frames and rebuilds with the same list: no bar paint.
        for (int i = 1; i <= 20; ++i) {
            board.fields().position() = milliseconds(50 * i);
            board.fields().currentWaveform() = board.waveforms.value(board.sounds[0].path);
            board.fields().changed();
            board.fields().playheadController().setValue(i / 20.0);
            render(panel);
        }
        QCOMPARE(NowPlayingPanel::barPaintCount(), painted);

        // Equal values in another list: repainted once.
        WaveformData sameValues = *board.state->currentWaveform();
        sameValues.samples.detach();
        board.fields().currentWaveform() = sameValues;
        board.fields().changed();
        render(panel);
        render(panel);
        QCOMPARE(NowPlayingPanel::barPaintCount(), painted + 1);

        // A new size: repainted once more.
        panel.resize(700, 80);
        render(panel);
        QCOMPARE(NowPlayingPanel::barPaintCount(), painted + 2);
    }

    void playheadFramesRepaintOnlyTheirStripe()
    {
        Board board(4);
        NowPlayingPanel panel(board.state.get());
        QVERIFY(showAt(panel, {600, 80}));
        board.play(board.sounds[0], 0);
        board.fields().duration() = seconds(2);
        board.fields().changed();
        board.fields().playheadController().setValue(0.2);
        QApplication::processEvents();

        struct Spy : QObject
        {
            QRegion painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent *>(event)->region();
                return false;
            }
        } spy;
        panel.installEventFilter(&spy);
        board.fields().playheadController().setValue(0.3);
        QApplication::processEvents();
        panel.removeEventFilter(&spy);

        QVERIFY(!spy.painted.isEmpty());
        const QRect bounds = spy.painted.boundingRect();
        // The old and the new stripe only: far narrower than the panel.
        QVERIFY2(spy.painted.rectCount() <= 2 && bounds.width() < panel.width() / 2,
            qPrintable(QStringLiteral("repainted %1 px wide").arg(bounds.width())));
        QVERIFY(spy.painted.contains(panel.playheadRect().toAlignedRect()));
    }
};

BLORP_GUI_TEST_MAIN(TestNowPlayingPanel)
#include "tst_now_playing_panel.moc"
