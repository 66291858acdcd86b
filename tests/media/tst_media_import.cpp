// Importing from a ZIP archive: which entries arrive, what is refused, what a bad entry costs,
// and a full disk.

#include "media/media_bench.h"
#include "test_env.h"

using namespace blorp;
using namespace MediaFixtures;

class TestMediaImport : public QObject, public MediaBench
{
    Q_OBJECT

private slots:
    void initTestCase() { enterMounts(); }
    void init() { resetFolders(); }

    void importKeepsTopLevelAcceptedAudio_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("imported");
        QTest::newRow("top level only") << QStringList{"a.wav", "sub/", "sub/b.wav"} << QStringList{"a.wav"};
        QTest::newRow("upper-case extension keeps its name")
            << QStringList{"LOUD.WAV"} << QStringList{"LOUD.WAV"};
        QTest::newRow("the five extensions") << QStringList{"a.wav", "b.aiff", "c.mp3", "d.mp4", "e.M4A"}
                                             << QStringList{"a.wav", "b.aiff", "c.mp3", "d.mp4", "e.M4A"};
        QTest::newRow(".aif and .txt are not audio")
            << QStringList{"x.aif", "y.txt", "z.wav.txt"} << QStringList{};
        QTest::newRow("no audio at all") << QStringList{"readme.txt", "docs/", "docs/a.wav"} << QStringList{};
        QTest::newRow("backslash folder is a folder")
            << QStringList{"sub\\", "sub\\c.wav", "d.mp3"} << QStringList{"d.mp3"};
        QTest::newRow("non-ASCII name") << QStringList{"Piñata ü.mp3"} << QStringList{"Piñata ü.mp3"};
    }

    void importKeepsTopLevelAcceptedAudio()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, imported);
        QList<Entry> archive;
        for (const QString &name : entries)
            archive.append({name, name.endsWith('/') ? QByteArray() : audio(name)});

        QVERIFY(import(makeZip(archive)));

        QCOMPARE(prompts->picks, 1);
        QCOMPARE(prompts->pickedExtensions, QStringList{"zip"});
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Import Complete"));
        QCOMPARE(prompts->messages[0].message, importReport(int(imported.size())));
        QStringList expected = imported;
        expected.sort();
        QCOMPARE(mediaFiles(), expected);
        for (const QString &name : imported)
            QCOMPARE(readFile(mediaDir() + '/' + name), audio(name));
        // The inbox is emptied afterwards, its sub-folders with it.
        QCOMPARE(tree(inboxDir()), QStringList{});
    }

    void importReplacesAnExistingFileAndCountsIt()
    {
        writeFile(mediaDir() + "/a.wav", "old bytes, longer than the new ones");
        writeFile(mediaDir() + "/keep.mp3", "untouched");

        QVERIFY(import(makeZip({{"a.wav", "new"}})));

        QCOMPARE(prompts->messages[0].message, importReport(1));
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("new"));
        QCOMPARE(readFile(mediaDir() + "/keep.mp3"), QByteArray("untouched"));
        QCOMPARE(mediaFiles(), (QStringList{"a.wav", "keep.mp3"})); // no temporary file left
    }

    void importEmptiesAStaleInboxFirst()
    {
        // Left by an earlier import that was killed: must not be imported now.
        writeFile(inboxDir() + "/stale.wav", "stale");
        QVERIFY(import(makeZip({{"fresh.wav", "fresh"}})));
        QCOMPARE(mediaFiles(), QStringList{"fresh.wav"});
        QCOMPARE(prompts->messages[0].message, importReport(1));
    }

    void importThatFailsSaysSoAndEmptiesTheInbox_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::newRow("text") << QByteArray("this is not an archive\n") << true;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("wav bytes") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << true;
        QTest::newRow("missing file") << QByteArray() << false;
        const QByteArray whole = readFile(makeZip({{"a.wav", noise(20000, 1)}, {"b.wav", noise(20000, 2)}}));
        QTest::newRow("truncated archive") << whole.left(whole.size() / 2) << true;
    }

    void importThatFailsSaysSoAndEmptiesTheInbox()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        const QString path = archivesDir() + "/not.zip";
        if (exists)
            QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(mediaDir() + "/a.wav", "mine"));
        QVERIFY(writeFile(inboxDir() + "/stale.wav", "stale"));

        QVERIFY(!import(path));

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Error"));
        const QString message = prompts->messages[0].message;
        QVERIFY2(message.startsWith("Failed to load media: ") && message.size() > 22, qPrintable(message));
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("mine"));
        QCOMPARE(tree(inboxDir()), QStringList{});
    }

    void archivesOverTheLimitsAreRefused_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("reason");
        QList<Entry> many;
        for (int i = 0; i <= 10000; ++i)
            many.append({QStringLiteral("f%1.wav").arg(i), QByteArray()});
        QTest::newRow("10001 entries")
            << many << "The archive holds 10001 entries; at most 10000 can be imported";
        // The headers claim more than the limit; the check must come before any byte is written.
        QTest::newRow("3 GiB unpacked")
            << QList<Entry>{{"a.wav", "a"},
                   {"huge.wav", "tiny", false, QJsonObject{{"size", 3.0 * (1 << 30)}}}}
            << "The archive unpacks to 3072.0 MB; at most 2048.0 MB can be imported";
    }

    void archivesOverTheLimitsAreRefused()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, reason);
        QVERIFY(writeFile(mediaDir() + "/a.wav", "mine"));
        const QString archive = makeZip(entries);
        QVERIFY(!archive.isEmpty());

        QVERIFY(!import(archive));

        QCOMPARE(prompts->titles(), QStringList{"Error"});
        QCOMPARE(prompts->messages[0].message, "Failed to load media: " + reason);
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("mine"));
        QCOMPARE(tree(inboxDir()), QStringList{});
    }

    void entriesThatCannotBeReadAreSkippedAndCounted_data()
    {
        QTest::addColumn<QList<Entry>>("bad");
        QTest::addColumn<int>("skipped");
        QTest::newRow("checksum") << QList<Entry>{{"bad.wav", "bytes", false, "crc"}} << 1;
        QTest::newRow("checksum, stored") << QList<Entry>{{"bad.wav", "bytes", false, "crc", true}} << 1;
        QTest::newRow("encrypted") << QList<Entry>{{"bad.wav", "bytes", false, "encrypted"}} << 1;
        QTest::newRow("unknown method") << QList<Entry>{{"bad.wav", "bytes", false, "method"}} << 1;
        QTest::newRow("name over 255 bytes") << QList<Entry>{{QString(300, 'n') + ".wav", "bytes"}} << 1;
        QTest::newRow("file where a folder is")
            << QList<Entry>{{"clash.wav/inner.txt", "x"}, {"clash.wav", "bytes"}} << 1;
        QTest::newRow("inflates beyond its stated size")
            << QList<Entry>{{"bomb.wav", {}, false, QJsonObject{{"size", 100}}, false, 1 << 20}} << 1;
        QTest::newRow("two bad ones")
            << QList<Entry>{{"bad1.wav", "1", false, "crc"}, {"bad2.mp3", "2", false, "encrypted"}} << 2;
        // Not audio: it would not have been imported anyway, so it is not counted.
        QTest::newRow("bad text file") << QList<Entry>{{"notes.txt", "text", false, "crc"}} << 0;
    }

    void entriesThatCannotBeReadAreSkippedAndCounted()
    {
        QFETCH(QList<Entry>, bad);
        QFETCH(int, skipped);
        const QList<Entry> entries
            = QList<Entry>{{"first.wav", "first"}} + bad + QList<Entry>{{"last.wav", "last"}};

        QVERIFY(import(makeZip(entries)));

        QCOMPARE(prompts->titles(), QStringList{"Import Complete"});
        QCOMPARE(prompts->messages[0].message, importReport(2, skipped));
        QCOMPARE(mediaFiles(), (QStringList{"first.wav", "last.wav"}));
        QCOMPARE(readFile(mediaDir() + "/first.wav"), QByteArray("first"));
        QCOMPARE(readFile(mediaDir() + "/last.wav"), QByteArray("last"));
        QCOMPARE(tree(inboxDir()), QStringList{});
    }

    void entriesThatLeaveTheInboxAreWrittenNowhere_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escape.wav";
        QTest::newRow("two parents") << "../../escape.wav";
        QTest::newRow("climbs out after a folder") << "sub/../../escape.wav";
        QTest::newRow("absolute") << TestEnv::home().path() + "/escape.wav";
        QTest::newRow("absolute into the media folder") << mediaDir() + "/escape.wav";
        QTest::newRow("backslashes") << "..\\..\\escape.wav";
        QTest::newRow("drive letter") << "C:/escape.wav";
        QTest::newRow("drive letter, backslash") << "C:\\escape.wav";
    }

    void entriesThatLeaveTheInboxAreWrittenNowhere()
    {
        QFETCH(QString, name);
        const QString archive = makeZip({{name, "evil"}, {"ok.wav", "fine"}});
        const QString root = TestEnv::home().path();

        QVERIFY(import(archive));

        // The safe entry still arrives; the unsafe one nowhere in the whole temporary tree.
        QCOMPARE(prompts->messages[0].message, importReport(1));
        QCOMPARE(mediaFiles(), QStringList{"ok.wav"});
        for (const QString &path : tree(root))
            QVERIFY2(!path.contains("escape"), qPrintable(path));
        QVERIFY(!QFileInfo::exists(QFileInfo(root).path() + "/escape.wav"));
    }

    void aSymlinkEntryBecomesAPlainFile()
    {
        writeFile(TestEnv::home().path() + "/secret.txt", "secret");
        const QString archive
            = makeZip({{"link.wav", (TestEnv::home().path() + "/secret.txt").toUtf8(), true},
                {"dirlink", "..", true}, {"b.wav", "b"}});

        QVERIFY(import(archive));

        const QFileInfo link(mediaDir() + "/link.wav");
        QVERIFY(link.exists());
        QVERIFY(!link.isSymLink());
        QCOMPARE(readFile(link.filePath()), (TestEnv::home().path() + "/secret.txt").toUtf8());
        QCOMPARE(mediaFiles(), (QStringList{"b.wav", "link.wav"}));
        for (const QString &path : tree(TestEnv::home().path()))
            QVERIFY2(!QFileInfo(TestEnv::home().path() + '/' + path).isSymLink(), qPrintable(path));
    }

    void fullDiskImportIsRefusedAndKeepsTheUsersFile()
    {
        if (!noPrivateMounts.isEmpty())
            QSKIP(qPrintable(noPrivateMounts));
        SmallDisk disk(appData(), 2 << 20);
        QVERIFY(disk.mounted());
        const QByteArray mine = noise(8 * 1024, 7);
        QVERIFY(writeFile(mediaDir() + "/mine.wav", mine));
        const QString archive = makeZip({{"mine.wav", noise(12 * 1024, 8)}, {"other.wav", "other"}});
        QVERIFY(disk.fillLeaving(4 * 1024));

        QVERIFY(!import(archive));

        QCOMPARE(prompts->titles(), QStringList{"Error"});
        QVERIFY2(prompts->messages[0].message.startsWith("Failed to load media: Not enough free space"),
            qPrintable(prompts->messages[0].message));
        QCOMPARE(readFile(mediaDir() + "/mine.wav"), mine);
        QCOMPARE(mediaFiles(), QStringList{"mine.wav"});
        QCOMPARE(tree(inboxDir()), QStringList{});
    }

    void importOnASmallDiskWithRoomWorks()
    {
        if (!noPrivateMounts.isEmpty())
            QSKIP(qPrintable(noPrivateMounts));
        const SmallDisk disk(appData(), 4 << 20);
        QVERIFY(disk.mounted());
        QVERIFY(import(makeZip({{"a.wav", noise(100 * 1024, 3)}})));
        QCOMPARE(prompts->messages[0].message, importReport(1));
        QCOMPARE(readFile(mediaDir() + "/a.wav"), noise(100 * 1024, 3));
    }
};

BLORP_TEST_MAIN(TestMediaImport)
#include "tst_media_import.moc"
