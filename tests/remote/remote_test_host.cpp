// A VuvaServer with a fixed catalogue for the browser tests: 20 clips (two pages), or COUNT
// (20 or more) when given. It acts like the board: a play is reported on /events as playing
// for 3 s, a stop as nothing playing. Prints "listening PORT" once it serves, then one line
// per callback ("played ID", "random", "stop", "replay"). Reads commands from standard input: "off"
// stops the server (prints "stopped"), "on" starts it again. Runs until killed or input ends.
// Usage: remote_test_host PORT [COUNT]

#include "remote/vuva_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace blorp;

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QCoro::Task<void> start(VuvaServer &server)
{
    const bool listening = co_await server.start();
    if (!listening) {
        say(QStringLiteral("cannot listen on %1: %2").arg(server.port).arg(server.startError()));
        QCoreApplication::exit(1);
        co_return;
    }
    say(QStringLiteral("listening %1").arg(server.port));
}

QCoro::Task<void> stop(VuvaServer &server)
{
    co_await server.stop();
    say(QStringLiteral("stopped"));
}

QList<QPair<QString, QString>> clips(qsizetype count)
{
    QList<QPair<QString, QString>> list{{QStringLiteral("Squirk"), QStringLiteral("assets/03 Squirk.wav")},
        {QStringLiteral("Static burst"), QStringLiteral("assets/45 Static burst.wav")},
        {QStringLiteral("Blåbær"), QStringLiteral("assets/50 Blåbær.wav")},
        {QStringLiteral("close_call"), QStringLiteral("assets/101 close_call.wav")}};
    for (qsizetype i = list.size(); i < std::max<qsizetype>(count, 20); ++i)
        list.append(
            {QStringLiteral("Wobble %1").arg(i), QStringLiteral("assets/%1 Wobble %1.wav").arg(i + 200)});
    // One clip on the second page that the search tests look for.
    list[18] = {QStringLiteral("Zebra honk"), QStringLiteral("assets/218 Zebra honk.wav")};
    // Long words, which a narrow tile must not break inside.
    list[5] = {QStringLiteral("Extraordinarily preposterous kerfuffle"),
        QStringLiteral("assets/205 Extraordinarily preposterous kerfuffle.wav")};
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto catalogue = clips(QCoreApplication::arguments().value(2, QStringLiteral("20")).toLongLong());
    VuvaServer *server = nullptr;
    // "Squirk" is a short clip (450 ms), every other one 3 s long.
    auto play = [&](qsizetype index) {
        server->publishState({true, catalogue[index].second, catalogue[index].first, int(index / 16),
            index == 0 ? 450 : 3000, 0});
    };
    VuvaServer vuva(
        QCoreApplication::arguments().value(1).toLongLong(), QStringLiteral("Blorptastic"),
        [&](const QString &id) {
            say("played " + id);
            for (qsizetype i = 0; i < catalogue.size(); ++i) {
                if (catalogue[i].second == id)
                    return play(i);
            }
            play(0);
        },
        [&] {
            say(QStringLiteral("random"));
            play(17);
        },
        [&catalogue](QList<VuvaServer::SoundEntry> &sounds) {
            for (const auto &[label, path] : catalogue)
                sounds.append({{"id", path}, {"label", label}, {"path", path}});
        });
    server = &vuva;
    vuva.setOnStop([&] {
        say(QStringLiteral("stop"));
        vuva.publishState({});
    });
    vuva.setOnReplay([&] { say(QStringLiteral("replay")); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        for (const QByteArray &command : QByteArray(buffer, n).split('\n')) {
            if (command.trimmed() == "off")
                stop(vuva);
            else if (command.trimmed() == "on")
                start(vuva);
        }
    });
    start(vuva);
    return app.exec();
}
