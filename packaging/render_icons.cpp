// render_icons SVG OUTDIR NAME SIZE...: renders the application icon's drawing at each size as
// OUTDIR/<SIZE>x<SIZE>/apps/NAME.png (the hicolor theme's layout), each from the drawing
// itself rather than scaled down from a larger picture, and copies the drawing to
// OUTDIR/scalable/apps/NAME.svg.

#include "app_icon.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: render_icons SVG OUTDIR NAME SIZE...\n");
        return 2;
    }
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "render_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const QImage icon = drawAppIcon(svg, size);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (icon.isNull() || !QDir().mkpath(folder) || !icon.save(file, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const QString scalable = outDir + QStringLiteral("/scalable/apps");
    const QString copy = QStringLiteral("%1/%2.svg").arg(scalable, name);
    QFile::remove(copy);
    if (!QDir().mkpath(scalable) || !QFile::copy(svg, copy)) {
        std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(copy));
        return 1;
    }
    QFile::setPermissions(copy,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return 0;
}
