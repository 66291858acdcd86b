// A VuvaServer with a fixed catalogue for the browser tests: prints "listening PORT" once it
// serves, then one line per callback ("played ID", "random"), and runs until killed.
// Usage: remote_test_host PORT

#include "remote/vuva_server.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace blorp;

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QCoro::Task<void> run(VuvaServer &server)
{
    const bool listening = co_await server.start();
    if (!listening) {
        say(QStringLiteral("cannot listen on %1").arg(server.port));
        QCoreApplication::exit(1);
        co_return;
    }
    say(QStringLiteral("listening %1").arg(server.port));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<QPair<QString, QString>> clips{
        {QStringLiteral("Squirk"), QStringLiteral("assets/03 Squirk.wav")},
        {QStringLiteral("Static burst"), QStringLiteral("assets/45 Static burst.wav")},
        {QStringLiteral("Blåbær"), QStringLiteral("assets/50 Blåbær.wav")},
        {QStringLiteral("close_call"), QStringLiteral("assets/101 close_call.wav")}};
    VuvaServer server(
        QCoreApplication::arguments().value(1).toLongLong(), QStringLiteral("Blorptastic"),
        [](const QString &id) { say("played " + id); }, [] { say(QStringLiteral("random")); },
        [&clips](QList<VuvaServer::SoundEntry> &sounds) {
            for (const auto &[label, path] : clips)
                sounds.append({{"id", path}, {"label", label}, {"path", path}});
        });
    run(server);
    return app.exec();
}
