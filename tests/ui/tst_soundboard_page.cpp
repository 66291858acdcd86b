#include "core/audio/audio_service.h"
#include "core/catalogue/builtin_clips.h"
#include "core/waveform/waveform_store.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/app/platform_registration.h"
#include "ui/app/soundboard_app.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/soundboard_page_state.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/devmode/dev_mode_key_listener.h"
#include "ui/devmode/dev_mode_screen.h"
#include "ui/widgets/ui_resources.h"
#include "waveform_cache_key.h"

#include <QAbstractButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using namespace blorp;

namespace {

constexpr int loadTimeoutMs = 120000;

bool waitForLoading(SoundboardPage &page)
{
    return QTest::qWaitFor([&] { return !page.state()->_isLoading; }, loadTimeoutMs);
}

// Runs `call` with stderr captured into the returned text.
template <typename Call> QString captureStderr(Call call)
{
    std::fflush(stderr);
    QTemporaryFile file;
    file.open();
    const int saved = dup(2);
    dup2(file.handle(), 2);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

// Drops a clip's cached waveform, so that the next load parses it on a worker.
void forgetCachedWaveform(const QString &clipName)
{
    WaveformStore::waitForWrites();
    QSettings().remove(waveformCacheKey(clipName));
    WaveformStore::reload();
}

void sendKey(QWidget *to, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(to, &press);
}

} // namespace

class TestSoundboardPage : public QObject
{
    Q_OBJECT

private slots:
    void registrationFailureIsReportedAndStartGoesOn()
    {
        QStringList ran;
        const std::vector<PlatformRegistration::Component> components = {
            {QStringLiteral("file-open dialog"), [&] { ran << "dialog"; }},
            {QStringLiteral("application folders"),
                [&] {
                    ran << "folders";
                    throw std::runtime_error("disk on fire");
                }},
            {QStringLiteral("preferences store"), [&] { ran << "prefs"; }},
            {QStringLiteral("web-address opener"), [&] { ran << "opener"; }},
        };
        int failures = -1;
        const QString console
            = captureStderr([&] { failures = PlatformRegistration::registerAll(components); });
        QCOMPARE(failures, 1);
        QCOMPARE(ran, QStringList({"dialog", "folders", "prefs", "opener"}));
        QCOMPARE(console.count(QLatin1Char('\n')), 1);
        QVERIFY(console.contains(QStringLiteral("application folders")));
        QVERIFY(console.contains(QStringLiteral("disk on fire")));
        QVERIFY(console.contains(QStringLiteral("may not work as expected")));
    }

    void defaultRegistrationSucceedsHere()
    {
        const QString console = captureStderr([] {
            QCOMPARE(PlatformRegistration::registerAll(PlatformRegistration::defaultComponents()), 0);
        });
        QVERIFY2(console.isEmpty(), qPrintable(console));
    }

    // The window carries the title, and the theme reaches the widgets of the running app.
    void appSettings()
    {
        SoundboardApp app(testAudioControls());
        QCOMPARE(app.window()->windowTitle(), QStringLiteral("Blorptastic"));

        const QPalette before = QApplication::palette();
        const QString styleBefore = QApplication::style()->name();
        SoundboardApp::applyTheme();
        QWidget widget;
        QCOMPARE(widget.palette().color(QPalette::Window).rgba(), 0xFFBBBBBBu);
        QCOMPARE(widget.palette().color(QPalette::Highlight).rgba(), 0xFF5B7FA6u);
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Blorptastic"));
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QApplication::setPalette(before);
        QApplication::setStyle(styleBefore);
    }

    // The app has an icon of its own, not a speaker: at footer size the window icon (which
    // About, the menu entry and the package show too) shares little of its light ink with
    // the output control's speaker glyph.
    void appIconIsNotTheSpeaker()
    {
        SoundboardApp app(testAudioControls());
        constexpr int side = 24;
        const QImage appIcon
            = app.window()->windowIcon().pixmap(side).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage speaker = UiResources::icon(QStringLiteral("speaker"), side, 1.0)
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(appIcon.size(), QSize(side, side));
        QCOMPARE(UiResources::appIcon().toImage().convertToFormat(QImage::Format_ARGB32),
            QImage(QStringLiteral(":/assets/app_icon.png")).convertToFormat(QImage::Format_ARGB32));
        // What reads as a glyph: near-white, opaque pixels.
        const auto ink
            = [](QRgb pixel) { return qAlpha(pixel) > 160 && QColor::fromRgb(pixel).lightness() > 215; };
        int both = 0;
        int either = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool a = ink(appIcon.pixel(x, y));
                const bool b = ink(speaker.pixel(x, y));
                both += a && b;
                either += a || b;
            }
        const double overlap = double(both) / qMax(1, either);
        QVERIFY2(overlap < 0.2, qPrintable(QString::number(overlap)));
    }

