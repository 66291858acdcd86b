#include "ui/board/clip_title_bar.h"

#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/colors.h"

#include <QPainter>

namespace blorp {

namespace {
constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 6;
} // namespace

ClipTitleBar::ClipTitleBar(DesktopSoundboardState *state, QWidget *parent)
    : QWidget(parent)
    , _state(state)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(state, &DesktopSoundboardState::changed, this, [this] {
        if (const QString now = text(); now != _shown) {
            _shown = now;
            update();
            // Screen readers read the title as text, without the quotes.
            setAccessibleName(_state->currentLabel());
        }
    });
    _shown = text();
}

QString ClipTitleBar::text() const
{
    if (!_state || _state->currentLabel().isEmpty())
        return {};
    return QLatin1Char('"') + _state->currentLabel() + QLatin1Char('"');
}

QFont ClipTitleBar::_titleFont() const
{
    QFont font = this->font();
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

QSize ClipTitleBar::sizeHint() const
{
    return {200, QFontMetrics(_titleFont()).height() + 2 * verticalPadding};
}

QSize ClipTitleBar::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void ClipTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(Colors::barBackground));
    if (_shown.isEmpty())
        return;
    const QFont font = _titleFont();
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect area = rect().adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    const QString line = QFontMetrics(font).elidedText(_shown, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}

} // namespace blorp
