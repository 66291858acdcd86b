#include "ui/board/desktop_soundboard.h"

#include "core/audio/audio_controls.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/call_microphone.h"
#include "core/audio/clip_levels.h"
#include "core/catalogue/catalogue.h"
#include "core/clip_gains.h"
#include "core/midi/midi_control.h"
#include "shortcuts/global_shortcuts.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/find_box.h"
#include "ui/board/footer.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/page_bar.h"
#include "ui/dialogs/clip_volume_dialog.h"
#include "ui/dialogs/key_recorder_dialog.h"
#include "ui/dialogs/midi_learn_dialog.h"
#include "ui/widgets/colors.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr int nowPlayingHeight = 80;

} // namespace

DesktopSoundboard::DesktopSoundboard(AudioService &audioService, const AudioControls &audio,
    const SoundList &sounds, const WaveformMap &waveforms, QWidget *parent)
    : QWidget(parent)
    , _state(std::make_unique<DesktopSoundboardState>(audioService, sounds, waveforms))
    , _remoteControl(std::make_unique<BoardRemoteControl>(*_state, audio.outputs))
{
    setFocusPolicy(Qt::StrongFocus);
    // The board holds the keyboard focus, so a screen reader names it on arrival.
    setAccessibleName(QStringLiteral("Soundboard"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(Colors::screenBackground));
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _pageBar = new PageBar(_state.get(), this);
    _nowPlaying = new NowPlayingPanel(_state.get(), this);
    _nowPlaying->setFixedHeight(nowPlayingHeight);
    _titleBar = new ClipTitleBar(_state.get(), this);
    _matrix = new ClipMatrix(_state.get(), this);
    _footer = new Footer(_state.get(), _remoteControl.get(), audio, this);

    _noSounds = new QLabel(QStringLiteral("No sounds available"), this);
    _noSounds->setAlignment(Qt::AlignCenter);
    _noSounds->setStyleSheet(QStringLiteral("color: white;"));

    auto *matrixArea = new QWidget(this);
    _matrixArea = new QStackedLayout(matrixArea);
    _matrixArea->addWidget(_matrix);
    _matrixArea->addWidget(_noSounds);

    column->addWidget(_pageBar);
    column->addWidget(_nowPlaying);
    column->addWidget(_titleBar);
    column->addWidget(matrixArea, 1);
    column->addWidget(_footer);

    // The transient notification floats over the bottom of the screen.
    _notification = new QLabel(this);
    _notification->setAlignment(Qt::AlignCenter);
    _notification->setStyleSheet(
        QStringLiteral("background-color: #EE323232; color: white; border-radius: 6px; padding: 10px 18px;"));
    _notification->hide();
    _notificationTimer = new QTimer(this);
    _notificationTimer->setSingleShot(true);
    connect(_notificationTimer, &QTimer::timeout, _notification, &QWidget::hide);

    _findBox = new FindBox(_state.get(), this);

    // Keys belong to the board: nothing inside takes the focus by a click. Tab still reaches
    // the controls made for it (Stop, the footer's), which pass the board's keys on.
    for (QWidget *child : findChildren<QWidget *>())
        if (child->focusPolicy() != Qt::TabFocus && !_findBox->isAncestorOf(child) && child != _findBox)
            child->setFocusPolicy(Qt::NoFocus);

    connect(_state.get(), &DesktopSoundboardState::changed, this, &DesktopSoundboard::_update);
    connect(_state.get(), &DesktopSoundboardState::notificationRequested, this,
        &DesktopSoundboard::_showNotification);
    connect(_remoteControl.get(), &BoardRemoteControl::notificationRequested, this,
        &DesktopSoundboard::_showNotification);
    // An output that went or came back is told at once.
    connect(&audio.outputs, &AudioOutputs::notice, this,
        [this](const QString &text) { _showNotification(text, std::chrono::seconds(4)); });
    // So is the call's microphone going or coming back.
    connect(&audio.callMicrophone, &CallMicrophone::notice, this,
        [this](const QString &text) { _showNotification(text, std::chrono::seconds(4)); });
    _update();
}

DesktopSoundboard::~DesktopSoundboard()
{
    // The views read the state until they go; take them down first.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        delete child;
    _remoteControl.reset(); // stops the server, not waited for
    _state.reset();
}

void DesktopSoundboard::rebuild()
{
    _state->rebuild();
}

void DesktopSoundboard::_update()
{
    const bool validPage = _state->isPageShown(_state->currentPage());
    _matrixArea->setCurrentWidget(validPage ? _matrix : static_cast<QWidget *>(_noSounds));
}

void DesktopSoundboard::keyPressEvent(QKeyEvent *event)
{
    if (_state->handleKey(event->key(), event->modifiers(), true, event->isAutoRepeat())) {
        event->accept();
        return;
    }
    // Not board keys: Control+F and "/" open the find box.
    const bool find = (event->key() == Qt::Key_F && (event->modifiers() & Qt::ControlModifier))
        || event->key() == Qt::Key_Slash;
    if (find && !event->isAutoRepeat()) {
        _findBox->open();
        event->accept();
        return;
    }
    event->ignore();
}

void DesktopSoundboard::keyReleaseEvent(QKeyEvent *event)
{
    if (_state->handleKey(event->key(), event->modifiers(), false, event->isAutoRepeat()))
        event->accept();
    else
        event->ignore();
}

void DesktopSoundboard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_focusTaken) {
        _focusTaken = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void DesktopSoundboard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _shareHeight();
    _placeNotification();
}

