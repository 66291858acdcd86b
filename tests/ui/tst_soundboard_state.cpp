#include "board_state_access.h"
#include "board_state_fixture.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>

using namespace blorp;
using namespace BoardStateFixture;

using namespace std::chrono_literals;

using Trigger = DesktopSoundboardState::Trigger;
using OptionalTrigger = std::optional<Trigger>;

Q_DECLARE_METATYPE(Qt::KeyboardModifiers)
Q_DECLARE_METATYPE(OptionalTrigger)

// The board's state without playback: pages, the key table, triggers and the screen's keys.
class TestSoundboardState : public QObject
{
    Q_OBJECT

private slots:
    // A new board shows page 1 with cell 0 selected, nothing playing and the server off,
    // and follows the audio service it was given.
    void newBoardAtRestListensToItsAudioService()
    {
        const SoundList sounds = makeSounds(20);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QCOMPARE(&state.audioService(), &audio());
        QCOMPARE(state.currentPage(), 0);
        QCOMPARE(state.selectedIndex(), 0);
        QCOMPARE(state.currentLabel(), QString());
        QVERIFY(
            !state.currentPath() && !state.currentWaveform() && !state.lastTrigger() && !state.playingPage());
        QVERIFY(!state.isPlaying() && !state.isFlashing());
        for (const AnimationController *c :
            {state.playheadController(), state.pulseController(), state.flashController()})
            QVERIFY(c->value() == 0.0 && !c->isAnimating());

        emit audio().onDurationChanged(1500ms);
        emit audio().onPositionChanged(300ms);
        QCOMPARE(state.duration(), 1500ms);
        QCOMPARE(state.position(), 300ms);
        QVERIFY(state.playheadController()->isAnimating());
        emit audio().onPlayingChanged(false);
        QCOMPARE(state.playheadController()->value(), 0.0);
    }

