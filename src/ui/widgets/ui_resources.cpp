#include "ui/widgets/ui_resources.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

static void registerUiResources()
{
    Q_INIT_RESOURCE(ui);
}

namespace blorp {

namespace UiResources {

void initUiResources()
{
    static const bool done = [] {
        registerUiResources();
        return true;
    }();
    Q_UNUSED(done);
}

QPixmap icon(const QString &name, int size, qreal devicePixelRatio)
{
    return icon(name, size, devicePixelRatio, Qt::white);
}

QPixmap icon(const QString &name, int size, qreal devicePixelRatio, const QColor &colour)
{
    initUiResources();
    const QString key = name + QLatin1Char('@') + QString::number(size) + QLatin1Char('x')
        + QString::number(devicePixelRatio) + QLatin1Char('#') + QString::number(colour.rgba(), 16);
    static QHash<QString, QPixmap> cache;
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;

    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/ui/%1.svg").arg(name));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // The icons are drawn in white: keep their shape, take the colour.
    if (colour != QColor(Qt::white)) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, pixels, pixels), colour);
    }
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

const QPixmap &appIcon()
{
    static const QPixmap pixmap(QStringLiteral(":/assets/app_icon.png"));
    return pixmap;
}

QFont monospaceFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace UiResources

} // namespace blorp
