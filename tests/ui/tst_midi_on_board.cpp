// MIDI as a person uses it on the board, on a private PipeWire (the test runs itself inside
// tests/harness/with-pipewire, so our MIDI node is really there): mapped presses end in the
// board's own operations, the playing clip's pad is the one lit, "MIDI…" in a clip's menu and in
// the shortcuts dialog learns a binding (a held one is said and not taken; Escape cancels),
// and without PipeWire the dialog says "MIDI needs PipeWire".

#include "board_views_fixture.h"
#include "core/audio/audio_service.h"
#include "core/audio_fixtures.h"
#include "core/midi/midi_control.h"
#include "core/preferences.h"
#include "harness/inside_sound_server.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/dialogs/global_shortcuts_dialog.h"
#include "ui/dialogs/midi_learn_dialog.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <memory>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

MidiEvent note(int number, int velocity = 100)
{
    return {MidiEvent::Kind::Note, 1, number, velocity};
}

MidiLearnDialog *openLearnDialog(QWidget *within)
{
    for (MidiLearnDialog *dialog : within->window()->findChildren<MidiLearnDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class TestMidiOnBoard : public QObject
{
    Q_OBJECT

    SoundList _sounds = BoardViewsFixture::makeSounds(20);
    WaveformMap _waveforms = BoardViewsFixture::makeWaveforms(_sounds);
    std::unique_ptr<MidiControl> _midi;

    void storeMap(const QString &json) { Preferences::open()->setValue(MidiMap::settingsKey, json); }

private slots:
    void initTestCase()
    {
        QCoro::waitFor(AudioService::instance().init());
        for (int i : {0, 17})
            QCoro::waitFor(
                AudioService::instance().loadFromBytes(_sounds[i].path, AudioFixtures::toneWav(5000ms)));
    }

    void init()
    {
        storeMap(
            QStringLiteral(R"({"note 36": "%1", "note 40": "page 2", "cc 1": "stop", "note 41": "replay"})")
                .arg(_sounds[17].path));
        _midi = std::make_unique<MidiControl>(makeMidiBackend);
        QTRY_VERIFY_WITH_TIMEOUT(_midi->isAvailable(), 10000);
    }

    void cleanup()
    {
        AudioService::instance().stop();
        _midi.reset();
    }

    void pressesEndInTheBoardsOperations()
    {
        DesktopSoundboardState state(AudioService::instance(), _sounds, _waveforms);
        state.setMidiControl(_midi.get());

        _midi->receive(note(36));
        QTRY_COMPARE(state.currentPath(), std::optional<QString>(_sounds[17].path));
        QCOMPARE(state.playingPage(), std::optional<int>(1));
        QVERIFY(!state.lastTrigger()); // as Space on its cell
        QTRY_VERIFY(state.isPlaying());
        QCOMPARE(_midi->lit(), MidiTrigger::parse("note 36")); // its pad lights

        _midi->receive(note(41));
        QTRY_COMPARE(state.lastTrigger(), std::optional(DesktopSoundboardState::Trigger::Replay));
        _midi->receive(note(40));
        QTRY_COMPARE(state.currentPage(), 1);
        _midi->receive({MidiEvent::Kind::Control, 1, 1, 127});
        QTRY_VERIFY(!state.isPlaying());
        QCOMPARE(_midi->lit(), std::nullopt); // put out when it stops

        // A clip with no pad plays unlit.
        state.play(0, DesktopSoundboardState::Trigger::Click);
        QTRY_VERIFY(state.isPlaying());
        QCOMPARE(_midi->lit(), std::nullopt);
    }

    void learnFromTheClipMenu()
    {
        DesktopSoundboard board(AudioService::instance(), testAudioControls(), _sounds, _waveforms);
        board.state()->setMidiControl(_midi.get());
        QVERIFY(BoardViewsFixture::showAt(board, {900, 700}));
        QMenu *menu = board.showClipMenu(_sounds[1], board.mapToGlobal(QPoint(10, 10)));
        auto *learn = menu->findChild<QAction *>(QStringLiteral("learnMidi"));
        QVERIFY(learn);
        QCOMPARE(learn->text(), QStringLiteral("MIDI…"));
        learn->trigger();
        menu->close();

        MidiLearnDialog *dialog = openLearnDialog(&board);
        QVERIFY(dialog);
        QVERIFY2(dialog->prompt().contains(QStringLiteral("\"Clip 2\"")), qPrintable(dialog->prompt()));
        // Held by another clip: said, not taken, and the dialog waits on.
        _midi->receive(note(36));
        QTRY_VERIFY(dialog->hint().contains(QStringLiteral("note 36 is already bound to \"Clip 18\"")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(_midi->map().triggerOf(_sounds[17].path), MidiTrigger::parse("note 36"));
        _midi->receive(note(50));
        QTRY_VERIFY(!openLearnDialog(&board));
        QCOMPARE(_midi->map().triggerOf(_sounds[1].path), MidiTrigger::parse("note 50"));
        QVERIFY(Preferences::open()
                    ->value(MidiMap::settingsKey)
                    .toString()
                    .contains(R"("note 50":"assets/2 Clip.wav")"));

        // Learnt, the pad plays the clip; the menu names it.
        _midi->receive(note(50));
        QTRY_COMPARE(board.state()->currentPath(), std::optional<QString>(_sounds[1].path));
        menu = board.showClipMenu(_sounds[1], board.mapToGlobal(QPoint(10, 10)));
        QCOMPARE(menu->findChild<QAction *>(QStringLiteral("learnMidi"))->text(),
            QStringLiteral("MIDI… (note 50)"));
        menu->close();
    }

    // From the shortcuts dialog's Stop row, even where the desktop has no global shortcuts.
    void escapeCancelsFromTheShortcutsDialog()
    {
        GlobalShortcutsDialog shortcuts(nullptr, nullptr, _midi.get());
        shortcuts.show();
        QPushButton *stop = shortcuts.midiButton(QStringLiteral("stop"));
        QVERIFY(stop);
        QCOMPARE(stop->text(), QStringLiteral("MIDI… (cc 1)"));
        QVERIFY(shortcuts.midiButton(QStringLiteral("random")));
        stop->click();
        MidiLearnDialog *dialog = openLearnDialog(&shortcuts);
        QVERIFY(dialog);
        QCOMPARE(_midi->learning(), std::optional<QString>("stop"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!openLearnDialog(&shortcuts));
        QCOMPARE(_midi->learning(), std::nullopt);
        QSignalSpy triggered(_midi.get(), &MidiControl::triggered);
        _midi->receive(note(60));
        QTest::qWait(50);
        QVERIFY(triggered.isEmpty());
        QCOMPARE(_midi->map().triggerOf(QStringLiteral("stop")), MidiTrigger::parse("cc 1"));
    }

    void withoutPipeWireTheDialogSaysSo()
    {
        MidiControl none;
        QVERIFY(!none.isAvailable());
        MidiLearnDialog dialog(&none, QStringLiteral("stop"), QStringLiteral("Stop"), {});
        QCOMPARE(dialog.prompt(), QStringLiteral("MIDI needs PipeWire"));
        QVERIFY(!none.learning());
    }
};

int main(int argc, char **argv)
{
    runInsideSoundServer(BLORP_WITH_PIPEWIRE, argc, argv);
    qputenv("BLORP_AUDIO_OUTPUT", "pipewire"); // MIDI is kept off with the engine's silent output
    TestEnv::prepare();
    QApplication app(argc, argv);
    return TestEnv::run<TestMidiOnBoard>(argc, argv);
}

#include "tst_midi_on_board.moc"
