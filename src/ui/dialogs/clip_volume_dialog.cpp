#include "ui/dialogs/clip_volume_dialog.h"

#include "core/audio/clip_levels.h"
#include "core/clip_gains.h"
#include "core/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

namespace blorp {

namespace {

// A slider with 0 dB marked: a gold line across the groove where the clip plays as it is.
class LevelSlider : public QSlider
{
public:
    explicit LevelSlider(QWidget *parent)
        : QSlider(Qt::Horizontal, parent)
    {
        setRange(int(ClipGains::lowest), int(ClipGains::highest));
        setSingleStep(1);
        setPageStep(3);
        setTickPosition(QSlider::TicksBelow);
        setTickInterval(6);
        setMinimumWidth(280);
    }

    // Where the 0 dB mark is drawn, in the slider's coordinates.
    int zeroX() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle
            = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const int span = width() - handle.width();
        return handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), 0, span);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QSlider::paintEvent(event);
        QPainter painter(this);
        painter.setPen(QPen(QColor::fromRgba(Colors::gold), 2));
        const int x = zeroX();
        painter.drawLine(x, 0, x, height());
    }
};

} // namespace

ClipVolumeDialog::ClipVolumeDialog(
    ClipLevels &levels, const QString &clipId, const QString &label, QWidget *parent)
    : QDialog(parent)
    , _levels(&levels)
    , _clipId(clipId)
{
    setWindowTitle(QStringLiteral("Volume"));
    setObjectName(QStringLiteral("clipVolume"));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("The volume of \"%1\":").arg(label), this);
    prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt);

    auto *row = new QHBoxLayout;
    _slider = new LevelSlider(this);
    _slider->setObjectName(QStringLiteral("clipVolumeSlider"));
    _slider->setAccessibleName(QStringLiteral("Volume of %1").arg(label));
    _slider->setValue(int(std::lround(levels.gain(clipId))));
    row->addWidget(_slider, 1);
    _value = new QLabel(this);
    _value->setObjectName(QStringLiteral("clipVolumeValue"));
    _value->setMinimumWidth(_value->fontMetrics().horizontalAdvance(QStringLiteral("\u221224 dB")) + 4);
    _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(_value);
    layout->addLayout(row);

    auto *scale = new QHBoxLayout;
    scale->addWidget(new QLabel(ClipGains::displayText(ClipGains::lowest), this));
    scale->addStretch(2);
    scale->addWidget(new QLabel(QStringLiteral("0 dB"), this));
    scale->addStretch(1);
    scale->addWidget(new QLabel(ClipGains::displayText(ClipGains::highest), this));
    scale->addSpacing(_value->minimumWidth());
    layout->addLayout(scale);

    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(QStringLiteral("0 dB"), this);
    reset->setObjectName(QStringLiteral("clipVolumeReset"));
    reset->setAutoDefault(false);
    connect(reset, &QPushButton::clicked, _slider, [this] { _slider->setValue(0); });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    const auto show = [this](int db) {
        _value->setText(valueText());
        if (_levels)
            _levels->setGain(_clipId, double(db));
    };
    connect(_slider, &QSlider::valueChanged, this, show);
    _value->setText(valueText());
    _slider->setFocus();
}

QString ClipVolumeDialog::valueText() const
{
    return ClipGains::displayText(double(_slider->value()));
}

void ClipVolumeDialog::done(int result)
{
    if (_levels)
        _levels->save();
    QDialog::done(result);
}

ClipVolumeDialog *ClipVolumeDialog::openFor(
    ClipLevels &levels, const QString &clipId, const QString &label, QWidget *parent)
{
    auto *dialog = new ClipVolumeDialog(levels, clipId, label, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

} // namespace blorp
