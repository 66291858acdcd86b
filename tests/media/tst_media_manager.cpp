// The media operations as a whole: the folders, one operation at a time, deletion, and what a
// cancelled or orphaned operation shows.

#include "media/media_bench.h"
#include "media/media_folders.h"
#include "test_env.h"

using namespace blorp;
using namespace MediaFixtures;

class TestMediaManager : public QObject, public MediaBench
{
    Q_OBJECT

private slots:
    void init() { resetFolders(); }

    void foldersLiveInTheApplicationSupportFolder()
    {
        QCOMPARE(QCoro::waitFor(MediaManager::userMediaDir()), mediaDir());
        QVERIFY(QFileInfo(mediaDir()).isDir());
        QCOMPARE(MediaFolders::inboxDir(), inboxDir());
        QVERIFY(QFileInfo(inboxDir()).isDir());
        QVERIFY(appData().startsWith(TestEnv::home().path()));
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
};

BLORP_TEST_MAIN(TestMediaManager)
#include "tst_media_manager.moc"
