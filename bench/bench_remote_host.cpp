// Load-test host for bench/remote_load.sh: a VuvaServer with the built-in catalogue whose
// callbacks do what the board's cheapest answers do (look up, count, and report the clip
// as playing on /events, as the board does on its next change). Prints
// "listening PORT" on stderr once it serves; request log lines go to stdout.
// Usage: bench_remote_host PORT

#include "core/catalogue/builtin_clips.h"
#include "core/catalogue/catalogue.h"
#include "remote/vuva_server.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <random>

using namespace blorp;

namespace {

QCoro::Task<void> run(VuvaServer &server)
{
    const bool listening = co_await server.start();
    std::fprintf(stderr, listening ? "listening %lld\n" : "cannot listen on %lld\n",
        static_cast<long long>(server.port));
    std::fflush(stderr);
    if (!listening)
        QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const SoundList sounds = Catalogue::buildSounds(builtinClipNames());
    std::mt19937 generator(42);
    qint64 played = 0;

    VuvaServer *events = nullptr;
    auto playing = [&](qsizetype index) {
        events->publishState(
            {true, sounds[index].path, sounds[index].label, int(index / Catalogue::pageSize), 1000, 0});
    };
    VuvaServer server(
        QCoreApplication::arguments().value(1, QStringLiteral("18420")).toLongLong(),
        QStringLiteral("Blorptastic"),
        [&](const QString &id) {
            for (qsizetype i = 0; i < sounds.size(); ++i) {
                if (sounds[i].path == id) {
                    playing(i);
                    break;
                }
            }
            ++played;
        },
        [&] {
            if (!sounds.isEmpty())
                playing(std::uniform_int_distribution<qsizetype>(0, sounds.size() - 1)(generator));
            ++played;
        },
        [&](QList<VuvaServer::SoundEntry> &list) {
            for (const SoundButton &clip : sounds)
                list.append({{"id", clip.path}, {"label", clip.label}, {"path", clip.path}});
        });
    events = &server;
    server.setOnStop([&] { server.publishState({}); });
    run(server);
    return app.exec();
}
