// Writes the built-in clips, the application icon and an rcc resource list into a folder.
#include "core/builtin_clips.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cmath>

namespace {

void put16(QByteArray &b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); }
void put32(QByteArray &b, quint32 v) { put16(b, v & 0xffff); put16(b, v >> 16); }

QByteArray toneWav(int index)
{
    const int rate = 22050;
    const int frames = rate / 2 + index * 100;
    QByteArray pcm;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double v = std::sin(2 * M_PI * (220 + 10 * index) * t) * (1.0 - double(i) / frames);
        put16(pcm, quint16(qint16(v * 20000)));
    }
    QByteArray w("RIFF");
    put32(w, 36 + pcm.size());
    w.append("WAVEfmt ");
    put32(w, 16);
    put16(w, 1);
    put16(w, 1);
    put32(w, rate);
    put32(w, rate * 2);
    put16(w, 2);
    put16(w, 16);
    w.append("data");
    put32(w, pcm.size());
    return w + pcm;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: clipsynth OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out + "/assets");
    QString qrc = "<RCC><qresource prefix=\"/\">\n";
    int index = 0;
    for (const QString &name : builtinClipNames()) {
        QFile f(out + "/assets/" + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(toneWav(index++)) < 0)
            return 1;
        qrc += "<file>assets/" + name.toHtmlEscaped() + "</file>\n";
    }
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(0xFF5B7FA6);
    if (!icon.save(out + "/assets/app_icon.png"))
        return 1;
    qrc += "<file>assets/app_icon.png</file>\n</qresource></RCC>\n";
    QFile q(out + "/assets.qrc");
    if (!q.open(QIODevice::WriteOnly) || q.write(qrc.toUtf8()) < 0)
        return 1;
    return 0;
}
