#include "ui/board/desktop_soundboard_state.h"

#include "core/audio/audio_service.h"
#include "core/audio/clip_levels.h"
#include "core/catalogue/catalogue.h"
#include "core/midi/midi_control.h"
#include "core/waveform/waveform_generator.h"
#include "shortcuts/global_shortcuts.h"
#include "ui/board/animation_controller.h"
#include "ui/widgets/maker_info.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <random>

namespace blorp {

using namespace std::chrono_literals;

namespace {

static_assert(DesktopSoundboardState::gridColumns * DesktopSoundboardState::gridRows == Catalogue::pageSize,
    "one page fills the grid");

} // namespace

DesktopSoundboardState::DesktopSoundboardState(
    AudioService &audioService, const SoundList &sounds, const WaveformMap &waveforms, QObject *parent)
    : QObject(parent)
    , _sounds(&sounds)
    , _waveforms(&waveforms)
    , _audioService(&audioService)
    , _playheadController(new AnimationController(100ms, this))
    , _pulseController(new AnimationController(800ms, this))
    , _flashController(new AnimationController(50ms, this))
{
    // `this` as the context: a listener never runs once the state is gone.
    _playingSubscription = connect(
        _audioService, &AudioService::onPlayingChanged, this, &DesktopSoundboardState::_onPlayingChanged);
    _durationSubscription = connect(
        _audioService, &AudioService::onDurationChanged, this, &DesktopSoundboardState::_onDurationChanged);
    _positionSubscription = connect(
        _audioService, &AudioService::onPositionChanged, this, &DesktopSoundboardState::_onPositionChanged);
}

DesktopSoundboardState::~DesktopSoundboardState()
{
    disconnect(_playingSubscription);
    disconnect(_durationSubscription);
    disconnect(_positionSubscription);
    // A flash still waiting is abandoned here: its controller tells it the run ended short.
    for (AnimationController **controller : {&_flashController, &_pulseController, &_playheadController}) {
        delete *controller;
        *controller = nullptr;
    }
}

QList<SoundList> DesktopSoundboardState::_soundPages() const
{
    return Catalogue::pages(sounds());
}

int DesktopSoundboardState::pageCount() const
{
    // An empty catalogue is one empty page.
    return std::max(1, int((sounds().size() + Catalogue::pageSize - 1) / Catalogue::pageSize));
}

DesktopSoundboardState::PageButtonLook DesktopSoundboardState::pageButtonLook(int page) const
{
    if (!isPageShown(page))
        return PageButtonLook::Missing;
    if (page == _currentPage)
        return PageButtonLook::Active;
    if (isRandomLit() && _playingPage == page)
        return PageButtonLook::RandomPlaying;
    return PageButtonLook::Available;
}

double DesktopSoundboardState::pageButtonWhiteness(int page) const
{
    // A random clip's page pulses at most half-way to white.
    return pageButtonLook(page) == PageButtonLook::RandomPlaying ? 0.5 * _pulseController->value() : 0.0;
}

bool DesktopSoundboardState::isReplayLit() const
{
    return _isPlaying && _lastTrigger == Trigger::Replay;
}

bool DesktopSoundboardState::isRandomLit() const
{
    return _isPlaying && _lastTrigger == Trigger::Random;
}

bool DesktopSoundboardState::showPage(int page)
{
    if (!isPageShown(page))
        return false;
    _currentPage = page;
    emit changed();
    return true;
}

void DesktopSoundboardState::play(qsizetype index, Trigger trigger)
{
    if (index < 0 || index >= sounds().size())
        return;
    // Copied: the catalogue may change under a play that outlives this call.
    const SoundButton clip = sounds().at(index);
    const int page = int(index / Catalogue::pageSize);
    const bool marked = trigger == Trigger::Random || trigger == Trigger::Replay;
    if (marked)
        _lastTrigger = trigger;
    _playSound(clip.path, clip.label, page, marked);
}

void DesktopSoundboardState::preview(qsizetype index)
{
    if (index < 0 || index >= sounds().size())
        return;
    const SoundButton clip = sounds().at(index);
    _playSound(clip.path, clip.label, int(index / Catalogue::pageSize), false, Route::SpeakersOnly);
}

void DesktopSoundboardState::_playSound(
    const QString &path, const QString &label, int page, bool preserveTrigger, Route route)
{
    try {
        // Not waited for; its failures are dropped.
        if (route == Route::SpeakersOnly)
            _audioService->preview(path);
        else
            _audioService->play(path);
    } catch (...) { }

    const auto found = waveforms().constFind(path);
    _currentLabel = label;
    _currentPath = path;
    _playingPage = page;
    if (!preserveTrigger)
        _lastTrigger.reset();
    if (found != waveforms().constEnd())
        _currentWaveform = *found;
    ++_playSerial;
    emit changed();

    if (found == waveforms().constEnd())
        _loadWaveform(path);
}

QCoro::Task<void> DesktopSoundboardState::_loadWaveform(QString path)
{
    QPointer<DesktopSoundboardState> self(this);
    try {
        QCoro::Task<WaveformData> generating = WaveformGenerator::generateWaveformFromAsset(path);
        WaveformData waveform = co_await generating;
        // A late answer for a clip that is no longer the current one would show the wrong
        // waveform under the playing clip's title.
        if (!self || self->_currentPath != path)
            co_return;
        self->_currentWaveform = std::move(waveform);
        emit self->changed();
    } catch (...) { }
}

void DesktopSoundboardState::_playRandomClip()
{
    const SoundList &all = sounds();
    if (all.isEmpty())
        return;
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<qsizetype> pick(0, all.size() - 1);
    // The trigger and the clip's page are recorded in the same change as the clip itself.
    play(pick(generator), Trigger::Random);
}

void DesktopSoundboardState::_replayCurrentClip()
{
    if (!_currentPath)
        return;
    try {
        _audioService->play(*_currentPath);
    } catch (...) { }
    _lastTrigger = Trigger::Replay;
    ++_playSerial;
    emit changed();
}

void DesktopSoundboardState::stop()
{
    _audioService->stop();
}

QCoro::Task<void> DesktopSoundboardState::_startPlayingAnimation()
{
    QPointer<DesktopSoundboardState> self(this);
    _isFlashing = true;
    emit changed();

    AnimationController *flash = _flashController;
    for (int i = 0; i < 3; ++i) {
        // false: stopped (playback ended) or overtaken by a newer flash. Give up where we
        // stand; whoever stopped or restarted the flash owns _isFlashing and the pulse now.
        // Each await goes into a variable: GCC 12 miscompiles co_await inside a condition.
        const bool up = co_await flash->forward();
        if (!up || !self)
            co_return;
        const bool down = co_await flash->reverse();
        if (!down || !self)
            co_return;
    }

    _isFlashing = false;
    emit changed();
    _pulseController->repeat(true);
}

void DesktopSoundboardState::_onPlayingChanged(bool playing)
{
    _isPlaying = playing;
    if (playing) {
        emit changed();
        _startPlayingAnimation();
        return;
    }
    _playheadController->reset();
    _pulseController->stop();
    _flashController->stop();
    _isFlashing = false;
    emit changed();
}

void DesktopSoundboardState::_onDurationChanged(std::chrono::microseconds duration)
{
    _duration = duration;
    _durationSerial = _playSerial;
    emit changed();
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
    if (wholeMs >= 1ms) {
        _playheadController->setDuration(wholeMs);
        _playheadController->forward(0.0);
    }
}

void DesktopSoundboardState::_onPositionChanged(std::chrono::microseconds position)
{
    _position = position;
    // A report still under way from the clip before is not this clip's position.
    if (_durationSerial == _playSerial)
        _positionSerial = _playSerial;
    emit positionChanged();
}

bool DesktopSoundboardState::handleKey(
    int key, Qt::KeyboardModifiers modifiers, bool keyDown, bool isAutoRepeat)
{
    if (!keyDown || isAutoRepeat)
        return false;
    // Shift, Control, Alt and Meta are not examined. The keypad's digits and Enter are not in
    // the table; other keys may carry the keypad flag too (every arrow does on macOS).
    if ((modifiers & Qt::KeypadModifier)
        && ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Enter || key == Qt::Key_Return))
        return false;

