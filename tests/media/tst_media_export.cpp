// Exporting the user media folder to a ZIP archive in Downloads, checked by Python's zipfile.

#include "media/media_bench.h"
#include "test_env.h"

#include <QRegularExpression>

#include <sys/resource.h>

using namespace blorp;
using namespace MediaFixtures;

namespace {

// The most memory this process has held so far, in bytes.
qint64 peakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

class TestMediaExport : public QObject, public MediaBench
{
    Q_OBJECT

private slots:
    void initTestCase() { enterMounts(); }
    void init() { resetFolders(); }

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

BLORP_TEST_MAIN(TestMediaExport)
#include "tst_media_export.moc"