void DesktopSoundboard::_shareHeight()
{
    // The grid gets its share first: on a low window (2x on a small screen) the page bar's
    // rows give up height, down to their floor, before the cells fall below a comfortable
    // height. The panel keeps its fixed height.
    const int fixed
        = PageBar::topMargin + nowPlayingHeight + _titleBar->sizeHint().height() + _footer->heightAt(width());
    const int room = height() - fixed - ClipMatrix::comfortableHeight;
    _pageBar->setRowHeight(room / 2);
}

void DesktopSoundboard::contextMenuEvent(QContextMenuEvent *event)
{
    std::optional<SoundButton> clip;
    const ClipButton *cell = nullptr;
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The Menu key: the selected cell, as Space would play it.
        const qsizetype index
            = qsizetype(_state->currentPage()) * Catalogue::pageSize + _state->selectedIndex();
        if (_state->isPageShown(_state->currentPage()) && index < _state->sounds().size())
            clip = _state->sounds().at(index);
        if (const auto *matrix = qobject_cast<ClipMatrix *>(_matrix))
            cell = matrix->cell(_state->selectedIndex());
    } else {
        for (QWidget *under = childAt(event->pos()); under && under != this; under = under->parentWidget()) {
            if (const auto *button = qobject_cast<ClipButton *>(under)) {
                clip = button->clip();
                cell = button;
                break;
            }
        }
    }
    if (clip && showClipMenu(*clip, event->globalPos(), cell))
        event->accept();
    else
        event->ignore();
}