    if (key >= Qt::Key_1 && key < Qt::Key_1 + Catalogue::boardPages)
        return showPage(key - Qt::Key_1);
    switch (key) {
    case Qt::Key_Return:
        _replayCurrentClip();
        return true;
    case Qt::Key_R:
        _playRandomClip();
        return true;
    case Qt::Key_Escape:
        stop();
        return true;
    // The selection wraps over all cells of the grid, not within a row.
    case Qt::Key_Right:
        _moveSelection(1);
        return true;
    case Qt::Key_Left:
        _moveSelection(-1);
        return true;
    case Qt::Key_Down:
        _moveSelection(gridColumns);
        return true;
    case Qt::Key_Up:
        _moveSelection(-gridColumns);
        return true;
    case Qt::Key_Space: {
        // The cell's clip, if the page shown has one there.
        if (isPageShown(_currentPage))
            play(qsizetype(_currentPage) * Catalogue::pageSize + _selectedIndex, Trigger::Key);
        return true;
    }
    default:
        return false;
    }
}

void DesktopSoundboardState::_moveSelection(int step)
{
    const int cells = Catalogue::pageSize;
    _selectedIndex = ((_selectedIndex + step) % cells + cells) % cells;
    emit changed();
}

void DesktopSoundboardState::_copyLinkToClipboard()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(MakerInfo::url());
    emit notificationRequested(QStringLiteral("Link copied to clipboard!"), 2s);
}

