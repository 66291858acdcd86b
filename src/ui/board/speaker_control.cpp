#include "ui/board/speaker_control.h"

#include "core/audio/audio_outputs.h"
#include "ui/widgets/ui_resources.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QWidgetAction>

#include <cmath>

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

QWidgetAction *volumeAction(AudioOutputs &outputs, QMenu *menu)
{
    auto *row = new QWidget(menu);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 4, 12, 6);
    layout->addWidget(new QLabel(QStringLiteral("Volume"), row));
    auto *slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("volumeSlider"));
    slider->setRange(0, 100);
    slider->setValue(int(std::lround(outputs.volume() * 100)));
    slider->setMinimumWidth(140);
    slider->setSingleStep(5);
    slider->setPageStep(10);
    slider->setAccessibleName(QStringLiteral("Volume"));
    layout->addWidget(slider);
    // The menu's arrow keys reach the row, which hands the focus to the slider; Up and Down
    // still move on through the menu instead of changing the volume.
    row->setFocusPolicy(Qt::StrongFocus);
    row->setFocusProxy(slider);
    slider->installEventFilter(new MenuArrowPassOn(menu, slider));
    QObject::connect(slider, &QSlider::valueChanged, &outputs,
        [&outputs](int value) { outputs.setVolume(value / 100.0); });
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    return action;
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
