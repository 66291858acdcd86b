// clipsynth OUTDIR ICON_SVG: writes the built-in clips and the application icon (rendered from
// ICON_SVG) to OUTDIR/assets/ and the resource list OUTDIR/assets.qrc that packs them as
// "assets/NAME". Same bytes on every run.
#include "app_icon.h"
#include "clip_plan.h"
#include "core/catalogue/builtin_clips.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <numeric>

using namespace blorp;

namespace {

// Plain writes: build outputs need no fsync, and the build reruns the tool if it fails.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: clipsynth OUTDIR ICON_SVG\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out + QStringLiteral("/assets"))) {
        std::fprintf(stderr, "clipsynth: cannot create %s/assets\n", argv[1]);
        return 1;
    }

    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    auto add = [&](const QString &name, const QByteArray &bytes) {
        if (!writeFile(out + QStringLiteral("/assets/") + name, bytes)) {
            std::fprintf(stderr, "clipsynth: cannot write %s\n", qPrintable(name));
            return false;
        }
        qrc += "  <file>assets/" + name.toHtmlEscaped().toUtf8() + "</file>\n";
        return true;
    };

    // Clips are independent (each seeded by its own name), so they render in parallel and
    // still come out byte for byte the same.
    const QStringList &names = builtinClipNames();
    QList<int> indexes(names.size());
    std::iota(indexes.begin(), indexes.end(), 0);
    const QList<QByteArray> clips
        = QtConcurrent::blockingMapped(indexes, [&names](int i) { return synthesizeClip(names[i], i); });
    for (int i = 0; i < names.size(); ++i)
        if (!add(names[i], clips[i]))
            return 1;

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const QImage icon = drawAppIcon(QString::fromLocal8Bit(argv[2]));
        if (icon.isNull() || !icon.save(&buffer, "PNG")) {
            std::fprintf(stderr, "clipsynth: cannot render the icon from %s\n", argv[2]);
            return 1;
        }
    }
    if (!add(QStringLiteral("app_icon.png"), png))
        return 1;

    qrc += "</qresource>\n</RCC>\n";
    return writeFile(out + QStringLiteral("/assets.qrc"), qrc) ? 0 : 1;
}
