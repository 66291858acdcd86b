#include "asset_bundle.h"
#include "core/catalogue/asset_reader.h"
#include "core/catalogue/builtin_clips.h"
#include "core/catalogue/catalogue.h"
#include "core/catalogue/label_match.h"
#include "test_env.h"

#include <QCryptographicHash>

using namespace blorp;

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void label_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("label");
        QTest::newRow("two-digit number") << "03 Squirk.wav"
                                          << "Squirk";
        QTest::newRow("three-digit number, underscore") << "101 close_call.wav"
                                                        << "close call";
        QTest::newRow("dash") << "12 Spin-off.wav"
                              << "Spin off";
        QTest::newRow("dash between spaces keeps three spaces") << "20 Part - Two.wav"
                                                                << "Part   Two";
        QTest::newRow("upper-case extension") << "SONG.WAV"
                                              << "G";
        QTest::newRow("three characters are kept") << "abc.wav"
                                                   << "abc";
        QTest::newRow("empty after trim gives the name") << "001 .wav"
                                                         << "001 .wav";
        QTest::newRow("date and time") << "05 Memo 12-25-2023 at 10-30-45.m4a"
                                       << "Memo";
        QTest::newRow("time alone") << "05 Memo at 10-30-45.m4a"
                                    << "Memo";
        QTest::newRow("time pattern is case-sensitive") << "05 Memo AT 10-30-45.m4a"
                                                        << "Memo AT 10 30 45";
        QTest::newRow("unknown ending is kept") << "song.flac"
                                                << "g.flac";
        QTest::newRow("only the first matching ending is cut") << "01 a.mp3.wav"
                                                               << "a.mp3";
        QTest::newRow("aiff") << "07 Loop.AIFF"
                              << "Loop";
        QTest::newRow("non-ASCII letters") << "47 Piñata.wav"
                                           << "Piñata";
        QTest::newRow("letter case is kept") << "09 LOUD_noise.mp4"
                                             << "LOUD noise";
    }
    void label()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, label);
        QCOMPARE(Catalogue::createLabel(fileName), label);
    }

    // Finding a clip by what the user types: accents, case and separators do not count.
    void labelMatch_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("accent in the label")
            << QStringLiteral("Café chatter") << QStringLiteral("cafe") << true;
        QTest::newRow("accent in the query")
            << QStringLiteral("Cafe chatter") << QStringLiteral("CAFÉ") << true;
        QTest::newRow("composed and decomposed")
            << QStringLiteral("Cafe\u0301 chatter") << QStringLiteral("café ch") << true;
        QTest::newRow("case") << QStringLiteral("Big BONK") << QStringLiteral("big bonk") << true;
        QTest::newRow("run of spaces") << QStringLiteral("Part   Two") << QStringLiteral("part two") << true;
        QTest::newRow("spaces in the query")
            << QStringLiteral("Part Two") << QStringLiteral(" part    two ") << true;
        QTest::newRow("dash") << QStringLiteral("part-two") << QStringLiteral("part two") << true;
        QTest::newRow("underscore") << QStringLiteral("part__two") << QStringLiteral("part two") << true;
        QTest::newRow("dash in the query") << QStringLiteral("Part Two") << QStringLiteral("part-t") << true;
        QTest::newRow("mixed run") << QStringLiteral("Part - _ Two") << QStringLiteral("part two") << true;
        QTest::newRow("empty query") << QStringLiteral("Anything") << QString() << true;
        QTest::newRow("only separators") << QStringLiteral("Anything") << QStringLiteral(" -_ ") << true;
        QTest::newRow("separators still separate")
            << QStringLiteral("Parttwo") << QStringLiteral("part two") << false;
        QTest::newRow("other letters") << QStringLiteral("Café chatter") << QStringLiteral("cafa") << false;
        QTest::newRow("a letter is not an accent")
            << QStringLiteral("Cafe") << QStringLiteral("cafø") << false;
    }
    void labelMatch()
    {
        QFETCH(QString, label);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QCOMPARE(LabelMatch::matches(label, query), found);
    }

    void builtinListHas112DistinctWellFormedNames()
    {
        const QStringList names = builtinClipNames();
        QCOMPARE(names.size(), 112);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 112);
        static const QRegularExpression form(QStringLiteral("^(0[1-9]|[1-9][0-9]|1[01][0-9]) .+\\.wav$"));
        QSet<int> numbers;
        for (const QString &name : names) {
            QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
            numbers.insert(name.section(QLatin1Char(' '), 0, 0).toInt());
        }
        QCOMPARE(numbers.size(), 112);
        QVERIFY(!numbers.contains(78) && !numbers.contains(98));
        QVERIFY(numbers.contains(1) && numbers.contains(114));
        for (const char *required : {"03 Squirk.wav", "45 Static burst.wav", "101 close_call.wav"})
            QVERIFY(names.contains(QString::fromUtf8(required)));
    }

    void sortOrderPutsHundredsBetweenTensAndElevens()
    {
        const SoundList sounds = Catalogue::buildSounds(builtinClipNames());
        QStringList numbers;
        for (const SoundButton &s : sounds)
            numbers << s.path.mid(7).section(QLatin1Char(' '), 0, 0);
        QCOMPARE(numbers.first(), QStringLiteral("01"));
        const qsizetype ten = numbers.indexOf(QStringLiteral("10"));
        QCOMPARE(numbers.mid(ten, 12),
            QStringList({"10", "100", "101", "102", "103", "104", "105", "106", "107", "108", "109", "11"}));
        const qsizetype eleven = numbers.indexOf(QStringLiteral("11"));
        QCOMPARE(numbers.mid(eleven, 7), QStringList({"11", "110", "111", "112", "113", "114", "12"}));
        QCOMPARE(numbers.last(), QStringLiteral("99"));
        QCOMPARE(sounds.first().path, QStringLiteral("assets/01 Boing.wav"));
        QCOMPARE(sounds.first().label, QStringLiteral("Boing"));
    }

    void builtinCatalogueFillsSevenPages()
    {
        const QList<SoundList> pages = Catalogue::pages(Catalogue::buildSounds(builtinClipNames()));
        QCOMPARE(pages.size(), 7);
        for (const SoundList &page : pages)
            QCOMPARE(page.size(), 16);
    }

    void pages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("empty catalogue is one empty page") << 0 << QList<int>{0};
        QTest::newRow("one clip") << 1 << QList<int>{1};
        QTest::newRow("exactly one page") << 16 << QList<int>{16};
        QTest::newRow("short last page") << 17 << QList<int>{16, 1};
        QTest::newRow("beyond seven pages") << 113 << QList<int>{16, 16, 16, 16, 16, 16, 16, 1};
    }
    void pages()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, sizes);
        SoundList sounds;
        for (int i = 0; i < count; ++i)
            sounds.append({QString::number(i), QStringLiteral("assets/%1.wav").arg(i)});
        const QList<SoundList> pages = Catalogue::pages(sounds);
        QList<int> actual;
        for (const SoundList &p : pages)
            actual << int(p.size());
        QCOMPARE(actual, sizes);
    }

    void everyBuiltinClipIsInTheAssetBundle()
    {
        for (const QString &name : builtinClipNames())
            QVERIFY2(QFile::exists(QStringLiteral(":/assets/") + name), qPrintable(name));
        QVERIFY(QFile::exists(QStringLiteral(":/assets/app_icon.png")));
    }

    // Once the clips are decoded the program lets go of the bundle's pages; every clip reads
    // back whole and unchanged afterwards, however often that happens.
    void bundleReadsTheSameAfterItsPagesAreReleased()
    {
        const auto digest = [] {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            for (const QString &name : builtinClipNames()) {
                const std::optional<QByteArray> bytes = AssetReader::read(AssetReader::pathOf(name));
                if (!bytes)
                    return QByteArray("missing ") + name.toUtf8();
                hash.addData(*bytes);
            }
            return hash.result();
        };
        const QByteArray before = digest();
        for (int round = 0; round < 2; ++round) {
            releaseAssetBundlePages();
            QCOMPARE(digest(), before);
        }
    }
};

BLORP_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