    // The clip's waveform must be parsed again, so loading waits for a worker whatever the
    // tests before have loaded.
    void loadingScreenIgnoresTheCombination()
    {
        forgetCachedWaveform(QStringLiteral("101 close_call.wav"));
        SoundboardPage::Options options;
        options.clipNames = {QStringLiteral("101 close_call.wav")};
        SoundboardPage page(testAudioControls(), options);
        page.resize(800, 700);
        page.show();
        QVERIFY(page.state()->_isLoading);
        QCOMPARE(page.state()->_sounds.size(), 1); // set before the first clip loads
        QVERIFY(page.loadingScreen()->isVisible());
        QVERIFY(!page.board());
        const QImage loading = page.grab().toImage();
        QCOMPARE(loading.pixel(10, 10), 0xFF2C2C2Cu);
        QCOMPARE(loading.pixel(400, 350), 0xFF2C2C2Cu);
        sendKey(page.loadingScreen(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        sendKey(&page, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!page.state()->_devMode);
        QVERIFY(waitForLoading(page));
        QVERIFY(!page.state()->_devMode);
    }

    // The whole built-in catalogue: the loading screen, then the board with every clip
    // loaded and every waveform in the map and in the preferences store.
    void loadsTheBuiltinCatalogue()
    {
        SoundboardPage page(testAudioControls());
        page.resize(800, 700);
        page.show();
        QVERIFY(waitForLoading(page));
        QVERIFY(page.board());
        QVERIFY(page.board()->isVisible());
        QCOMPARE(page.state()->_waveforms.size(), 112);
        QCOMPARE(page.state()->_sounds.first().path, QStringLiteral("assets/01 Boing.wav"));
        QCOMPARE(&page.board()->state()->sounds(), &page.state()->_sounds);

        // Entries reach the disk on a worker after loading ends.
        WaveformStore::waitForWrites();
        QSettings settings;
        for (const QString &name : builtinClipNames())
            QVERIFY2(settings.contains(waveformCacheKey(name)), qPrintable(name));
    }

    void aMissingClipOnlyAffectsItself()
    {
        SoundboardPage::Options options;
        options.clipNames = {QStringLiteral("03 Squirk.wav"), QStringLiteral("02 Not shipped.wav"),
            QStringLiteral("45 Static burst.wav")};
        SoundboardPage page(testAudioControls(), options);
        QVERIFY(waitForLoading(page));
        const SoundList &sounds = page.state()->_sounds;
        QCOMPARE(sounds.size(), 3);
        QCOMPARE(sounds[0].path, QStringLiteral("assets/02 Not shipped.wav"));
        QCOMPARE(sounds[0].label, QStringLiteral("Not shipped"));
        QVERIFY(!page.state()->_waveforms.contains(sounds[0].path));
        QVERIFY(page.state()->_waveforms.contains(QStringLiteral("assets/03 Squirk.wav")));
        QVERIFY(page.state()->_waveforms.contains(QStringLiteral("assets/45 Static burst.wav")));
    }

    void devModeCombination_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Control+Shift+L")
            << int(Qt::Key_L) << (Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Command(Meta)+Shift+L")
            << int(Qt::Key_L) << (Qt::MetaModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Command+Shift+Option+L")
            << int(Qt::Key_L) << (Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier) << true;
        QTest::newRow("Control+Shift+Option+L")
            << int(Qt::Key_L) << (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier) << true;
        QTest::newRow("L") << int(Qt::Key_L) << Qt::KeyboardModifiers() << false;
        QTest::newRow("Shift+L") << int(Qt::Key_L) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Command+L") << int(Qt::Key_L) << Qt::KeyboardModifiers(Qt::MetaModifier) << false;
        QTest::newRow("Control+L") << int(Qt::Key_L) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("Control+Shift+K")
            << int(Qt::Key_K) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
    }
    void devModeCombination()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, opens);
        SoundboardPage::Options options;
        options.clipNames = {QStringLiteral("03 Squirk.wav")};
        SoundboardPage page(testAudioControls(), options);
        page.show();
        QVERIFY(waitForLoading(page));
        QVERIFY(page.board());
        sendKey(page.board(), key, modifiers);
        QCOMPARE(page.state()->_devMode, opens);
        QCOMPARE(page.devModeScreen() != nullptr, opens);
        QCOMPARE(DevModeKeyListener::isDevModeCombination(key, modifiers), opens);
    }

    // Holding the combination: the first key-down opens developer mode, the repeats change
    // nothing (the board and its listener are gone), and a clip started before goes on.
    void heldCombinationOpensOnceAndPlaybackGoesOn()
    {
        SoundboardPage::Options options;
        options.clipNames = {QStringLiteral("110 Long drone.wav"), QStringLiteral("03 Squirk.wav")};
        SoundboardPage page(testAudioControls(), options);
        page.show();
        QVERIFY(waitForLoading(page));
        QPointer<QWidget> board = page.board();
        DesktopSoundboardState *boardState = page.board()->state();
        QSignalSpy playing(&AudioService::instance(), &AudioService::onPlayingChanged);
        boardState->play(1, DesktopSoundboardState::Trigger::Click);
        QCOMPARE(boardState->currentLabel(), QStringLiteral("Long drone"));
        QVERIFY(playing.wait(5000));
        QCOMPARE(playing.last().first().toBool(), true);

        sendKey(board, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(page.state()->_devMode);
        QPointer<QWidget> screen = page.devModeScreen();
        QVERIFY(screen);
        for (int i = 0; i < 3; ++i)
            sendKey(screen, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, true);
        QVERIFY(QTest::qWaitFor([&] { return board.isNull(); }, 2000)); // torn down
        QCOMPARE(page.devModeScreen(), screen.data()); // the repeats changed nothing

        // Still playing well after the board went.
        QTRY_VERIFY_WITH_TIMEOUT(AudioService::instance().position() > std::chrono::milliseconds(300), 5000);
        for (const QList<QVariant> &event : playing)
            QCOMPARE(event.first().toBool(), true); // never stopped
        AudioService::instance().stop();
    }

    void leavingDevModeShowsAFreshBoardAndReloads_data()
    {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("Exit Dev Mode button") << false;
        QTest::newRow("Control+Shift+L") << true;
    }
    void leavingDevModeShowsAFreshBoardAndReloads()
    {
        QFETCH(bool, byShortcut);
        SoundboardPage::Options options;
        options.clipNames = {QStringLiteral("03 Squirk.wav"), QStringLiteral("45 Static burst.wav")};
        SoundboardPage page(testAudioControls(), options);
        page.show();
        QVERIFY(waitForLoading(page));
        DesktopSoundboardState *old = page.board()->state();
        old->handleKey(Qt::Key_Down, Qt::NoModifier, true, false);
        old->handleKey(Qt::Key_Right, Qt::NoModifier, true, false);
        old->play(0, DesktopSoundboardState::Trigger::Click);
        QCOMPARE(old->currentLabel(), QStringLiteral("Squirk"));
        QCOMPARE(old->selectedIndex(), 5);

        sendKey(page.board(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QPointer<QWidget> screen = page.devModeScreen();
        QVERIFY(screen);
        QSignalSpy reloaded(page.state(), &SoundboardPageState::changed);
        if (byShortcut) {
            sendKey(screen, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            QAbstractButton *exit = nullptr;
            for (QAbstractButton *b : screen->findChildren<QAbstractButton *>())
                if (b->text().contains(QStringLiteral("Exit Dev Mode")))
                    exit = b;
            if (!exit) {
                // A custom-painted button: find the widget whose accessible name carries the text.
                for (QWidget *w : screen->findChildren<QWidget *>())
                    if (w->accessibleName() == QStringLiteral("Exit Dev Mode"))
                        exit = qobject_cast<QAbstractButton *>(w);
            }
            QVERIFY2(exit, "no Exit Dev Mode button");
            exit->click();
        }
        QVERIFY(QTest::qWaitFor([&] { return !page.state()->_devMode; }, 2000));
        QVERIFY(page.board());
        QVERIFY(page.board()->isVisible());
        const DesktopSoundboardState *fresh = page.board()->state();
        const BoardRemoteControl &remote = page.board()->remoteControl();
        QCOMPARE(fresh->currentPage(), 0);
        QCOMPARE(fresh->selectedIndex(), 0);
        QVERIFY(fresh->currentLabel().isEmpty());
        QVERIFY(!remote.serverRunning());
        QVERIFY(!remote.vuvaServer());
        QVERIFY(!page.state()->_isLoading);
        // The reload rebuilds the page once for the catalogue and once per clip.
        QVERIFY(QTest::qWaitFor([&] { return reloaded.count() >= 3; }, loadTimeoutMs));
        QCOMPARE(page.state()->_sounds.size(), 2);
        QVERIFY(QTest::qWaitFor([&] { return screen.isNull(); }, 2000));
    }
};

BLORP_GUI_TEST_MAIN(TestSoundboardPage)
#include "tst_soundboard_page.moc"
