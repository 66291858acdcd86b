#include "ui/board/speaker_control.h"

#include "core/audio/audio_outputs.h"
#include "core/audio/call_microphone.h"
#include "core/preferences.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/ui_resources.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QWidgetAction>

#include <cmath>
#include <functional>

namespace blorp {

namespace {

const QString silentReason = QStringLiteral("No audio output: playing silently");

// Sends Up and Down from a widget in a menu to the menu itself.
class MenuArrowPassOn : public QObject
{
public:
    MenuArrowPassOn(QMenu *menu, QObject *parent)
        : QObject(parent)
        , _menu(menu)
    { }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !_menu)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down)
            return false;
        QCoreApplication::sendEvent(_menu, event);
        return true;
    }

private:
    QPointer<QMenu> _menu;
};

// A check box of the menu toggles without closing it: the user ticks one, sees it ticked
// and goes on. Choices of one out of many (the outputs, the inputs) still close the menu.
class KeepOpenOnToggle : public QObject
{
public:
    explicit KeepOpenOnToggle(QMenu *menu)
        : QObject(menu)
        , _menu(menu)
    { }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        QAction *action = nullptr;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton)
                action = _menu->actionAt(mouse->position().toPoint());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
                action = _menu->activeAction();
        }
        if (!action || !action->isCheckable() || !action->isEnabled() || action->actionGroup()
            || action->menu())
            return false;
        action->trigger();
        return true;
    }

private:
    QMenu *_menu;
};

// A heading of the menu: an item that cannot be chosen, in bold, so it lines up with the
// items under it.
QAction *addHeading(QMenu *menu, const QString &text)
{
    QAction *heading = menu->addAction(text);
    heading->setObjectName(QStringLiteral("heading"));
    QFont font = menu->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setEnabled(false);
    return heading;
}

// A labelled 0–100 % slider as a menu row, its value beside it.
QWidgetAction *sliderAction(
    QMenu *menu, const QString &label, const QString &name, double value, std::function<void(double)> changed)
{
    auto *row = new QWidget(menu);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 4, 12, 6);
    layout->addWidget(new QLabel(label, row));
    auto *slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(name);
    slider->setAccessibleName(label);
    slider->setRange(0, 100);
    slider->setValue(int(std::lround(value * 100)));
    slider->setMinimumWidth(140);
    slider->setSingleStep(5);
    slider->setPageStep(10);
    layout->addWidget(slider);
    auto *shown = new QLabel(row);
    shown->setObjectName(name + QStringLiteral("Value"));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
    const auto showValue = [shown](int percent) { shown->setText(QStringLiteral("%1 %").arg(percent)); };
    showValue(slider->value());
    QObject::connect(slider, &QSlider::valueChanged, shown, showValue);
    layout->addWidget(shown);
    // The focused slider wears the board's gold ring: the style's mark is lost on the dark menu.
    showGoldFocusRing(slider);
    // The menu's arrow keys reach the row, which hands the focus to the slider; Up and Down
    // still move on through the menu instead of changing the value.
    row->setFocusPolicy(Qt::StrongFocus);
    row->setFocusProxy(slider);
    slider->installEventFilter(new MenuArrowPassOn(menu, slider));
    QObject::connect(slider, &QSlider::valueChanged, slider,
        [changed = std::move(changed)](int percent) { changed(percent / 100.0); });
    // Each step is heard at once; the preferences take the value when the user is done.
    QObject::connect(slider, &QSlider::sliderReleased, slider, [] { Preferences::settle(); });
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    return action;
}

QWidgetAction *volumeAction(AudioOutputs &outputs, QMenu *menu)
{
    return sliderAction(menu, QStringLiteral("Volume"), QStringLiteral("volumeSlider"), outputs.volume(),
        [&outputs](double volume) { outputs.setVolume(volume); });
}

