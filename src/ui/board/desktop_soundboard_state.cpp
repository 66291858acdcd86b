#include "ui/board/desktop_soundboard_state.h"

#include "core/audio_service.h"
#include "core/catalogue.h"
#include "core/waveform_generator.h"
#include "remote/vuva_server.h"
#include "ui/board/animation_controller.h"

#include <QPointer>

#include <random>

namespace blorp {

using namespace std::chrono_literals;

namespace {

// The server outlives the board until its stop has finished; nobody waits for it.
QCoro::Task<void> stopAndRelease(VuvaServer *server)
{
    QPointer<VuvaServer> guard(server);
    try {
        QCoro::Task<void> stopping = server->stop();
        co_await stopping;
    } catch (...) { }
    if (guard)
        guard->deleteLater();
}

} // namespace

DesktopSoundboardState::DesktopSoundboardState(
    const SoundList &sounds, const WaveformMap &waveforms, QObject *parent)
    : QObject(parent)
    , _audioService(&AudioService::instance())
    , _playheadController(new AnimationController(100ms, this))
    , _pulseController(new AnimationController(800ms, this))
    , _flashController(new AnimationController(50ms, this))
    , _sounds(&sounds)
    , _waveforms(&waveforms)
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
    if (_vuvaServer)
        stopAndRelease(_vuvaServer.release());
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

void DesktopSoundboardState::_playSound(
    const QString &path, const QString &label, int page, bool preserveTrigger)
{
    try {
        _audioService->play(path); // not waited for; its failures are dropped
    } catch (...) { }

    const auto found = waveforms().constFind(path);
    _currentLabel = label;
    _currentPath = path;
    _playingPage = page;
    if (!preserveTrigger)
        _lastTrigger.reset();
    if (found != waveforms().constEnd())
        _currentWaveform = *found;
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
    const qsizetype index = pick(generator);
    const SoundButton clip = all.at(index);
    const int page = int(index / Catalogue::pageSize);

    _lastTrigger = QStringLiteral("random");
    _playingPage = page;
    emit changed();
    _playSound(clip.path, clip.label, page, true);
}

void DesktopSoundboardState::_replayCurrentClip()
{
    if (!_currentPath)
        return;
    try {
        _audioService->play(*_currentPath);
    } catch (...) { }
    _lastTrigger = QStringLiteral("replay");
    emit changed();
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
    emit changed();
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

    switch (key) {
    case Qt::Key_Return:
        _replayCurrentClip();
        return true;
    case Qt::Key_R:
        _playRandomClip();
        return true;
    case Qt::Key_Escape:
        _audioService->stop();
        return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
    case Qt::Key_6:
    case Qt::Key_7: {
        const int digit = key - Qt::Key_0;
        if (_soundPages().size() < digit)
            return false;
        _currentPage = digit - 1;
        emit changed();
        return true;
    }
    case Qt::Key_Right:
        _selectedIndex = (_selectedIndex + 1) % 16;
        emit changed();
        return true;
    case Qt::Key_Left:
        _selectedIndex = (_selectedIndex + 15) % 16;
        emit changed();
        return true;
    case Qt::Key_Down:
        _selectedIndex = (_selectedIndex + 4) % 16;
        emit changed();
        return true;
    case Qt::Key_Up:
        _selectedIndex = (_selectedIndex + 12) % 16;
        emit changed();
        return true;
    case Qt::Key_Space: {
        const QList<SoundList> pages = _soundPages();
        if (_currentPage >= 0 && _currentPage < pages.size()
            && _selectedIndex < pages.at(_currentPage).size()) {
            const SoundButton clip = pages.at(_currentPage).at(_selectedIndex);
            _playSound(clip.path, clip.label, _currentPage);
        }
        return true;
    }
    default:
        return false;
    }
}

void DesktopSoundboardState::rebuild()
{
    emit changed();
}

} // namespace blorp
