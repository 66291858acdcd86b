// The running copy's lock and socket: where they live, who may talk to them (a process of
// another user on either side, run through setpriv), idle connections and a socket that
// vanishes. The copy side runs in this process; the other side is a real socket client.

#include "test_env.h"
#include "ui/app/single_instance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

// A folder everybody may enter, so that a process of another user reaches the socket in it
// (as any user could reach /tmp).
std::unique_ptr<QTemporaryDir> sharedFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/blorp-shared-XXXXXX"));
    ::chmod(QFile::encodeName(folder->path()).constData(), 0777);
    return folder;
}

// Runs python3 as the user "nobody".
QProcess *asNobody(QObject *parent, const QString &script, const QStringList &arguments)
{
    auto *process = new QProcess(parent);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            script}
            + arguments);
    return process;
}

// handOver waits on its socket: run it beside this thread's event loop, which serves the copy.
bool handOverBeside(const QString &basePath, std::chrono::milliseconds timeout)
{
    auto result = std::async(std::launch::async, [&] {
        SingleInstance::Request request;
        request.activationToken = QStringLiteral("the-launchers-token");
        return SingleInstance::handOver(basePath, request, timeout);
    });
    while (result.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result.get();
}

} // namespace

class TestSingleInstanceSocket : public QObject
{
    Q_OBJECT

    QTemporaryDir _scratch;

    QString basePath() const { return _scratch.path() + QStringLiteral("/copy"); }

private slots:
    // Without a runtime folder of the session's (or with one others may enter) the lock goes to
    // a folder of ours that only the user can enter, never to /tmp.
    void basePathIsPrivate_data()
    {
        QTest::addColumn<QString>("runtime"); // "unset", "open" (0755), "private"
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("no runtime folder") << QStringLiteral("unset") << false;
        QTest::newRow("runtime folder others may enter") << QStringLiteral("open") << false;
        QTest::newRow("private runtime folder") << QStringLiteral("private") << true;
    }

    void basePathIsPrivate()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
        QTemporaryDir folder;
        if (runtime == QLatin1String("unset")) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            ::chmod(
                QFile::encodeName(folder.path()).constData(), runtime == QLatin1String("open") ? 0755 : 0700);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        }

        const QString base = SingleInstance::defaultBasePath();
        QVERIFY(!base.isEmpty());
        const QString parent = QFileInfo(base).absolutePath();
        if (inRuntime)
            QCOMPARE(parent, folder.path());
        else
            QCOMPARE(QFileInfo(parent).absolutePath(),
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        struct stat info
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(parent).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(info.st_mode & 077, 0u);

        // And it works there.
        SingleInstance copy(base);
        QVERIFY(copy.claim());
        QVERIFY(copy.listen());
        QSignalSpy requested(&copy, &SingleInstance::requested);
        QVERIFY(handOverBeside(base, 5s));
        QCOMPARE(requested.size(), 1);
    }

    // A later start that finds another user's process on the socket tells it nothing (its
    // launcher's token least of all) and does not end as if it had been answered.
    void foreignCopyIsNotAsked()
    {
        if (::getuid() != 0)
            QSKIP("needs root to run a process as another user");
        const auto shared = sharedFolder();
        const QString base = shared->path() + QStringLiteral("/copy");
        QProcess *impostor = asNobody(this,
            QStringLiteral("import os, socket, sys\n"
                           "s = socket.socket(socket.AF_UNIX)\n"
                           "s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o777); s.listen()\n"
                           "print('ready', flush=True)\n"
                           "c, _ = s.accept(); c.settimeout(3)\n"
                           "try:\n    data = c.recv(4096)\nexcept OSError:\n    data = b''\n"
                           "print('got', data, flush=True)\n"
                           "try:\n    c.sendall(b'ok\\n')\nexcept OSError:\n    pass\n"),
            {base + QStringLiteral(".socket")});
        QTRY_VERIFY_WITH_TIMEOUT(impostor->canReadLine(), 10000);
        QCOMPARE(impostor->readLine().trimmed(), QByteArray("ready"));

        QVERIFY(!handOverBeside(base, 3s));
        QVERIFY(impostor->waitForFinished(10000));
        const QByteArray heard = impostor->readAll();
        QVERIFY2(!heard.contains("the-launchers-token"), heard);
    }

    // The running copy does nothing for a process of another user that reaches its socket.
    void foreignRequestIsRefused()
    {
        if (::getuid() != 0)
            QSKIP("needs root to run a process as another user");
        const auto shared = sharedFolder();
        const QString base = shared->path() + QStringLiteral("/copy");
        SingleInstance copy(base);
        QVERIFY(copy.claim());
        QVERIFY(copy.listen());
        QSignalSpy requested(&copy, &SingleInstance::requested);
        // As a socket in a folder others can enter would be.
        ::chmod(QFile::encodeName(base + QStringLiteral(".socket")).constData(), 0777);

        QProcess *stranger = asNobody(this,
            QStringLiteral("import socket, sys\n"
                           "c = socket.socket(socket.AF_UNIX); c.connect(sys.argv[1]); c.settimeout(5)\n"
                           "print('connected', flush=True)\n"
                           "c.sendall(b'{\"remoteControl\":true}\\n')\n"
                           "try:\n    print('answer', c.recv(100), flush=True)\n"
                           "except OSError as e:\n    print('error', e, flush=True)\n"),
            {base + QStringLiteral(".socket")});
        QTRY_VERIFY_WITH_TIMEOUT(stranger->state() == QProcess::NotRunning, 15000);
        // Closed without a word: an empty read, or a reset since the request was never read.
        const QByteArray said = stranger->readAll().trimmed();
        QVERIFY2(said.startsWith("connected\n"), said);
        QVERIFY2(!said.contains("ok"), said);
        QCOMPARE(requested.size(), 0);
    }

    // Connections that never say anything are closed (the longest waiting first once there
    // are maxConnections, all of them after the idle time-out), and a real start still gets in.
    void idleConnectionsAreClosed()
    {
        SingleInstance copy(basePath());
        QVERIFY(copy.claim());
        QVERIFY(copy.listen());
        QSignalSpy requested(&copy, &SingleInstance::requested);

        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(basePath() + QStringLiteral(".socket"));
            // The copy takes each in turn, as it would from a client that keeps connecting.
            QTRY_VERIFY(idle.back()->state() != QLocalSocket::ConnectingState);
        }
        const auto open = [&] {
            return std::count_if(idle.begin(), idle.end(),
                [](const auto &socket) { return socket->state() == QLocalSocket::ConnectedState; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(open() <= SingleInstance::maxConnections, 5000);
        QVERIFY(handOverBeside(basePath(), 5s));
        QCOMPARE(requested.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 10000);
    }

    // A socket that is removed under the running copy (a clean-up of the folder) is made
    // again, so that a later start still finds the copy instead of opening a second window.
    void vanishedSocketIsListenedOnAgain()
    {
        SingleInstance copy(basePath());
        QVERIFY(copy.claim());
        QVERIFY(copy.listen());
        QSignalSpy requested(&copy, &SingleInstance::requested);
        QVERIFY(QFile::remove(basePath() + QStringLiteral(".socket")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(basePath() + QStringLiteral(".socket")), 10000);
        QVERIFY(handOverBeside(basePath(), 5s));
        QCOMPARE(requested.size(), 1);
    }
};

BLORP_GUI_TEST_MAIN(TestSingleInstanceSocket)
#include "tst_single_instance_socket.moc"
