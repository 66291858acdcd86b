#pragma once

// Shared by the media manager's tests and the developer-mode screen's: prompts that answer as a
// test tells them, the test folders, real archives made by Python's zipfile, and small full
// disks (tmpfs) for the tests that need one.

#include "media/media_prompts.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTest>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace MediaFixtures {

struct Shown
{
    QString title;
    QString message;
};

// Answers the media prompts as a test tells it to, and records what was asked and shown.
// With `holdAnswers`, questions wait until release().
class FakePrompts : public blorp::MediaPrompts
{
public:
    QList<Shown> messages;
    QList<Shown> questions;
    int picks = 0;
    QStringList pickedExtensions;
    bool confirmAnswer = false;
    std::optional<QString> pickAnswer;
    std::function<void()> whilePicking;
    bool holdAnswers = false;

    QStringList titles() const
    {
        QStringList list;
        for (const Shown &shown : messages)
            list << shown.title;
        return list;
    }
    void release()
    {
        if (_gate && !_gate->future().isFinished())
            _gate->finish();
    }

    void showMessage(const QString &title, const QString &message) override
    {
        messages.append(Shown{title, message});
    }
    QCoro::Task<bool> confirm(const QString &title, const QString &message) override
    {
        questions.append(Shown{title, message});
        const QFuture<void> held = hold();
        co_await held;
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<QString>> pickFile(const QStringList &extensions) override
    {
        ++picks;
        pickedExtensions = extensions;
        if (whilePicking)
            whilePicking();
        const QFuture<void> held = hold();
        co_await held;
        co_return pickAnswer;
    }

private:
    QFuture<void> hold()
    {
        _gate = std::make_shared<QPromise<void>>();
        _gate->start();
        if (!holdAnswers)
            _gate->finish();
        return _gate->future();
    }

    std::shared_ptr<QPromise<void>> _gate;
};

inline QString appData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
inline QString mediaDir()
{
    return appData() + QStringLiteral("/quonk_media");
}
inline QString inboxDir()
{
    return appData() + QStringLiteral("/quonk_inbox");
}
inline QString downloadsDir()
{
    return TestEnv::home().path() + QStringLiteral("/Downloads");
}
inline QString archivesDir()
{
    return TestEnv::home().path() + QStringLiteral("/archives");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Bytes that do not compress.
inline QByteArray noise(int size, quint32 seed = 12345)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return bytes;
}

// Every entry below `root`, relative, sorted; folders end in "/".
inline QStringList tree(const QString &root)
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

inline QByteArray zipTool(const QStringList &arguments, const QByteArray &input = {})
{
    // Debian's own Python when there is one: a version manager's shim on PATH may take a second to start.
    const QString debianPython
        = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    QProcess python;
    python.start(debianPython.isEmpty() ? QStringLiteral("python3") : debianPython,
        QStringList{QFINDTESTDATA("zip_tool.py")} + arguments);
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0) {
        qWarning() << "zip_tool.py failed:" << python.readAllStandardError();
        return {};
    }
    return python.readAllStandardOutput();
}

// One entry of an archive made by makeZip(); see zip_tool.py for `lie`.
struct Entry
{
    QString name;
    QByteArray data;
    bool symlink = false;
    QJsonValue lie = QJsonValue();
    bool stored = false;
    qint64 zeros = 0;
};

// A real archive, written by Python's zipfile; empty when it could not be made.
inline QString makeZip(const QList<Entry> &entries)
{
    static int serial = 0;
    const QString path = archivesDir() + QStringLiteral("/in_%1.zip").arg(++serial);
    QDir().mkpath(archivesDir());
    QJsonArray list;
    for (const Entry &entry : entries) {
        QJsonObject object{{"name", entry.name}, {"data", QString::fromLatin1(entry.data.toBase64())},
            {"symlink", entry.symlink}, {"stored", entry.stored}, {"zeros", entry.zeros}};
        if (!entry.lie.isNull())
            object.insert("lie", entry.lie);
        list.append(object);
    }
    zipTool({QStringLiteral("make"), path}, QJsonDocument(list).toJson());
    return QFileInfo::exists(path) ? path : QString();
}

// Lets this process write no file beyond `bytes` while it lives (writes past it fail with EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = _saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _previous);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit _saved{};
    void (*_previous)(int) = nullptr;
};

// Mounts seen only by this process: call once, before any other thread starts. Empty when it
// worked; otherwise why not.
inline QString enterPrivateMounts()
{
    if (geteuid() != 0)
        return QStringLiteral("mounting a small disk needs root");
    if (unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no private mount namespace: %1").arg(qt_error_string(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("could not make the mounts private: %1").arg(qt_error_string(errno));
    return {};
}

// A tmpfs of `bytes` at `path` (created if missing) for the life of this object.
class SmallDisk
{
public:
    SmallDisk(const QString &path, qint64 bytes)
        : _path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        _mounted = mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (_mounted)
            umount2(QFile::encodeName(_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return _mounted; }
    qint64 available() const
    {
        struct statvfs stat
        {
        };
        if (statvfs(QFile::encodeName(_path).constData(), &stat) != 0)
            return -1;
        return qint64(stat.f_bavail) * qint64(stat.f_frsize);
    }
    // Fills the disk with a file until only about `bytes` stay free.
    bool fillLeaving(qint64 bytes)
    {
        const qint64 fill = available() - bytes;
        return fill <= 0 || writeFile(_path + QStringLiteral("/.filler"), QByteArray(fill, 'f'));
    }

private:
    QString _path;
    bool _mounted = false;
};

} // namespace MediaFixtures