// "Voice chat": the microphone for calls, whether the real microphone is in it and which one,
// and the clips' volume in the call.
void addVoiceChat(CallMicrophone &call, QMenu *menu)
{
    menu->addSeparator();
    addHeading(menu, QStringLiteral("Voice chat"));
    QAction *on = menu->addAction(QStringLiteral("Microphone for calls"));
    on->setCheckable(true);
    on->setChecked(call.isOn());
    on->setToolTip(
        QStringLiteral("An input named \"Blorptastic Microphone\" for chat and recording programs: "
                       "your microphone with the clips"));
    QObject::connect(on, &QAction::toggled, &call, [&call](bool checked) { call.setOn(checked); });

    QAction *include = menu->addAction(QStringLiteral("Include my microphone"));
    include->setCheckable(true);
    include->setChecked(call.includesMicrophone());
    QObject::connect(
        include, &QAction::toggled, &call, [&call](bool checked) { call.setIncludeMicrophone(checked); });

    QMenu *inputs = menu->addMenu(QStringLiteral("My microphone"));
    inputs->setObjectName(QStringLiteral("callInputMenu"));
    auto *group = new QActionGroup(inputs);
    const QString chosen = call.input();
    const auto addInput = [&](const QString &text, const QString &name, bool present) {
        QAction *action = inputs->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == chosen);
        action->setEnabled(present);
        action->setActionGroup(group);
        QObject::connect(action, &QAction::triggered, &call, [&call, name] { call.setInput(name); });
    };
    addInput(QStringLiteral("Default input"), QString(), true);
    const QStringList available = call.inputs();
    for (const QString &name : available)
        addInput(name, name, true);
    if (!chosen.isEmpty() && !available.contains(chosen))
        addInput(QStringLiteral("%1 (disconnected)").arg(chosen), chosen, false);

    QWidgetAction *volume
        = sliderAction(menu, QStringLiteral("Call volume"), QStringLiteral("callVolumeSlider"),
            call.callVolume(), [&call](double value) { call.setCallVolume(value); });
    menu->addAction(volume);

    // What belongs to the microphone for calls is offered only while it is on.
    const auto offer = [include, inputs, volume](bool callOn) {
        include->setEnabled(callOn);
        inputs->menuAction()->setEnabled(callOn);
        volume->defaultWidget()->setEnabled(callOn);
        volume->setEnabled(callOn);
    };
    offer(call.isOn());
    QObject::connect(on, &QAction::toggled, menu, offer);
}

} // namespace

SpeakerControl::SpeakerControl(AudioOutputs &outputs, QWidget *parent)
    : FaceButton(parent)
    , _outputs(outputs)
{
    setObjectName(QStringLiteral("speakerControl"));
    setAccessibleName(QStringLiteral("Sound output"));
    setFixedSize(iconSize, iconSize);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &FaceButton::clicked, this, &SpeakerControl::_openMenu);
    connect(&_outputs, &AudioOutputs::changed, this, &SpeakerControl::_refresh);
    _refresh();
}

QMenu *SpeakerControl::menu()
{
    delete _menu;
    _menu = new QMenu(this);
    _menu->setObjectName(QStringLiteral("speakerMenu"));
    _menu->installEventFilter(new KeepOpenOnToggle(_menu));
    // The first line: how the sound goes out now, kept live while the menu is open.
    QAction *readout = _menu->addAction(_outputs.readout());
    readout->setObjectName(QStringLiteral("outputReadout"));
    readout->setEnabled(false);
    auto *live = new QTimer(_menu);
    live->setInterval(readoutRefresh);
    connect(live, &QTimer::timeout, readout, [this, readout] { readout->setText(_outputs.readout()); });
    connect(_menu, &QMenu::aboutToShow, live, qOverload<>(&QTimer::start));
    connect(_menu, &QMenu::aboutToHide, live, &QTimer::stop);
    _menu->addSeparator();
    auto *group = new QActionGroup(_menu);
    const QString chosen = _outputs.chosen();
    const auto addOutput = [&](const QString &text, const QString &name, bool present) {
        QAction *action = _menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == chosen);
        action->setEnabled(present);
        action->setActionGroup(group);
        connect(action, &QAction::triggered, &_outputs, [this, name] { _outputs.choose(name); });
    };
    addOutput(QStringLiteral("System default"), QString(), true);
    _menu->addSeparator();
    const QStringList available = _outputs.available();
    for (const QString &name : available)
        addOutput(name, name, true);
    if (!chosen.isEmpty() && !available.contains(chosen))
        addOutput(QStringLiteral("%1 (disconnected)").arg(chosen), chosen, false);
    _menu->addSeparator();
    _menu->addAction(volumeAction(_outputs, _menu));
    QAction *even = _menu->addAction(QStringLiteral("Even loudness"));
    even->setObjectName(QStringLiteral("evenLoudness"));
    even->setCheckable(true);
    even->setChecked(_outputs.evenLoudness());
    even->setToolTip(QStringLiteral("Every clip as loud as the next on your speakers, never distorted"));
    connect(even, &QAction::toggled, &_outputs, [this](bool checked) { _outputs.setEvenLoudness(checked); });
    if (_call)
        addVoiceChat(*_call, _menu);
    return _menu;
}

void SpeakerControl::_openMenu()
{
    QMenu *shown = menu();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(mapToGlobal(QPoint(0, 0)) - QPoint(0, shown->sizeHint().height()));
}

void SpeakerControl::_refresh()
{
    _silent = _outputs.isSilent();
    const int percent = int(std::lround(_outputs.volume() * 100));
    setToolTip(_silent ? silentReason
                       : QStringLiteral("Sound: %1, volume %2%").arg(_outputs.current()).arg(percent));
    setAccessibleDescription(toolTip());
    update();
}

void SpeakerControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QString icon = _silent ? QStringLiteral("speaker_off") : QStringLiteral("speaker");
    painter.drawPixmap(0, 0, UiResources::icon(icon, iconSize, devicePixelRatioF()));
}

} // namespace blorp