    void pages_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<QList<int>>("pageSizes");
        QTest::newRow("empty catalogue is one empty page") << 0 << QList<int>{0};
        QTest::newRow("one clip") << 1 << QList<int>{1};
        QTest::newRow("exactly one page") << 16 << QList<int>{16};
        QTest::newRow("short last page") << 20 << QList<int>{16, 4};
        QTest::newRow("built-in size") << 112 << QList<int>{16, 16, 16, 16, 16, 16, 16};
        QTest::newRow("beyond seven pages") << 130 << QList<int>{16, 16, 16, 16, 16, 16, 16, 16, 2};
    }
    void pages()
    {
        QFETCH(int, clips);
        QFETCH(QList<int>, pageSizes);
        const SoundList sounds = makeSounds(clips);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        const QList<SoundList> pages = state._soundPages();
        QList<int> sizes;
        SoundList joined;
        for (const SoundList &page : pages) {
            sizes.append(int(page.size()));
            joined += page;
        }
        QCOMPARE(sizes, pageSizes);
        QCOMPARE(joined, sounds);
    }

    // The page bar's lighting rules, on the state alone. Three pages, page 1 shown.
    void pageButtonLooks_data()
    {
        using Look = DesktopSoundboardState::PageButtonLook;
        QTest::addColumn<bool>("playing");
        QTest::addColumn<OptionalTrigger>("trigger");
        QTest::addColumn<int>("playingPage");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("look");
        QTest::addColumn<bool>("replayLit");
        QTest::addColumn<bool>("randomLit");
        const OptionalTrigger random = Trigger::Random;
        const OptionalTrigger replay = Trigger::Replay;
        const OptionalTrigger none;
        QTest::newRow("page shown") << false << none << 0 << 0 << int(Look::Active) << false << false;
        QTest::newRow("another page") << false << none << 0 << 2 << int(Look::Available) << false << false;
        QTest::newRow("no such page") << false << none << 0 << 3 << int(Look::Missing) << false << false;
        QTest::newRow("random clip of another page")
            << true << random << 2 << 2 << int(Look::RandomPlaying) << false << true;
        QTest::newRow("random clip of the page shown")
            << true << random << 0 << 0 << int(Look::Active) << false << true;
        QTest::newRow("random clip, other page's button")
            << true << random << 2 << 1 << int(Look::Available) << false << true;
        QTest::newRow("random clip ended")
            << false << random << 2 << 2 << int(Look::Available) << false << false;
        QTest::newRow("replayed clip") << true << replay << 2 << 2 << int(Look::Available) << true << false;
        QTest::newRow("clicked clip") << true << none << 2 << 2 << int(Look::Available) << false << false;
        QTest::newRow("random clip beyond the seventh page")
            << true << random << 9 << 6 << int(Look::Missing) << false << true;
    }
    void pageButtonLooks()
    {
        QFETCH(bool, playing);
        QFETCH(OptionalTrigger, trigger);
        QFETCH(int, playingPage);
        QFETCH(int, page);
        QFETCH(int, look);
        QFETCH(bool, replayLit);
        QFETCH(bool, randomLit);
        const SoundList sounds = makeSounds(40);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        BoardStateAccess fields{state};
        fields.isPlaying() = playing;
        fields.lastTrigger() = trigger;
        fields.playingPage() = playingPage;
        fields.pulseController().setValue(0.8);

        QCOMPARE(int(state.pageButtonLook(page)), look);
        QCOMPARE(state.isReplayLit(), replayLit);
        QCOMPARE(state.isRandomLit(), randomLit);
        // Only a random clip's page pulses, at most half-way to white.
        QCOMPARE(state.pageButtonWhiteness(page),
            look == int(DesktopSoundboardState::PageButtonLook::RandomPlaying) ? 0.4 : 0.0);
    }

    void showPageOnlyShowsPagesThatExist()
    {
        const SoundList sounds = makeSounds(20);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QSignalSpy changed(&state, &DesktopSoundboardState::changed);
        QVERIFY(state.showPage(1));
        QCOMPARE(state.currentPage(), 1);
        QCOMPARE(changed.size(), 1);
        for (int page : {2, -1, 6}) {
            QVERIFY(!state.showPage(page));
            QCOMPARE(state.currentPage(), 1);
        }
        QCOMPARE(changed.size(), 1);
    }

    // The key table. Rows name the catalogue size and the starting page and cell; a played
    // clip is given by its catalogue index (-1: none).
    void keyTable_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("keyDown");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("newPage");
        QTest::addColumn<int>("newCell");
        QTest::addColumn<int>("played");
        QTest::addColumn<OptionalTrigger>("trigger");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const OptionalTrigger noTrigger;
        const OptionalTrigger random = Trigger::Random;
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        // Digits
        row("7 shows page 7") << 112 << 0 << 5 << int(Qt::Key_7) << none << true << false << true << 6 << 5
                              << -1 << noTrigger;
        row("1 shows page 1") << 112 << 4 << 5 << int(Qt::Key_1) << none << true << false << true << 0 << 5
                              << -1 << noTrigger;
        for (int key : {Qt::Key_8, Qt::Key_9, Qt::Key_0})
            QTest::addRow("%c is not in the table", char(key))
                << 130 << 2 << 0 << key << none << true << false << false << 2 << 0 << -1 << noTrigger;
        row("keypad 3 is not a digit")
            << 112 << 0 << 0 << int(Qt::Key_3) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << false
            << false << 0 << 0 << -1 << noTrigger;
        row("2 on two pages") << 20 << 0 << 0 << int(Qt::Key_2) << none << true << false << true << 1 << 0
                              << -1 << noTrigger;
        for (int digit = 3; digit <= 7; ++digit)
            QTest::addRow("%d beyond two pages", digit)
                << 20 << 1 << 0 << int(Qt::Key_0) + digit << none << true << false << false << 1 << 0 << -1
                << noTrigger;
        row("2 beyond one empty page")
            << 0 << 0 << 0 << int(Qt::Key_2) << none << true << false << false << 0 << 0 << -1 << noTrigger;
        row("digit released") << 112 << 0 << 0 << int(Qt::Key_3) << none << false << false << false << 0 << 0
                              << -1 << noTrigger;
        row("digit repeat") << 112 << 0 << 0 << int(Qt::Key_3) << none << true << true << false << 0 << 0
                            << -1 << noTrigger;
        row("Control+3 acts as 3") << 112 << 0 << 0 << int(Qt::Key_3)
                                   << Qt::KeyboardModifiers(Qt::ControlModifier) << true << false << true << 2
                                   << 0 << -1 << noTrigger;

        // Arrows wrap over all sixteen cells
        row("Right 3 to 4") << 112 << 0 << 3 << int(Qt::Key_Right) << none << true << false << true << 0 << 4
                            << -1 << noTrigger;
        row("Right 15 to 0") << 112 << 0 << 15 << int(Qt::Key_Right) << none << true << false << true << 0
                             << 0 << -1 << noTrigger;
        row("Left 0 to 15") << 112 << 0 << 0 << int(Qt::Key_Left) << none << true << false << true << 0 << 15
                            << -1 << noTrigger;
        row("Left 4 to 3") << 112 << 0 << 4 << int(Qt::Key_Left) << none << true << false << true << 0 << 3
                           << -1 << noTrigger;
        row("Down 13 to 1") << 112 << 0 << 13 << int(Qt::Key_Down) << none << true << false << true << 0 << 1
                            << -1 << noTrigger;
        row("Down 2 to 6") << 112 << 0 << 2 << int(Qt::Key_Down) << none << true << false << true << 0 << 6
                           << -1 << noTrigger;
        row("Up 2 to 14") << 112 << 0 << 2 << int(Qt::Key_Up) << none << true << false << true << 0 << 14
                          << -1 << noTrigger;
        row("Shift+Up acts as Up") << 112 << 0 << 6 << int(Qt::Key_Up)
                                   << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << false << true << 0
                                   << 2 << -1 << noTrigger;
        row("arrow on an empty catalogue") << 0 << 0 << 0 << int(Qt::Key_Right) << none << true << false
                                           << true << 0 << 1 << -1 << noTrigger;
        row("arrow repeat") << 112 << 0 << 3 << int(Qt::Key_Right) << none << true << true << false << 0 << 3
                            << -1 << noTrigger;
        // macOS flags every arrow as a keypad key: they move all the same.
        const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
        row("keypad Right") << 112 << 0 << 3 << int(Qt::Key_Right) << keypad << true << false << true << 0
                            << 4 << -1 << noTrigger;
        row("keypad Left") << 112 << 0 << 0 << int(Qt::Key_Left) << keypad << true << false << true << 0 << 15
                           << -1 << noTrigger;
        row("keypad Down") << 112 << 0 << 13 << int(Qt::Key_Down) << keypad << true << false << true << 0 << 1
                           << -1 << noTrigger;
        row("keypad Up") << 112 << 0 << 2 << int(Qt::Key_Up) << keypad << true << false << true << 0 << 14
                         << -1 << noTrigger;

        // Space plays the selected cell of the page shown
        row("Space plays the selected cell") << 112 << 2 << 5 << int(Qt::Key_Space) << none << true << false
                                             << true << 2 << 5 << 37 << noTrigger;
        row("Space on an empty cell is handled") << 20 << 1 << 4 << int(Qt::Key_Space) << none << true
                                                 << false << true << 1 << 4 << -1 << noTrigger;
        row("Space on an empty catalogue") << 0 << 0 << 0 << int(Qt::Key_Space) << none << true << false
                                           << true << 0 << 0 << -1 << noTrigger;
        row("Space on a page beyond the catalogue") << 20 << 5 << 0 << int(Qt::Key_Space) << none << true
                                                    << false << true << 5 << 0 << -1 << noTrigger;
        row("Space released") << 112 << 0 << 0 << int(Qt::Key_Space) << none << false << false << false << 0
                              << 0 << -1 << noTrigger;

        // Enter, Escape, others
        row("Enter before any clip") << 112 << 0 << 0 << int(Qt::Key_Return) << none << true << false << true
                                     << 0 << 0 << -1 << noTrigger;
        row("keypad Enter") << 112 << 0 << 0 << int(Qt::Key_Enter)
                            << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << false << false << 0 << 0
                            << -1 << noTrigger;
        row("Escape with nothing playing") << 112 << 0 << 0 << int(Qt::Key_Escape) << none << true << false
                                           << true << 0 << 0 << -1 << noTrigger;
        row("Escape released") << 112 << 0 << 0 << int(Qt::Key_Escape) << none << false << false << false << 0
                               << 0 << -1 << noTrigger;
        row("A") << 112 << 0 << 0 << int(Qt::Key_A) << none << true << false << false << 0 << 0 << -1
                 << noTrigger;
        row("Tab") << 112 << 0 << 0 << int(Qt::Key_Tab) << none << true << false << false << 0 << 0 << -1
                   << noTrigger;
        row("Control+Shift+L goes to the root page")
            << 112 << 0 << 0 << int(Qt::Key_L)
            << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << true << false << false << 0
            << 0 << -1 << noTrigger;

        // R plays a random clip without changing the page shown (-2: some clip)
        row("R") << 112 << 3 << 0 << int(Qt::Key_R) << none << true << false << true << 3 << 0 << -2
                 << random;
        row("Shift+R") << 112 << 3 << 0 << int(Qt::Key_R) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true
                       << false << true << 3 << 0 << -2 << random;
        row("Control+R") << 112 << 3 << 0 << int(Qt::Key_R) << Qt::KeyboardModifiers(Qt::ControlModifier)
                         << true << false << true << 3 << 0 << -2 << random;
        row("Meta+R") << 112 << 3 << 0 << int(Qt::Key_R) << Qt::KeyboardModifiers(Qt::MetaModifier) << true
                      << false << true << 3 << 0 << -2 << random;
        row("R held down repeats nothing")
            << 112 << 3 << 0 << int(Qt::Key_R) << none << true << true << false << 3 << 0 << -1 << noTrigger;
        row("R released") << 112 << 3 << 0 << int(Qt::Key_R) << none << false << false << false << 3 << 0
                          << -1 << noTrigger;
        row("R on an empty catalogue")
            << 0 << 0 << 0 << int(Qt::Key_R) << none << true << false << true << 0 << 0 << -1 << noTrigger;
    }
    void keyTable()
    {
        QFETCH(int, clips);
        QFETCH(int, page);
        QFETCH(int, cell);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, keyDown);
        QFETCH(bool, repeat);
        QFETCH(bool, handled);
        QFETCH(int, newPage);
        QFETCH(int, newCell);
        QFETCH(int, played);
        QFETCH(OptionalTrigger, trigger);

        const SoundList sounds = makeSounds(clips);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        // Page 5 of a 20-clip catalogue is what a board shows after the catalogue shrank.
        BoardStateAccess{state}.currentPage() = page;
        BoardStateAccess{state}.selectedIndex() = cell;
        QSignalSpy changed(&state, &DesktopSoundboardState::changed);

        QCOMPARE(state.handleKey(key, modifiers, keyDown, repeat), handled);
        QCOMPARE(state.currentPage(), newPage);
        QCOMPARE(state.selectedIndex(), newCell);
        QCOMPARE(state.lastTrigger(), trigger);
        if (played == -1) {
            QVERIFY(!state.currentPath());
            QVERIFY(!state.playingPage());
            QCOMPARE(state.currentLabel(), QString());
        } else {
            QVERIFY(state.currentPath());
            const qsizetype index = played >= 0
                ? played
                : sounds.indexOf(SoundButton{state.currentLabel(), *state.currentPath()});
            QVERIFY(index >= 0);
            QCOMPARE(*state.currentPath(), sounds[index].path);
            QCOMPARE(state.currentLabel(), sounds[index].label);
            QCOMPARE(state.playingPage(), std::optional<int>(int(index / 16)));
        }
        if (!handled)
            QCOMPARE(changed.size(), 0);
    }

    void randomNeverChangesThePageAndDrawsFromTheWholeCatalogue()
    {
        const SoundList sounds = makeSounds(130);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QVERIFY(state.showPage(2));
        QSet<QString> drawn;
        for (int i = 0; i < 200; ++i) {
            state._playRandomClip();
            const qsizetype index
                = sounds.indexOf(SoundButton{state.currentLabel(), state.currentPath().value()});
            QVERIFY(index >= 0);
            QCOMPARE(state.playingPage(), std::optional<int>(int(index / 16)));
            QCOMPARE(state.lastTrigger(), OptionalTrigger(Trigger::Random));
            QCOMPARE(state.currentPage(), 2);
            drawn.insert(*state.currentPath());
        }
        QVERIFY2(drawn.size() > 50, "random draws should spread over the catalogue");
    }

    void triggerKinds()
    {
        const SoundList sounds = makeSounds(40);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);

        state._replayCurrentClip(); // nothing started yet
        QVERIFY(!state.lastTrigger() && !state.currentPath());

        state._playRandomClip();
        QCOMPARE(state.lastTrigger(), OptionalTrigger(Trigger::Random));
        const QString randomPath = *state.currentPath();
        const std::optional<int> randomPage = state.playingPage();

        state._replayCurrentClip();
        QCOMPARE(state.lastTrigger(), OptionalTrigger(Trigger::Replay));
        QCOMPARE(*state.currentPath(), randomPath);
        QCOMPARE(state.playingPage(), randomPage);

        // A click (or Space, or a remote play) clears the kind.
        state.play(20, Trigger::Click);
        QVERIFY(!state.lastTrigger());
        QCOMPARE(state.playingPage(), std::optional<int>(1));
        QCOMPARE(state.currentLabel(), sounds[20].label);

        state._playRandomClip();
        BoardStateAccess{state}.playSound(sounds[3].path, sounds[3].label, 0, true);
        QCOMPARE(state.lastTrigger(), OptionalTrigger(Trigger::Random));
    }

    // The one play operation: the clip at an index of the catalogue, on its own page, and
    // how it was started.
    void playRecordsClipPageAndTrigger_data()
    {
        QTest::addColumn<OptionalTrigger>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<bool>("played");
        QTest::addColumn<int>("page");
        QTest::addColumn<OptionalTrigger>("after");

        const OptionalTrigger none;
        QTest::newRow("click clears random")
            << OptionalTrigger(Trigger::Random) << 20 << Trigger::Click << true << 1 << none;
        QTest::newRow("key clears replay")
            << OptionalTrigger(Trigger::Replay) << 3 << Trigger::Key << true << 0 << none;
        QTest::newRow("remote clears random")
            << OptionalTrigger(Trigger::Random) << 39 << Trigger::Remote << true << 2 << none;
        QTest::newRow("random marks its clip")
            << none << 17 << Trigger::Random << true << 1 << OptionalTrigger(Trigger::Random);
        QTest::newRow("replay marks its clip")
            << none << 5 << Trigger::Replay << true << 0 << OptionalTrigger(Trigger::Replay);
        QTest::newRow("last clip of the last page") << none << 39 << Trigger::Click << true << 2 << none;
        QTest::newRow("beyond the catalogue") << OptionalTrigger(Trigger::Random) << 40 << Trigger::Click
                                              << false << -1 << OptionalTrigger(Trigger::Random);
        QTest::newRow("negative index") << none << -1 << Trigger::Key << false << -1 << none;
    }
    void playRecordsClipPageAndTrigger()
    {
        QFETCH(OptionalTrigger, before);
        QFETCH(int, index);
        QFETCH(Trigger, trigger);
        QFETCH(bool, played);
        QFETCH(int, page);
        QFETCH(OptionalTrigger, after);

        const SoundList sounds = makeSounds(40);
        WaveformMap waveforms; // all known, so no generator answer adds a change
        for (const SoundButton &clip : sounds)
            waveforms.insert(clip.path, makeWaveform(0.5, 1s));
        DesktopSoundboardState state(audio(), sounds, waveforms);
        BoardStateAccess{state}.lastTrigger() = before;
        QSignalSpy changed(&state, &DesktopSoundboardState::changed);

        state.play(index, trigger);
        QCOMPARE(state.lastTrigger(), after);
        if (!played) {
            QVERIFY(!state.currentPath() && !state.playingPage());
            QCOMPARE(changed.size(), 0);
            return;
        }
        QCOMPARE(state.currentPath(), std::optional<QString>(sounds[index].path));
        QCOMPARE(state.currentLabel(), sounds[index].label);
        QCOMPARE(state.playingPage(), std::optional<int>(page));
        QCOMPARE(state.currentPage(), 0); // the page shown stays
        QCOMPARE(changed.size(), 1); // clip, page and trigger in one change
    }

    // The screen passes every key to the table; unhandled ones go on to the parent.
    void screenHandsKeysToTheTable()
    {
        class Parent : public QWidget
        {
        public:
            QList<int> keys;

        protected:
            void keyPressEvent(QKeyEvent *event) override
            {
                // keyClick presses the modifiers as keys of their own; they are not in the table either.
                if (event->key() != Qt::Key_Control && event->key() != Qt::Key_Shift)
                    keys.append(event->key());
            }
        };
        const SoundList sounds = makeSounds(20);
        const WaveformMap waveforms;
        Parent parent;
        auto *board = new DesktopSoundboard(audio(), testAudioControls(), sounds, waveforms, &parent);
        parent.resize(800, 600);
        board->resize(800, 600);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(board));

        QTest::keyClick(board, Qt::Key_Right);
        QTest::keyClick(board, Qt::Key_Down);
        QCOMPARE(board->state()->selectedIndex(), 5);
        QTest::keyClick(board, Qt::Key_2);
        QCOMPARE(board->state()->currentPage(), 1);
        QTest::keyClick(board, Qt::Key_5);
        QTest::keyClick(board, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(parent.keys, (QList<int>{Qt::Key_5, Qt::Key_L}));
        QCOMPARE(board->state()->currentPage(), 1);

        // Clicking the screen does not move the focus away from it.
        QTest::mouseClick(board, Qt::LeftButton, {}, QPoint(400, 300));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(board));
    }

    void screenShowsNoSoundsOnlyBeyondTheLastPage()
    {
        SoundList sounds = makeSounds(20);
        const WaveformMap waveforms;
        DesktopSoundboard board(audio(), testAudioControls(), sounds, waveforms);
        board.resize(800, 600);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        auto noSounds = [&board] {
            for (QLabel *label : board.findChildren<QLabel *>())
                if (label->text() == QLatin1String("No sounds available"))
                    return label->isVisible();
            return false;
        };
        QVERIFY(board.state()->showPage(1));
        QVERIFY(!noSounds());

        // The root page empties the catalogue under the board: page 2 is gone.
        sounds.clear();
        board.rebuild();
        QVERIFY(noSounds());
        QVERIFY(!board.state()->showPage(1));
        QVERIFY(board.state()->showPage(0)); // an empty catalogue is one empty page
        QVERIFY(!noSounds());
    }

    void shareShowsATransientNotification()
    {
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        DesktopSoundboard board(audio(), testAudioControls(), sounds, waveforms);
        board.resize(800, 600);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        auto toast = [&board]() -> QLabel * {
            for (QLabel *label : board.findChildren<QLabel *>())
                if (label->text() == QLatin1String("Link copied to clipboard!"))
                    return label;
            return nullptr;
        };
        QVERIFY(!toast());
        emit board.state()->notificationRequested(QStringLiteral("Link copied to clipboard!"), 300ms);
        QVERIFY(toast() && toast()->isVisible());
        QVERIFY(toast()->geometry().bottom() > board.height() / 2);
        QTRY_VERIFY(!toast()->isVisible());
    }
};

BLORP_GUI_TEST_MAIN(TestSoundboardState)
#include "tst_soundboard_state.moc"