void DesktopSoundboardState::rebuild()
{
    emit changed();
}

void DesktopSoundboardState::setGlobalShortcuts(GlobalShortcuts *shortcuts)
{
    if (_globalShortcuts)
        disconnect(_globalShortcuts, nullptr, this, nullptr);
    _globalShortcuts = shortcuts;
    if (!shortcuts)
        return;
    connect(shortcuts, &GlobalShortcuts::triggered, this, &DesktopSoundboardState::triggerAction);
    connect(shortcuts, &GlobalShortcuts::assignmentFailed, this,
        [this](const QString &, const QString &message) { emit notificationRequested(message, 4s); });
}

void DesktopSoundboardState::setClipLevels(ClipLevels *levels)
{
    if (_clipLevels)
        disconnect(_clipLevels, nullptr, this, nullptr);
    _clipLevels = levels;
    if (levels)
        connect(levels, &ClipLevels::changed, this, &DesktopSoundboardState::changed);
    emit changed();
}

ClipLevels *DesktopSoundboardState::clipLevels() const
{
    return _clipLevels;
}

GlobalShortcuts *DesktopSoundboardState::globalShortcuts() const
{
    return _globalShortcuts;
}

void DesktopSoundboardState::setMidiControl(MidiControl *midi)
{
    if (_midi) {
        disconnect(_midi, nullptr, this, nullptr);
        disconnect(this, nullptr, _midi, nullptr);
    }
    _midi = midi;
    if (!midi)
        return;
    connect(midi, &MidiControl::triggered, this, &DesktopSoundboardState::triggerAction);
    // The pad of the clip that plays is lit; the board keeps its last clip after it ended.
    const auto light = [this] {
        if (_midi)
            _midi->setPlaying(_isPlaying ? _currentPath : std::nullopt);
    };
    connect(this, &DesktopSoundboardState::changed, midi, light);
    light();
}

MidiControl *DesktopSoundboardState::midiControl() const
{
    return _midi;
}

QString DesktopSoundboardState::actionLabel(const QString &action) const
{
    if (action.startsWith(QLatin1String("page ")))
        return QStringLiteral("Page ") + action.mid(5);
    return ShortcutTable::actionLabel(action, sounds());
}

void DesktopSoundboardState::triggerAction(const QString &action)
{
    if (action.startsWith(QLatin1String("page "))) {
        bool number = false;
        const int page = action.mid(5).toInt(&number);
        if (number && page >= 1 && page <= Catalogue::boardPages)
            showPage(page - 1);
        return;
    }
    if (action == ShortcutTable::stopAction) {
        stop();
        return;
    }
    if (action == ShortcutTable::randomAction) {
        _playRandomClip();
        return;
    }
    if (action == ShortcutTable::replayAction) {
        _replayCurrentClip();
        return;
    }
    const SoundList &all = sounds();
    for (qsizetype index = 0; index < all.size(); ++index) {
        if (all.at(index).path == action) {
            play(index, Trigger::Key);
            return;
        }
    }
}

} // namespace blorp
