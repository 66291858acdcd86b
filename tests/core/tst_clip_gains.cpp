// The stored form of the clips' own levels (clips/gain): what is read, which values are refused
// with a line each while the rest still works, the text written back, and the badge's text.

#include "core/clip_gains.h"
#include "test_env.h"

using namespace blorp;

namespace {

QString described(const ClipGains::Table &gains)
{
    QStringList parts;
    for (auto it = gains.constBegin(); it != gains.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + QString::number(it.value());
    return parts.join(QLatin1Char(';'));
}

} // namespace

class TestClipGains : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("gains");
        QTest::addColumn<QStringList>("problems"); // what each problem line must hold

        QTest::newRow("nothing stored") << QString() << QString() << QStringList();
        QTest::newRow("levels, the ends of the range included")
            << R"({"assets/35 Bonk.wav": -6, "assets/03 Squirk.wav": 4.5, "assets/01 A.wav": -24, "assets/02 B.wav": 12})"
            << "assets/01 A.wav=-24;assets/02 B.wav=12;assets/03 Squirk.wav=4.5;assets/35 Bonk.wav=-6"
            << QStringList();
        QTest::newRow("a clip the catalogue lacks is kept") << R"({"assets/99 Gone.wav": -3})"
                                                            << "assets/99 Gone.wav=-3" << QStringList();
        QTest::newRow("not JSON") << "{assets: -6" << QString()
                                  << QStringList{QStringLiteral("not a JSON object")};
        QTest::newRow("an array") << "[-6]" << QString() << QStringList{QStringLiteral("not a JSON object")};
        QTest::newRow("out of range, not a number, the rest still works")
            << R"({"assets/a.wav": -24.5, "assets/b.wav": 12.01, "assets/c.wav": "-6", "assets/d.wav": null,)"
               R"( "assets/e.wav": true, "assets/f.wav": [3], "assets/h.wav": -1})"
            << "assets/h.wav=-1"
            << QStringList{QStringLiteral("\"assets/a.wav\": -24.5"),
                   QStringLiteral("\"assets/b.wav\": 12.01"), QStringLiteral("\"assets/c.wav\": \"-6\""),
                   QStringLiteral("\"assets/d.wav\": null"), QStringLiteral("\"assets/e.wav\": true"),
                   QStringLiteral("\"assets/f.wav\": [3]")};
        // Qt's reader refuses a number beyond a double's range, and with it the whole text.
        QTest::newRow("a number beyond a double")
            << R"({"assets/g.wav": 1e999})" << QString() << QStringList{QStringLiteral("not a JSON object")};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, gains);
        QFETCH(QStringList, problems);

        const ClipGains::Parsed parsed = ClipGains::parse(text);
        QCOMPARE(described(parsed.gains), gains);
        QCOMPARE(parsed.problems.size(), problems.size());
        for (qsizetype i = 0; i < problems.size(); ++i) {
            QVERIFY2(!parsed.problems.at(i).contains(QLatin1Char('\n')), "one line each");
            QVERIFY2(parsed.problems.at(i).contains(problems.at(i)), qPrintable(parsed.problems.at(i)));
        }
    }

    // What is written reads back the same; a clip at 0 dB has no level of its own to keep.
    void writtenTextReadsBack()
    {
        ClipGains::Table gains;
        gains.insert(QStringLiteral("assets/35 Bonk.wav"), -6.0);
        gains.insert(QStringLiteral("assets/99 Gone.wav"), 7.5);
        ClipGains::Table withZero = gains;
        withZero.insert(QStringLiteral("assets/03 Squirk.wav"), 0.0);
        const QString text = ClipGains::serialize(withZero);
        QVERIFY2(!text.contains(QStringLiteral("Squirk")), qPrintable(text));
        const ClipGains::Parsed parsed = ClipGains::parse(text);
        QCOMPARE(parsed.gains, gains);
        QVERIFY(parsed.problems.isEmpty());
    }

    void displayText_data()
    {
        QTest::addColumn<double>("db");
        QTest::addColumn<QString>("text");
        QTest::newRow("cut") << -6.0 << QStringLiteral("\u22126 dB");
        QTest::newRow("boost") << 3.0 << QStringLiteral("+3 dB");
        QTest::newRow("half a dB") << -4.5 << QStringLiteral("\u22124.5 dB");
        QTest::newRow("rounded to a tenth") << -4.44 << QStringLiteral("\u22124.4 dB");
        QTest::newRow("lowest") << -24.0 << QStringLiteral("\u221224 dB");
        QTest::newRow("almost nothing") << 0.01 << QStringLiteral("0 dB");
    }

    void displayText()
    {
        QFETCH(double, db);
        QFETCH(QString, text);
        QCOMPARE(ClipGains::displayText(db), text);
    }
};

BLORP_TEST_MAIN(TestClipGains)
#include "tst_clip_gains.moc"
