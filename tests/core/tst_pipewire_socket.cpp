#include "core/audio/pipewire/pipewire_socket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace blorp;

// Where the program looks for a PipeWire daemon before it pays for a PipeWire context: it may
// skip PipeWire only when libpipewire itself would find no socket.
class TestPipeWireSocket : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    const QList<QByteArray> variables{"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"};
    QHash<QByteArray, QByteArray> saved;

    QString folder(const QString &name) const { return root.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        // "server" holds the default socket and one named "other"; "empty" holds none, and
        // "system" stands for the system-wide folder, with a socket named "shared".
        for (const QString &name :
            {QStringLiteral("server"), QStringLiteral("empty"), QStringLiteral("system")})
            QVERIFY(QDir(root.path()).mkpath(name));
        for (const QString &socket : {QStringLiteral("server/pipewire-0"), QStringLiteral("server/other"),
                 QStringLiteral("system/shared")}) {
            QFile file(folder(socket));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QByteArray &name : variables)
            if (qEnvironmentVariableIsSet(name.constData()))
                saved.insert(name, qgetenv(name.constData()));
    }

    void cleanup()
    {
        for (const QByteArray &name : variables)
            if (saved.contains(name))
                qputenv(name.constData(), saved.value(name));
            else
                qunsetenv(name.constData());
    }

    void followsLibpipewiresOwnSearch_data()
    {
        QTest::addColumn<QString>("remote"); // PIPEWIRE_REMOTE; "@" stands for the temporary folder
        QTest::addColumn<QString>("pipewireRuntime");
        QTest::addColumn<QString>("xdgRuntime");
        QTest::addColumn<bool>("mayExist");
        QTest::newRow("default socket in XDG_RUNTIME_DIR") << ""
                                                           << ""
                                                           << "server" << true;
        QTest::newRow("no socket in XDG_RUNTIME_DIR") << ""
                                                      << ""
                                                      << "empty" << false;
        QTest::newRow("PIPEWIRE_RUNTIME_DIR comes first") << ""
                                                          << "server"
                                                          << "empty" << true;
        QTest::newRow("even when XDG_RUNTIME_DIR has one") << ""
                                                           << "empty"
                                                           << "server" << false;
        QTest::newRow("a named remote") << "other"
                                        << ""
                                        << "server" << true;
        QTest::newRow("a named remote that is not there") << "missing"
                                                          << ""
                                                          << "server" << false;
        QTest::newRow("an absolute remote") << "@/server/other"
                                            << ""
                                            << "empty" << true;
        QTest::newRow("an absolute remote that is not there") << "@/empty/pipewire-0"
                                                              << ""
                                                              << "server" << false;
        QTest::newRow("the system-wide folder after the user's") << "shared"
                                                                 << ""
                                                                 << "server" << true;
        QTest::newRow("nowhere to look: libpipewire decides") << ""
                                                              << ""
                                                              << "" << true;
    }

    void followsLibpipewiresOwnSearch()
    {
        QFETCH(QString, remote);
        QFETCH(QString, pipewireRuntime);
        QFETCH(QString, xdgRuntime);
        QFETCH(bool, mayExist);
        const auto set = [this](const char *name, const QString &value, bool isFolder) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, (isFolder ? folder(value) : QString(value).replace('@', root.path())).toUtf8());
        };
        set("PIPEWIRE_REMOTE", remote, false);
        set("PIPEWIRE_RUNTIME_DIR", pipewireRuntime, true);
        set("XDG_RUNTIME_DIR", xdgRuntime, true);
        QCOMPARE(pipeWireSocketMayExist(folder(QStringLiteral("system"))), mayExist);
    }
};

QTEST_GUILESS_MAIN(TestPipeWireSocket)
#include "tst_pipewire_socket.moc"
