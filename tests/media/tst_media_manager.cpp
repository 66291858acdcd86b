#include "media/media_dialogs.h"
#include "media/media_manager.h"
#include "test_env.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <csignal>
#include <sys/resource.h>

using namespace blorp;

namespace {

// Answers the media dialogs as a test tells it to, and records what was shown.
class FakeDialogs : public MediaDialogs
{
public:
    struct Shown
    {
        QString title;
        QString message;
    };
    QList<Shown> messages;
    QList<Shown> questions;
    int picks = 0;
    QStringList pickedExtensions;
    bool confirmAnswer = false;
    std::optional<QString> pickAnswer;
    std::function<void()> whilePicking;

    void showMessage(QWidget *parent, const QString &title, const QString &message) override
    {
        QVERIFY(parent);
        messages.append(Shown{title, message});
    }
    QCoro::Task<bool> confirm(QWidget *, const QString &title, const QString &message) override
    {
        record(questions, title, message);
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<QString>> pickFile(QWidget *, const QStringList &extensions) override
    {
        ++picks;
        pickedExtensions = extensions;
        if (whilePicking)
            whilePicking();
        co_return pickAnswer;
    }

private:
    static void record(QList<Shown> &list, const QString &title, const QString &message)
    {
        list.append(Shown{title, message});
    }
};

struct Entry
{
    QString name;
    QByteArray data;
    bool symlink = false;
};

QString appData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
QString mediaDir()
{
    return appData() + QStringLiteral("/quonk_media");
}
QString inboxDir()
{
    return appData() + QStringLiteral("/quonk_inbox");
}
QString downloadsDir()
{
    return TestEnv::home().path() + QStringLiteral("/Downloads");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below `root`, relative, sorted; folders end in "/".
QStringList tree(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        found << QDir(root).relativeFilePath(info.filePath())
                + (info.isDir() ? QStringLiteral("/") : QString());
    }
    found.sort();
    return found;
}

QByteArray zipTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QFINDTESTDATA("zip_tool.py")} + arguments);
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0) {
        qWarning() << "zip_tool.py failed:" << python.readAllStandardError();
        return {};
    }
    return python.readAllStandardOutput();
}

// A real archive, written by Python's zipfile.
QString makeZip(const QList<Entry> &entries)
{
    static int serial = 0;
    const QString path = TestEnv::home().path() + QStringLiteral("/archives/in_%1.zip").arg(++serial);
    QDir().mkpath(QFileInfo(path).path());
    QJsonArray list;
    for (const Entry &entry : entries) {
        list.append(QJsonObject{{"name", entry.name}, {"data", QString::fromLatin1(entry.data.toBase64())},
            {"symlink", entry.symlink}});
    }
    zipTool({QStringLiteral("make"), path}, QJsonDocument(list).toJson());
    return path;
}

QByteArray audio(const QString &name)
{
    return "sound of " + name.toUtf8();
}

} // namespace

class TestMediaManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> context;
    std::shared_ptr<FakeDialogs> dialogs;

    bool import(const QString &archive)
    {
        dialogs->pickAnswer = archive;
        return QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), dialogs));
    }

    QStringList mediaFiles() { return QDir(mediaDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private slots:
    void init()
    {
        QDir(appData()).removeRecursively();
        QDir(downloadsDir()).removeRecursively();
        QDir(TestEnv::home().path() + QStringLiteral("/archives")).removeRecursively();
        QDir().mkpath(downloadsDir());
        context = std::make_unique<QWidget>();
        dialogs = std::make_shared<FakeDialogs>();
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

        QCOMPARE(dialogs->picks, 1);
        QCOMPARE(dialogs->pickedExtensions, QStringList{"zip"});
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Import Complete"));
        QCOMPARE(dialogs->messages[0].message,
            QStringLiteral("Successfully imported %1 audio files.").arg(imported.size()));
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

        QCOMPARE(dialogs->messages[0].message, QStringLiteral("Successfully imported 1 audio files."));
        QCOMPARE(readFile(mediaDir() + "/a.wav"), QByteArray("new"));
        QCOMPARE(readFile(mediaDir() + "/keep.mp3"), QByteArray("untouched"));
        QCOMPARE(mediaFiles(), (QStringList{"a.wav", "keep.mp3"})); // no temporary file left
    }

    void importEmptiesAStaleInboxFirst()
    {
        // Left by an earlier failed import: must not be imported now.
        writeFile(inboxDir() + "/stale.wav", "stale");
        QVERIFY(import(makeZip({{"fresh.wav", "fresh"}})));
        QCOMPARE(mediaFiles(), QStringList{"fresh.wav"});
        QCOMPARE(dialogs->messages[0].message, QStringLiteral("Successfully imported 1 audio files."));
    }

    void importOfSomethingElseFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QByteArray("this is not an archive\n");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("wav bytes") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16);
    }
    void importOfSomethingElseFails()
    {
        QFETCH(QByteArray, bytes);
        const QString path = TestEnv::home().path() + "/archives/not.zip";
        writeFile(path, bytes);
        writeFile(mediaDir() + "/a.wav", "mine");

        QVERIFY(!import(path));

        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Error"));
        QVERIFY2(dialogs->messages[0].message.startsWith("Failed to load media: "),
            qPrintable(dialogs->messages[0].message));
        QVERIFY(dialogs->messages[0].message.size() > QStringLiteral("Failed to load media: ").size());
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
    }

    void importOfAMissingFileFails()
    {
        QVERIFY(!import(TestEnv::home().path() + "/archives/gone.zip"));
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Error"));
        QVERIFY(dialogs->messages[0].message.startsWith("Failed to load media: "));
    }

    void importOfATruncatedArchiveFails()
    {
        const QString good = makeZip({{"a.wav", QByteArray(20000, 'x')}, {"b.wav", QByteArray(20000, 'y')}});
        const QByteArray bytes = readFile(good);
        const QString cut = TestEnv::home().path() + "/archives/cut.zip";
        writeFile(cut, bytes.left(bytes.size() / 2));
        QVERIFY(!import(cut));
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Error"));
        QVERIFY(dialogs->messages[0].message.startsWith("Failed to load media: "));
        QCOMPARE(mediaFiles(), QStringList{});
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
        QCOMPARE(dialogs->messages[0].message, QStringLiteral("Successfully imported 1 audio files."));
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

    void aFailingCopyKeepsTheOldFile()
    {
        // The copy of big.wav fails half-way: the process may not write files beyond 64 KiB.
        const QByteArray old = "the user's own recording";
        writeFile(mediaDir() + "/big.wav", old);
        writeFile(mediaDir() + "/other.wav", "other");
        const QString inbox = QCoro::waitFor(MediaManager::_inboxDir());
        writeFile(inbox + "/big.wav", QByteArray(1 << 20, 'n'));
        writeFile(inbox + "/small.wav", "small");

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int count = QCoro::waitFor(MediaManager::_convertAndImportFromInbox(context.get()));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(count, 1); // small.wav only; the failed copy is not counted
        QCOMPARE(readFile(mediaDir() + "/big.wav"), old);
        QCOMPARE(readFile(mediaDir() + "/small.wav"), QByteArray("small"));
        QCOMPARE(mediaFiles(), (QStringList{"big.wav", "other.wav", "small.wav"}));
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
        dialogs->pickAnswer = std::nullopt;

        QVERIFY(!QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), dialogs)));

        QCOMPARE(dialogs->picks, 1);
        QCOMPARE(dialogs->messages.size(), 0);
        QCOMPARE(tree(appData()), before);
    }

    void noDialogOnceTheScreenIsGone()
    {
        dialogs->pickAnswer = makeZip({{"a.wav", "a"}});
        dialogs->whilePicking = [this] { context.reset(); };

        QVERIFY(QCoro::waitFor(MediaManager::loadMediaFromZip(context.get(), dialogs)));

        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
        QCOMPARE(dialogs->messages.size(), 0);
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
        QVERIFY(!QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), dialogs)));
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("No Media"));
        QCOMPARE(dialogs->messages[0].message, QStringLiteral("No media files found to save."));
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

        QVERIFY(QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), dialogs)));

        const QDateTime after = QDateTime::currentDateTime();
        const QStringList written = tree(downloadsDir());
        QCOMPARE(written.size(), 1);
        const QRegularExpressionMatch name
            = QRegularExpression("^quonk_media_(\\d+)\\.zip$").match(written[0]);
        QVERIFY2(name.hasMatch(), qPrintable(written[0]));
        const qint64 millis = name.captured(1).toLongLong();
        QVERIFY(millis >= before.toMSecsSinceEpoch() && millis <= after.toMSecsSinceEpoch());
        const QString target = downloadsDir() + '/' + written[0];
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Success"));
        QCOMPARE(dialogs->messages[0].message, "Saved 4 media files to:\n" + target);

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
        QVERIFY(QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), dialogs)));
        const QString archive = downloadsDir() + '/' + tree(downloadsDir()).value(0);
        QDir(mediaDir()).removeRecursively();
        QVERIFY(import(archive));
        QCOMPARE(mediaFiles(), (QStringList{"a.wav", "b.m4a"}));
    }

    void exportWithoutDownloadsFolder()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        QVERIFY(QDir(downloadsDir()).removeRecursively());
        QVERIFY(!QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), dialogs)));
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Error"));
        QCOMPARE(dialogs->messages[0].message, QStringLiteral("Could not find Downloads directory"));
        QVERIFY(!QFileInfo::exists(downloadsDir()));
        for (const QString &path : tree(TestEnv::home().path()))
            QVERIFY2(!path.contains("quonk_media_"), qPrintable(path));
    }

    void exportThatCannotBeWrittenFailsWithoutLeavingAPart()
    {
        QByteArray noise(300 * 1024, Qt::Uninitialized);
        quint32 state = 12345;
        for (char &c : noise)
            c = char((state = state * 1103515245u + 12345u) >> 24);
        writeFile(mediaDir() + "/noise.wav", noise);

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ok = QCoro::waitFor(MediaManager::saveMediaToZip(context.get(), dialogs));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QVERIFY(!ok);
        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Error"));
        QVERIFY2(dialogs->messages[0].message.startsWith("Failed to save media: "),
            qPrintable(dialogs->messages[0].message));
        QCOMPARE(tree(downloadsDir()), QStringList{});
    }

    // ---- delete ----

    void deleteAnsweredCancelDeletesNothing()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        dialogs->confirmAnswer = false;
        QVERIFY(!QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), dialogs)));
        QCOMPARE(dialogs->questions.size(), 1);
        QCOMPARE(dialogs->questions[0].title, QStringLiteral("Delete All Media"));
        QCOMPARE(dialogs->questions[0].message,
            QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!"));
        QCOMPARE(dialogs->messages.size(), 0);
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
        dialogs->confirmAnswer = true;

        QVERIFY(QCoro::waitFor(MediaManager::deleteAllMedia(context.get(), dialogs)));

        QCOMPARE(dialogs->messages.size(), 1);
        QCOMPARE(dialogs->messages[0].title, QStringLiteral("Deleted"));
        QCOMPARE(dialogs->messages[0].message,
            QStringLiteral("Deleted %1 media files from:\n%2").arg(count).arg(mediaDir()));
        QCOMPARE(tree(mediaDir()), left);
    }

    // ---- the real dialogs ----

    void realMessageBoxesAreWired_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Confirm") << "Confirm" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Escape") << "" << false;
    }
    void realMessageBoxesAreWired()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        writeFile(mediaDir() + "/a.wav", "a");
        context->show();

        // Answers the confirmation as a person would, once it is on screen.
        QStringList buttonsInOrder;
        QString question;
        QTimer clicker;
        clicker.setInterval(10);
        connect(&clicker, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->windowTitle() != "Delete All Media")
                return;
            clicker.stop();
            question = box->text();
            QList<QAbstractButton *> buttons = box->buttons();
            std::sort(buttons.begin(), buttons.end(),
                [](auto *a, auto *b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
            for (QAbstractButton *button : buttons)
                buttonsInOrder << button->text();
            if (answer.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *button : buttons) {
                if (button->text() == answer)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        clicker.start();

        QCOMPARE(QCoro::waitFor(MediaManager::deleteAllMedia(context.get())), deleted);

        QCOMPARE(question,
            QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!"));
        QCOMPARE(buttonsInOrder, (QStringList{"Cancel", "Confirm"}));
        QCOMPARE(mediaFiles(), deleted ? QStringList{} : QStringList{"a.wav"});

        // The outcome is still on screen: the operation did not wait for it.
        QMessageBox *outcome = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible())
                outcome = box;
        }
        if (!deleted) {
            QVERIFY(!outcome);
            return;
        }
        QVERIFY(outcome);
        QCOMPARE(outcome->windowTitle(), QStringLiteral("Deleted"));
        QCOMPARE(outcome->text(), "Deleted 1 media files from:\n" + mediaDir());
        QCOMPARE(outcome->buttons().size(), 1);
        QCOMPARE(outcome->buttons()[0]->text(), QStringLiteral("OK"));
        const QPointer<QMessageBox> closing(outcome);
        QTest::mouseClick(outcome->buttons()[0], Qt::LeftButton);
        QTRY_VERIFY(!closing);
    }

    void realConfirmationEndsWhenTheScreenGoes()
    {
        writeFile(mediaDir() + "/a.wav", "a");
        context->show();
        QTimer::singleShot(50, this, [this] { context.reset(); });
        QVERIFY(!QCoro::waitFor(MediaManager::deleteAllMedia(context.get())));
        QCOMPARE(mediaFiles(), QStringList{"a.wav"});
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMessageBox *>(widget) || !widget->isVisible());
    }
};

BLORP_GUI_TEST_MAIN(TestMediaManager)
#include "tst_media_manager.moc"
