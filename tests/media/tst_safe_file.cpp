// Replacing a file in the user media folder only by a complete copy, alone and as the import's
// copy from the inbox.

#include "media/inbox_import.h"
#include "media/media_bench.h"
#include "media/safe_file.h"
#include "test_env.h"

using namespace blorp;
using namespace MediaFixtures;

class TestSafeFile : public QObject, public MediaBench
{
    Q_OBJECT

private slots:
    void initTestCase() { enterMounts(); }
    void init() { resetFolders(); }

    void aFailingCopyKeepsTheOldFileAndIsCounted()
    {
        // The copy of big.wav fails half-way: the process may not write files beyond 64 KiB.
        const QByteArray old = "the user's own recording";
        writeFile(mediaDir() + "/big.wav", old);
        writeFile(mediaDir() + "/other.wav", "other");
        writeFile(inboxDir() + "/big.wav", QByteArray(1 << 20, 'n'));
        writeFile(inboxDir() + "/small.wav", "small");

        InboxImport::Count count;
        {
            const FileSizeLimit limit(64 * 1024);
            count = InboxImport::copyToMediaFolder(inboxDir(), mediaDir());
        }

        QCOMPARE(count.imported, 1); // small.wav only
        QCOMPARE(count.skipped, 1);
        QCOMPARE(readFile(mediaDir() + "/big.wav"), old);
        QCOMPARE(readFile(mediaDir() + "/small.wav"), QByteArray("small"));
        QCOMPARE(mediaFiles(), (QStringList{"big.wav", "other.wav", "small.wav"}));
        // Without the limit, the next copy takes both.
        const InboxImport::Count again = InboxImport::copyToMediaFolder(inboxDir(), mediaDir());
        QCOMPARE(again.imported, 2);
        QCOMPARE(again.skipped, 0);
    }

    void replaceFileFailsWithoutTouchingTheTarget()
    {
        writeFile(mediaDir() + "/a.wav", "old");
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, SafeFile::replace("/proc/self/mem", mediaDir() + "/a.wav"));
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, SafeFile::replace(inboxDir() + "/missing.wav", mediaDir() + "/a.wav"));
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("old"));
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
    }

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

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SafeFile::replace(source, mediaDir() + "/mine.wav"));

        QCOMPARE(readFile(mediaDir() + "/mine.wav"), mine);
        QCOMPARE(mediaFiles(), QStringList{"mine.wav"});
    }
};

BLORP_TEST_MAIN(TestSafeFile)
#include "tst_safe_file.moc"
