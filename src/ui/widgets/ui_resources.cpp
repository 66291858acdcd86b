#include "ui/widgets/ui_resources.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <future>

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

namespace {

const QString appIconPath = QStringLiteral(":/assets/app_icon.png");

struct Preloaded
{
    std::shared_future<QImage> appIcon;
    std::future<void> fonts;
};

Preloaded &preloaded()
{
    static Preloaded p;
    return p;
}

} // namespace

void preload()
{
    Preloaded &p = preloaded();
    if (p.appIcon.valid())
        return;
    std::promise<QImage> icon;
    p.appIcon = icon.get_future().share();
    p.fonts = std::async(std::launch::async, [icon = std::move(icon)]() mutable {
        // The icon first: the window asks for it before any text is measured.
        icon.set_value(QImage(appIconPath));
        QFontDatabase::families();
    });
    // The font database belongs to the application object: done before it goes.
    qAddPostRoutine([] { preloaded().fonts.wait(); });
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
    static const QPixmap pixmap = [] {
        const std::shared_future<QImage> &preloadedIcon = preloaded().appIcon;
        return QPixmap::fromImage(preloadedIcon.valid() ? preloadedIcon.get() : QImage(appIconPath));
    }();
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
