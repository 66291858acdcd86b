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
    initUiResources();
    const QString key = name + QLatin1Char('@') + QString::number(size) + QLatin1Char('x')
        + QString::number(devicePixelRatio);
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
