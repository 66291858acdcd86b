/*
 * Checks WaveformPainter by painting it into a transparent ARGB image and probing pixels. It
 * covers bar geometry at chosen points, nothing drawn without room or samples, no paint outside
 * the given area, shouldRepaint's comparison of list identity and colour, and a painter keeping
 * its bars after its source list changes. Each test builds a painter, renders it through paintInto
 * and reads the result directly or through paintedPixels.
 */
#include "test_env.h"

#include "core/waveform/waveform_data.h"
#include "ui/board/waveform_painter.h"

#include <QImage>
#include <QPainter>

#include <limits>

using namespace blorp;

namespace {

// Filled points are compared to this exact value, so a probe must lie fully inside a bar; a partly
// covered edge pixel would come out blended and fail.
constexpr QRgb gold = 0xFFFFD966;
using Points = QList<QPoint>;

// The canvas size and the paint area are separate, so a test can hand the painter a smaller or
// degenerate area than the image it draws on.
QImage paintInto(const WaveformPainter &painter, QSize image, QSizeF area)
{
    QImage target(image, QImage::Format_ARGB32);
    // Starting fully transparent makes alpha 0 mean untouched, which both the empty-point checks
    // and paintedPixels rely on.
    target.fill(Qt::transparent);
    QPainter canvas(&target);
    painter.paint(canvas, area);
    return target;
}

// Counts every pixel with nonzero alpha, so it catches paint anywhere, not only at probed points.
int paintedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

} // namespace