QMenu *DesktopSoundboard::showClipMenu(const SoundButton &clip, const QPoint &globalPos, const QWidget *cell)
{
    GlobalShortcuts *shortcuts = _state->globalShortcuts();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *preview = menu->addAction(QStringLiteral("Preview"));
    preview->setObjectName(QStringLiteral("previewClip"));
    preview->setToolTip(
        QStringLiteral("Plays the clip on the speakers only, not into the call (Shift+click)"));
    connect(preview, &QAction::triggered, this, [this, path = clip.path] {
        const SoundList &all = _state->sounds();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].path == path)
                return _state->preview(i);
    });
    menu->addSeparator();
    const std::optional<QKeySequence> keys = shortcuts ? shortcuts->keys(clip.path) : std::nullopt;
    QAction *record = menu->addAction(keys
            ? QStringLiteral("Global shortcut… (%1)").arg(ShortcutTable::displayText(*keys))
            : QStringLiteral("Global shortcut…"));
    record->setObjectName(QStringLiteral("recordGlobalShortcut"));
    const QString path = clip.path;
    connect(record, &QAction::triggered, this, [this, path] {
        GlobalShortcuts *target = _state->globalShortcuts();
        if (!target || !target->isAvailable()) {
            _showNotification(target ? target->unavailableReason()
                                     : QStringLiteral("Global shortcuts are not available here."),
                std::chrono::seconds(4));
            return;
        }
        KeyRecorderDialog::recordFor(target, path, this);
    });
    if (keys) {
        QAction *remove = menu->addAction(QStringLiteral("Remove global shortcut"));
        remove->setObjectName(QStringLiteral("removeGlobalShortcut"));
        connect(remove, &QAction::triggered, this, [this, path] {
            if (GlobalShortcuts *target = _state->globalShortcuts())
                target->remove(path);
        });
    }
    if (ClipLevels *levels = _state->clipLevels()) {
        const double db = levels->gain(path);
        QAction *volume
            = menu->addAction(db != 0.0 ? QStringLiteral("Volume… (%1)").arg(ClipGains::displayText(db))
                                        : QStringLiteral("Volume…"));
        volume->setObjectName(QStringLiteral("clipVolume"));
        connect(volume, &QAction::triggered, this, [this, path, label = clip.label] {
            if (ClipLevels *target = _state->clipLevels())
                ClipVolumeDialog::openFor(*target, path, label, this);
        });
    }
    MidiControl *midi = _state->midiControl();
    const auto pad = midi ? midi->map().triggerOf(clip.path) : std::nullopt;
    QAction *learn
        = menu->addAction(pad ? QStringLiteral("MIDI… (%1)").arg(pad->text()) : QStringLiteral("MIDI…"));
    learn->setObjectName(QStringLiteral("learnMidi"));
    const QString label = clip.label;
    connect(learn, &QAction::triggered, this, [this, path, label] {
        QPointer<DesktopSoundboardState> state = _state.get();
        MidiLearnDialog::learnFor(
            _state->midiControl(), path, label,
            [state](const QString &other) { return state ? state->actionLabel(other) : other; }, this);
    });
    menu->popup(cell ? _menuPlaceBelow(*cell, menu->sizeHint()) : globalPos);
    return menu;
}

QPoint DesktopSoundboard::_menuPlaceBelow(const QWidget &cell, QSize menuSize)
{
    // Below the cell's face, from its left edge; where the screen ends first, above it.
    QRect face(cell.mapToGlobal(QPoint(0, 0)), cell.size());
    if (const auto *button = qobject_cast<const ClipButton *>(&cell))
        face = QRect(cell.mapToGlobal(button->faceRect().topLeft()), button->faceRect().size());
    QPoint place(face.left(), face.bottom() + 1);
    if (const QScreen *screen = QGuiApplication::screenAt(face.center())) {
        const QRect room = screen->availableGeometry();
        if (place.y() + menuSize.height() > room.bottom() + 1 && face.top() - menuSize.height() >= room.top())
            place.setY(face.top() - menuSize.height());
        place.setX(qBound(room.left(), place.x(), qMax(room.left(), room.right() + 1 - menuSize.width())));
    }
    return place;
}

void DesktopSoundboard::_showNotification(const QString &text, std::chrono::milliseconds duration)
{
    _notification->setText(text);
    _placeNotification();
    _notification->show();
    _notification->raise();
    _notificationTimer->start(duration);
}

void DesktopSoundboard::_placeNotification()
{
    _notification->adjustSize();
    const QSize size = _notification->sizeHint().boundedTo(QSize(width() - 32, height()));
    _notification->setGeometry(
        (width() - size.width()) / 2, height() - size.height() - 56, size.width(), size.height());
}

} // namespace blorp
