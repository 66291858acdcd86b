// A clip's own level on the board: "Volume…" in the clip's menu (right-click or the Menu key)
// opens a slider from −24 to +12 dB that is heard at once, the cell shows the level in a badge
// (gone again at 0 dB), and the level is kept in clips/gain; the next start reads it back and
// hands it to the engine, leaving out a malformed value and keeping a clip the board lacks.

#include "board_views_fixture.h"
#include "test_audio_controls.h"
#include "test_env.h"

#include "core/audio/clip_levels.h"
#include "core/preferences.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/dialogs/clip_volume_dialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

#include <QCoro/QCoroTask>

using namespace blorp;

namespace {

const QString gainKey = QStringLiteral("clips/gain");

// Records the levels the playback service hands on.
class LevelsEngine final : public AudioEngine
{
public:
    QMap<QString, double> gains;

    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<Source> load(QString, QByteArray) override { co_return Source(1); }
    QCoro::Task<Voice> play(Source) override { co_return Voice(1); }
    void stop(Voice) override { }
    std::chrono::microseconds length(Source) const override { return {}; }
    std::chrono::microseconds position(Voice) override { return {}; }
    bool isValid(Voice) override { return false; }
    QStringList outputs() override { return {}; }
    void chooseOutput(const QString &) override { }
    void setVolume(float) override { }
    OutputStatus outputStatus() const override { return {}; }
    void setOutputListener(OutputListener) override { }
    void setClipGain(const QString &name, double db) override { gains.insert(name, db); }
};

ClipVolumeDialog *openDialog(QWidget *board)
{
    for (auto *dialog : board->findChildren<ClipVolumeDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class TestClipVolume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoro::waitFor(AudioService::instance().init()); }
    void init() { Preferences::open()->remove(gainKey); }

    void menuKeyOpensTheSliderThatIsHeardShownAndKept()
    {
        LevelsEngine engine;
        AudioService service(engine);
        ClipLevels levels(service);
        BoardViewsFixture::Board clips(20);
        DesktopSoundboard board(AudioService::instance(), testAudioControls(), clips.sounds, clips.waveforms);
        board.state()->setClipLevels(&levels);
        QVERIFY(BoardViewsFixture::showAt(board, {900, 700}));
        board.state()->handleKey(Qt::Key_Right, {}, true, false); // cell 2: "Clip 2"
        const QString clip = QStringLiteral("assets/2 Clip.wav");
        auto *matrix = board.findChild<ClipMatrix *>();
        QVERIFY(matrix);
        ClipButton *cell = matrix->cell(1);
        QCOMPARE(cell->badgeText(), QString());
        const QImage plain = BoardViewsFixture::render(*cell);

        QTRY_VERIFY(board.hasFocus());
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), board.mapToGlobal(QPoint()));
        QApplication::sendEvent(&board, &menuKey);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        auto *volume = menu->findChild<QAction *>(QStringLiteral("clipVolume"));
        QVERIFY(volume);
        QCOMPARE(volume->text(), QStringLiteral("Volume…"));
        volume->trigger();
        menu->close();

        ClipVolumeDialog *dialog = openDialog(&board);
        QVERIFY(dialog);
        QSlider *slider = dialog->slider();
        QCOMPARE(slider->minimum(), -24);
        QCOMPARE(slider->maximum(), 12);
        QCOMPARE(slider->value(), 0);
        QTest::keyClick(slider, Qt::Key_PageDown); // 3 dB a page
        QTest::keyClick(slider, Qt::Key_PageDown);
        // Heard at once, before the dialog closes.
        QCOMPARE(engine.gains.value(clip, 99.0), -6.0);
        QCOMPARE(dialog->valueText(), QStringLiteral("\u22126 dB"));
        QTRY_COMPARE(cell->badgeText(), QStringLiteral("\u22126 dB"));
        // The badge is drawn in the face's corner: a dark pill where the face was.
        const QRect badge = cell->badgeRect().toAlignedRect();
        QVERIFY(!badge.isEmpty() && cell->faceRect().contains(badge));
        const QPoint inPill(badge.left() + badge.height() / 2, badge.top() + 1);
        const QImage marked = BoardViewsFixture::render(*cell);
        QVERIFY(qGray(marked.pixel(inPill)) + 20 < qGray(plain.pixel(inPill)));
        dialog->accept();
        QCOMPARE(QSettings().value(gainKey).toString(), QStringLiteral(R"({"assets/2 Clip.wav":-6})"));

        // The menu says the level; back at 0 dB the badge goes and nothing is kept.
        QMenu *again = board.showClipMenu(clips.sounds[1], QPoint(100, 100));
        volume = again->findChild<QAction *>(QStringLiteral("clipVolume"));
        QCOMPARE(volume->text(), QStringLiteral("Volume… (\u22126 dB)"));
        volume->trigger();
        again->close();
        dialog = openDialog(&board);
        QVERIFY(dialog);
        QCOMPARE(dialog->slider()->value(), -6);
        dialog->findChild<QPushButton *>(QStringLiteral("clipVolumeReset"))->click();
        QCOMPARE(engine.gains.value(clip, 99.0), 0.0);
        QTRY_COMPARE(cell->badgeText(), QString());
        dialog->reject();
        QVERIFY(!QSettings().contains(gainKey));
    }

    void theNextStartReadsTheLevelsBack()
    {
        QSettings().setValue(gainKey,
            QStringLiteral(
                R"({"assets/2 Clip.wav": 4.5, "assets/99 Gone.wav": -3, "assets/3 Clip.wav": "loud"})"));
        LevelsEngine engine;
        AudioService service(engine);
        ClipLevels levels(service);
        levels.restorePreferences();
        QCOMPARE(engine.gains.value(QStringLiteral("assets/2 Clip.wav")), 4.5);
        QVERIFY(!engine.gains.contains(QStringLiteral("assets/3 Clip.wav")));
        // A change keeps the clip the board lacks, as it was.
        levels.setGain(QStringLiteral("assets/2 Clip.wav"), -30.0); // brought into range
        QCOMPARE(levels.gain(QStringLiteral("assets/2 Clip.wav")), -24.0);
        levels.save();
        QCOMPARE(QSettings().value(gainKey).toString(),
            QStringLiteral(R"({"assets/2 Clip.wav":-24,"assets/99 Gone.wav":-3})"));
    }
};

BLORP_GUI_TEST_MAIN(TestClipVolume)
#include "tst_clip_volume.moc"