class TestWaveformPainter : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Points>("filled");
        QTest::addColumn<Points>("empty");

        // 100 × 50: a full bar spans y 2.5–47.5 (90 %); one slot, bar 0–80 (80 %).
        const Points fullBarInside{{1, 25}, {78, 25}, {40, 4}, {40, 46}};
        // Each point sits just past a full bar's edge: x 81 beyond 80, and y 1 and 48 beyond
        // 2.5–47.5.
        const Points fullBarOutside{{81, 25}, {98, 25}, {40, 1}, {40, 48}};
        QTest::newRow("one sample: 0.8 × width, 90 % high")
            << QList<double>{1.0} << QSize(100, 50) << fullBarInside << fullBarOutside;
        QTest::newRow("above 1 counts as 1")
            << QList<double>{7.5} << QSize(100, 50) << fullBarInside << fullBarOutside;
        QTest::newRow("not a number is full height")
            << QList<double>{nan} << QSize(100, 50) << fullBarInside << fullBarOutside;
        // 0.5 of maxHalf 45 in a 100 high area: y 27.5–72.5.
        QTest::newRow("half-scale sample") << QList<double>{0.5} << QSize(100, 100)
                                           << Points{{40, 29}, {40, 71}} << Points{{40, 26}, {40, 74}};
        // Slots of 50: bars 0–40 and 50–90, mirrored about the centre line.
        QTest::newRow("bars take the left 80 % of their slots")
            << QList<double>{1.0, 1.0} << QSize(100, 40) << Points{{39, 20}, {51, 20}, {89, 20}}
            << Points{{41, 20}, {49, 20}, {91, 20}, {99, 20}};
        // Three slots are 100/3 wide, so the bars span about 0–26.7, 33.3–60 and 66.7–93.3, and
        // pixel 92 is fully covered. A slot rounded down to 33 would end the third bar at 92.4.
        QTest::newRow("slot width is not rounded")
            << QList<double>{1.0, 1.0, 1.0} << QSize(100, 40) << Points{{1, 20}, {34, 20}, {67, 20}, {92, 20}}
            << Points{{28, 20}, {61, 20}, {95, 20}};
        // With no filled points, geometry falls through to the whole-image count, which must be
        // zero.
        QTest::newRow("zero and negative draw nothing")
            << QList<double>{0.0, -3.0} << QSize(100, 40) << Points{} << Points{{20, 20}, {70, 20}};
    }

    void geometry()
    {
        QFETCH(QList<double>, samples);
        QFETCH(QSize, size);
        QFETCH(Points, filled);
        QFETCH(Points, empty);
        // The area equals the canvas here, so the geometry rows probe pixels in area coordinates.
        const QImage image = paintInto(WaveformPainter(samples, gold), size, QSizeF(size));
        for (const QPoint &point : filled)
            QVERIFY2(image.pixel(point) == gold,
                qPrintable(QStringLiteral("no bar at %1,%2").arg(point.x()).arg(point.y())));
        for (const QPoint &point : empty)
            QVERIFY2(qAlpha(image.pixel(point)) == 0,
                qPrintable(QStringLiteral("unexpected paint at %1,%2").arg(point.x()).arg(point.y())));
        // A few empty probes cannot prove that nothing was drawn, so rows without any bar check
        // the whole image.
        if (filled.isEmpty())
            QCOMPARE(paintedPixels(image), 0);
    }

    void drawsNothingWithoutRoom_data()
    {
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<QSizeF>("area");
        QTest::newRow("zero width") << QList<double>{1.0, 0.5} << QSizeF(0, 40);
        QTest::newRow("zero height") << QList<double>{1.0, 0.5} << QSizeF(100, 0);
        QTest::newRow("negative size") << QList<double>{1.0} << QSizeF(-10, -10);
        QTest::newRow("no samples") << QList<double>{} << QSizeF(100, 40);
    }

    // The canvas is always 100 × 40, so the empty or negative area or the empty list is the only
    // reason for a blank image.
    void drawsNothingWithoutRoom()
    {
        QFETCH(QList<double>, samples);
        QFETCH(QSizeF, area);
        const QImage image = paintInto(WaveformPainter(samples, gold), QSize(100, 40), area);
        QCOMPARE(paintedPixels(image), 0);
    }

    // 400 bars in 50 pixels gives slots of 0.125 pixel. Column 50 is left unchecked; every column
    // from 51 and every row from 20 must stay transparent.
    void paintsOnlyInsideItsArea()
    {
        // 400 bars of full height into the left 50 × 20 of a bigger canvas.
        const QImage image
            = paintInto(WaveformPainter(QList<double>(400, 1.0), gold), QSize(80, 40), QSizeF(50, 20));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                if (x >= 51 || y >= 20)
                    QVERIFY2(
                        qAlpha(image.pixel(x, y)) == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void shouldRepaintComparesIdentity()
    {
        const QList<double> samples{0.1, 0.9, 0.4};
        const WaveformPainter shown(samples, gold);

        // A copy of a QList shares the same storage, and the test expects such a painter to need
        // no repaint.
        QVERIFY(!WaveformPainter(samples, gold).shouldRepaint(shown)); // the very same list, shared

        QList<double> sameContents = samples;
        // detach gives the copy its own storage with equal values, which the test expects to count
        // as a change.
        sameContents.detach(); // equal values, another list
        QVERIFY(WaveformPainter(sameContents, gold).shouldRepaint(shown));

        QVERIFY(WaveformPainter(samples, 0xFFFF0000).shouldRepaint(shown));
        QVERIFY(WaveformPainter(QList<double>{0.1, 0.9}, gold).shouldRepaint(shown));
    }

    // A painter keeps what it was given: a waveform changed after it was handed over does
    // not change the painter's bars, and the painter for the changed list repaints.
    void changedWaveformLeavesTheShownPainterAlone()
    {
        WaveformData data;
        data.samples = QList<double>(20, 0.2);
        const WaveformPainter shown(data.samples, gold);
        const QImage before = paintInto(shown, QSize(100, 40), QSizeF(100, 40));

        // This write must not reach shown: its second rendering has to match before pixel for
        // pixel.
        data.samples[10] = 1.0;
        QCOMPARE(paintInto(shown, QSize(100, 40), QSizeF(100, 40)), before);
        const WaveformPainter changed(data.samples, gold);
        QVERIFY(changed.shouldRepaint(shown));
        QVERIFY(paintInto(changed, QSize(100, 40), QSizeF(100, 40)) != before);
    }
};

BLORP_GUI_TEST_MAIN(TestWaveformPainter)
#include "tst_waveform_painter.moc"
