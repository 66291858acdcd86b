#include "media/media_fixtures.h"
#include "media/media_manager.h"
#include "test_env.h"

#include <QRegularExpression>

#include <QCoro/QCoroTask>

#include <sys/resource.h>

using namespace blorp;
using namespace MediaFixtures;

namespace {

QByteArray audio(const QString &name)
{
    return "sound of " + name.toUtf8();
}

// The most memory this process has held so far, in bytes.
qint64 peakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

class TestMediaManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QObject> context; // the calling screen
    std::shared_ptr<FakePrompts> prompts;
    QString noPrivateMounts; // why the small-disk tests cannot run, if they cannot

    bool import(const QString &archive)
    {
        prompts->pickAnswer = archive;
        return QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), prompts));
    }
    bool save() { return QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), prompts)); }

    QStringList mediaFiles() { return QDir(mediaDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    static QString importReport(int imported, int skipped = 0)
    {
        QString text = QStringLiteral("Successfully imported %1 audio files.").arg(imported);
        if (skipped)
            text += QStringLiteral("\nSkipped %1 files that could not be read.").arg(skipped);
        return text;
    }

private slots:
    void initTestCase()
    {
        // Before any worker thread exists, so that they all share the private mounts.
        noPrivateMounts = enterPrivateMounts();
    }

    void init()
    {
        QDir(appData()).removeRecursively();
        QDir(downloadsDir()).removeRecursively();
        QDir(archivesDir()).removeRecursively();
        QDir().mkpath(downloadsDir());
        context = std::make_unique<QObject>();
        prompts = std::make_shared<FakePrompts>();
    }

    void foldersLiveInTheApplicationSupportFolder()
    {
        QCOMPARE(QCoro::waitFor(MediaManager::userMediaDir()), mediaDir());
        QVERIFY(QFileInfo(mediaDir()).isDir());
        QCOMPARE(QCoro::waitFor(MediaManager::_inboxDir()), inboxDir());
        QVERIFY(QFileInfo(inboxDir()).isDir());
        QVERIFY(appData().startsWith(TestEnv::home().path()));
    }

    // ---- import ----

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
        for (int i = 0; i <= MediaManager::maxImportEntries; ++i)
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

    void aFailingCopyKeepsTheOldFileAndIsCounted()
    {
        // The copy of big.wav fails half-way: the process may not write files beyond 64 KiB.
        const QByteArray old = "the user's own recording";
        writeFile(mediaDir() + "/big.wav", old);
        writeFile(mediaDir() + "/other.wav", "other");
        const QString inbox = QCoro::waitFor(MediaManager::_inboxDir());
        writeFile(inbox + "/big.wav", QByteArray(1 << 20, 'n'));
        writeFile(inbox + "/small.wav", "small");

        MediaManager::ImportCount count;
        {
            const FileSizeLimit limit(64 * 1024);
            count = QCoro::waitFor(MediaManager::_importFromInbox());
        }

        QCOMPARE(count.imported, 1); // small.wav only
        QCOMPARE(count.skipped, 1);
        QCOMPARE(readFile(mediaDir() + "/big.wav"), old);
        QCOMPARE(readFile(mediaDir() + "/small.wav"), QByteArray("small"));
        QCOMPARE(mediaFiles(), (QStringList{"big.wav", "other.wav", "small.wav"}));
        // The operation's own count is the same, without the skipped one.
        QCOMPARE(QCoro::waitFor(MediaManager::_convertAndImportFromInbox(context.get())), 2);
    }

    void replaceFileFailsWithoutTouchingTheTarget()
    {
        writeFile(mediaDir() + "/a.wav", "old");
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, MediaManager::_replaceFile("/proc/self/mem", mediaDir() + "/a.wav"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
            MediaManager::_replaceFile(inboxDir() + "/missing.wav", mediaDir() + "/a.wav"));
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("old"));
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
    }

    void cancellingThePickerChangesNothing()
    {
        writeFile(inboxDir() + "/stale.wav", "stale");
        writeFile(mediaDir() + "/a.wav", "mine");
        const QStringList before = tree(appData());
        prompts->pickAnswer = std::nullopt;

        QVERIFY(!QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), prompts)));

        QCOMPARE(prompts->picks, 1);
        QCOMPARE(prompts->messages.size(), 0);
        QCOMPARE(tree(appData()), before);
    }

    void noDialogOnceTheScreenIsGone()
    {
        prompts->pickAnswer = makeZip({{"a.wav", "a"}});
        prompts->whilePicking = [this] { context.reset(); };

        QVERIFY(QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), prompts)));

        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
        QCOMPARE(prompts->messages.size(), 0);
    }

    // ---- one operation at a time ----

    void aSecondOperationWhileOneRunsIsIgnored()
    {
        writeFile(mediaDir() + "/mine.wav", "mine");
        prompts->holdAnswers = true;
        prompts->pickAnswer = makeZip({{"a.wav", "a"}});
        QCoro::Task<bool> first = MediaManager::loadMediaFromZip(context.get(), prompts);
        QTRY_COMPARE(prompts->picks, 1);
        QVERIFY(MediaManager::isBusy());

        // Each of the three, pressed meanwhile, ends at once and asks and shows nothing.
        QVERIFY(!QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), prompts)));
        QVERIFY(!QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), prompts)));
        QVERIFY(!QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), prompts)));
        QCOMPARE(prompts->picks, 1);
        QCOMPARE(prompts->questions.size(), 0);
        QCOMPARE(prompts->messages.size(), 0);

        prompts->release();
        QVERIFY(QCoro::waitFor(std::move(first)));
        QCOMPARE(prompts->titles(), QStringList{"Import Complete"});
        QCOMPARE(prompts->messages[0].message, importReport(1));
        QCOMPARE(mediaFiles(), (QStringList{"a.wav", "mine.wav"}));
        QVERIFY(!MediaManager::isBusy());

        // Free again once it has finished.
        prompts->holdAnswers = false;
        prompts->confirmAnswer = true;
        QVERIFY(QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), prompts)));
        QCOMPARE(mediaFiles(), QStringList{});
    }

    // ---- export ----

    void exportOfAnEmptyFolderWritesNothing_data()
    {
        QTest::addColumn<bool>("withSubFolder");
        QTest::newRow("empty") << false;
        QTest::newRow("only a sub-folder") << true;
    }
    void exportOfAnEmptyFolderWritesNothing()
    {
        QFETCH(bool, withSubFolder);
        if (withSubFolder)
            writeFile(mediaDir() + "/sub/inner.wav", "inner");
        QVERIFY(!save());
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("No Media"));
        QCOMPARE(prompts->messages[0].message, QStringLiteral("No media files found to save."));
        QCOMPARE(tree(downloadsDir()), QStringList{});
    }

    void exportWritesTopLevelFilesCheckedByZipfile()
    {
        const QByteArray big = QByteArray(100000, 'a') + QByteArray("tail");
        writeFile(mediaDir() + "/a.wav", big);
        writeFile(mediaDir() + "/.initialized", "");
        writeFile(mediaDir() + "/notes.txt", "any file counts");
        writeFile(mediaDir() + "/Piñata.mp3", "p");
        writeFile(mediaDir() + "/sub/inner.wav", "not exported");
        const QDateTime before = QDateTime::currentDateTime();

        QVERIFY(save());

        const QDateTime after = QDateTime::currentDateTime();
        const QStringList written = tree(downloadsDir());
        QCOMPARE(written.size(), 1);
        const QRegularExpressionMatch name
            = QRegularExpression("^quonk_media_(\\d+)\\.zip$").match(written[0]);
        QVERIFY2(name.hasMatch(), qPrintable(written[0]));
        const qint64 millis = name.captured(1).toLongLong();
        QVERIFY(millis >= before.toMSecsSinceEpoch() && millis <= after.toMSecsSinceEpoch());
        const QString target = downloadsDir() + '/' + written[0];
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Success"));
        QCOMPARE(prompts->messages[0].message, "Saved 4 media files to:\n" + target);

        const QJsonObject report = QJsonDocument::fromJson(zipTool({"inspect", target})).object();
        QVERIFY(report.contains("bad"));
        QVERIFY(report["bad"].isNull()); // every CRC checks out
        QMap<QString, QByteArray> contents;
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(millis);
        for (const QJsonValue &value : report["entries"].toArray()) {
            const QJsonObject entry = value.toObject();
            QVERIFY(!entry["is_dir"].toBool());
            QCOMPARE(entry["compress_type"].toInt(), 8); // DEFLATE
            const QJsonArray t = entry["date_time"].toArray();
            const QDateTime stamp(QDate(t[0].toInt(), t[1].toInt(), t[2].toInt()),
                QTime(t[3].toInt(), t[4].toInt(), t[5].toInt()));
            // ZIP times are local and have two-second steps.
            QVERIFY2(qAbs(stamp.secsTo(moment)) <= 2, qPrintable(stamp.toString(Qt::ISODate)));
            contents[entry["name"].toString()] = QByteArray::fromBase64(entry["data"].toString().toLatin1());
        }
        QCOMPARE(contents.keys(), (QStringList{".initialized", "Piñata.mp3", "a.wav", "notes.txt"}));
        QCOMPARE(contents["a.wav"], big);
        QCOMPARE(contents[".initialized"], QByteArray());
        QCOMPARE(contents["Piñata.mp3"], QByteArray("p"));
        QVERIFY(QFileInfo(target).size() < big.size() / 10); // really compressed
    }

    void exportedArchiveImportsAgain()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        writeFile(mediaDir() + "/b.m4a", "b");
        QVERIFY(save());
        const QString archive = downloadsDir() + '/' + tree(downloadsDir()).value(0);
        QDir(mediaDir()).removeRecursively();
        QVERIFY(import(archive));
        QCOMPARE(mediaFiles(), (QStringList{"a.wav", "b.m4a"}));
    }

    void exportWithoutDownloadsFolder()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        QVERIFY(QDir(downloadsDir()).removeRecursively());
        QVERIFY(!save());
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Error"));
        QCOMPARE(prompts->messages[0].message, QStringLiteral("Could not find Downloads directory"));
        QVERIFY(!QFileInfo::exists(downloadsDir()));
        for (const QString &path : tree(TestEnv::home().path()))
            QVERIFY2(!path.contains("quonk_media_"), qPrintable(path));
    }

    void exportThatCannotBeWrittenFailsWithoutLeavingAPart()
    {
        writeFile(mediaDir() + "/noise.wav", noise(300 * 1024));
        bool ok = true;
        {
            const FileSizeLimit limit(64 * 1024);
            ok = save();
        }
        QVERIFY(!ok);
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Error"));
        QVERIFY2(prompts->messages[0].message.startsWith("Failed to save media: "),
            qPrintable(prompts->messages[0].message));
        QCOMPARE(tree(downloadsDir()), QStringList{});
    }

    void largeFilesPassThroughInPieces()
    {
        // 128 MiB of zeros (sparse on disk): export and import hold a small piece at a time.
        constexpr qint64 size = qint64(128) << 20;
        QVERIFY(QDir().mkpath(mediaDir()));
        QFile sparse(mediaDir() + "/long.wav");
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
        sparse.close();

        const qint64 before = peakMemory();
        QVERIFY(save());
        const QString archive = downloadsDir() + '/' + tree(downloadsDir()).value(0);
        QVERIFY(QFile::remove(mediaDir() + "/long.wav"));
        QVERIFY(import(archive));
        const qint64 grown = peakMemory() - before;

        QCOMPARE(prompts->titles(), (QStringList{"Success", "Import Complete"}));
        QCOMPARE(QFileInfo(mediaDir() + "/long.wav").size(), size);
        QVERIFY2(grown < (qint64(48) << 20), qPrintable(QString::number(grown >> 20) + " MiB more"));
    }

    // ---- delete ----

    void deleteAnsweredCancelDeletesNothing()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        prompts->confirmAnswer = false;
        QVERIFY(!QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), prompts)));
        QCOMPARE(prompts->questions.size(), 1);
        QCOMPARE(prompts->questions[0].title, QStringLiteral("Delete All Media"));
        QCOMPARE(prompts->questions[0].message,
            QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!"));
        QCOMPARE(prompts->messages.size(), 0);
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
    }

    void deleteKeepsInitializedAndSubFolders_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("only .initialized") << QStringList{".initialized"} << 0 << QStringList{".initialized"};
        QTest::newRow("empty folder") << QStringList{} << 0 << QStringList{};
        QTest::newRow("mixed") << QStringList{".initialized", "a.wav", ".hidden", "notes.txt", "sub/b.wav"}
                               << 3 << QStringList{".initialized", "sub/", "sub/b.wav"};
    }
    void deleteKeepsInitializedAndSubFolders()
    {
        QFETCH(QStringList, files);
        QFETCH(int, count);
        QFETCH(QStringList, left);
        QDir().mkpath(mediaDir());
        for (const QString &file : files)
            writeFile(mediaDir() + '/' + file, "x");
        prompts->confirmAnswer = true;

        QVERIFY(QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), prompts)));

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].title, QStringLiteral("Deleted"));
        QCOMPARE(prompts->messages[0].message,
            QStringLiteral("Deleted %1 media files from:\n%2").arg(count).arg(mediaDir()));
        QCOMPARE(tree(mediaDir()), left);
    }

    // ---- a full disk (a small tmpfs, as root) ----

    void fullDiskKeepsTheFileACopyWouldReplace()
    {
        if (!noPrivateMounts.isEmpty())
            QSKIP(qPrintable(noPrivateMounts));
        SmallDisk disk(appData(), 1 << 20);
        QVERIFY(disk.mounted());
        const QByteArray mine = noise(8 * 1024, 7);
        QVERIFY(writeFile(mediaDir() + "/mine.wav", mine));
        // Under 16 KiB: Qt writes all of it only inside commit(), where a failed write goes unseen.
        const QString source = archivesDir() + "/new.wav";
        QVERIFY(writeFile(source, noise(12 * 1024, 8)));
        QVERIFY(disk.fillLeaving(4 * 1024));

        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, MediaManager::_replaceFile(source, mediaDir() + "/mine.wav"));

        QCOMPARE(readFile(mediaDir() + "/mine.wav"), mine);
        QCOMPARE(mediaFiles(), QStringList{"mine.wav"});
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

    void fullDiskExportFailsAndLeavesNoArchive_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("free");
        QTest::newRow("small archive, written on close") << 12 * 1024 << 4 * 1024;
        QTest::newRow("large archive") << 300 * 1024 << 64 * 1024;
    }
    void fullDiskExportFailsAndLeavesNoArchive()
    {
        QFETCH(int, fileSize);
        QFETCH(int, free);
        if (!noPrivateMounts.isEmpty())
            QSKIP(qPrintable(noPrivateMounts));
        SmallDisk disk(downloadsDir(), 1 << 20);
        QVERIFY(disk.mounted());
        QVERIFY(writeFile(mediaDir() + "/noise.wav", noise(fileSize)));
        QVERIFY(disk.fillLeaving(free));

        QVERIFY(!save());

        QCOMPARE(prompts->titles(), QStringList{"Error"});
        QVERIFY2(prompts->messages[0].message.startsWith("Failed to save media: "),
            qPrintable(prompts->messages[0].message));
        QCOMPARE(tree(downloadsDir()), QStringList{".filler"});
    }
};

BLORP_TEST_MAIN(TestMediaManager)
#include "tst_media_manager.moc"
