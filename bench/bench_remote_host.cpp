// Load-test host for bench/remote_load.sh: a VuvaServer with the built-in catalogue whose
// callbacks do what the board's cheapest answers do (look up, count). Prints
// "listening PORT" on stderr once it serves; request log lines go to stdout.
// Usage: bench_remote_host PORT

#include "core/builtin_clips.h"
#include "core/catalogue.h"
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
    QString current;

    VuvaServer server(
        QCoreApplication::arguments().value(1, QStringLiteral("18420")).toLongLong(),
        QStringLiteral("Blorptastic"),
        [&](const QString &id) {
            for (const SoundButton &clip : sounds) {
                if (clip.path == id) {
                    current = clip.path;
                    break;
                }
            }
            ++played;
        },
        [&] {
            if (!sounds.isEmpty())
                current
                    = sounds[std::uniform_int_distribution<qsizetype>(0, sounds.size() - 1)(generator)].path;
            ++played;
        },
        [&](QList<VuvaServer::SoundEntry> &list) {
            for (const SoundButton &clip : sounds)
                list.append({{"id", clip.path}, {"label", clip.label}, {"path", clip.path}});
        });
    run(server);
    return app.exec();
}
