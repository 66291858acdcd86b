// Control surface → first sample at the output, through a private PipeWire (run it inside
// tests/harness/with-pipewire; bench/control_latency.sh does). Prints figures; never fails on
// speed.
//
// One board state over the real engine on PipeWire, with the four ways in that end in its one
// play operation, each triggered in turn (so that the machine's stalls fall on all alike), at
// least 100 times each: a key press (Space on the board's state, the floor the others are
// compared with), an HTTP play (a raw socket on 127.0.0.1 writing POST /play/<id>), an OSC
// /play (a UDP datagram to 127.0.0.1) and a MIDI note-on (a controller node of our own on the
// same PipeWire, linked to the program's MIDI node). Each measurement runs from the moment the
// trigger leaves its sender to the first loud sample recorded from the default output's monitor
// (the graph's own clock, bench/pipewire_probe.h). The MIDI figure includes the graph's cycle
// in which the controller's node hands its note on, as a real controller behind PipeWire's
// MIDI bridge does.

#include "bench_audio.h"
#include "bench_summary.h"
#include "core/audio/audio_service.h"
#include "core/midi/midi_backend.h"
#include "core/midi/midi_control.h"
#include "core/midi_controller_double.h"
#include "core/preferences.h"
#include "latency_figures.h"
#include "remote/osc_packet.h"
#include "remote/osc_server.h"
#include "remote/vuva_server.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>

using namespace blorp;
using namespace std::chrono;
using namespace LatencyFigures;

namespace {

constexpr int defaultTriggers = 120; // each; BLORP_BENCH_TRIGGERS for a quick look
constexpr float threshold = 0.1f;
const QString clipId = QStringLiteral("assets/01 Onset.wav");

std::vector<std::int16_t> onsetClip(milliseconds length)
{
    std::vector<std::int16_t> samples(std::size_t(length.count() * BenchAudio::rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t((i / 24) % 2 ? 26000 : -26000);
    return samples;
}

quint16 freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Runs the event loop until the ear has heard the onset (or `limit`): the ear is waited for on a
// thread of its own, since the actions need this thread's event loop.
std::optional<steady_clock::time_point> heard(Ear &ear, milliseconds limit)
{
    auto waiting = std::async(std::launch::async, [&ear, limit] { return ear.wait(limit); });
    while (waiting.wait_for(0s) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return waiting.get();
}

struct Way
{
    const char *name;
    std::function<void()> trigger;
    Figures figures;
};

} // namespace

int main(int argc, char **argv)
{
    // A throw-away preferences folder: the bench writes its own midi/map.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("BLORP_AUDIO_OUTPUT", "pipewire");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-bench-bus");
    QCoreApplication app(argc, argv);
    const char *server = argc > 1 ? argv[1] : "PipeWire";

    AudioService &audio = AudioService::instance();
    QCoro::waitFor(audio.init());
    QCoro::waitFor(audio.loadFromBytes(clipId, BenchAudio::wavFile(onsetClip(300ms))));
    const SoundList sounds{{QStringLiteral("Onset"), clipId}};
    const WaveformMap waveforms;
    DesktopSoundboardState board(audio, sounds, waveforms);

    // The servers with the callbacks the board's remote control gives them.
    const quint16 httpPort = freePort(SOCK_STREAM);
    VuvaServer http(httpPort, QStringLiteral("Blorptastic"),
        [&board](const QString &) { board.play(0, DesktopSoundboardState::Trigger::Remote); });
    OscServer::Actions actions;
    actions.playIndex
        = [&board](qint64 index) { board.play(qsizetype(index), DesktopSoundboardState::Trigger::Remote); };
    const quint16 oscPort = freePort(SOCK_DGRAM);
    OscServer osc(oscPort, QStringLiteral("Blorptastic"), actions);
    if (!QCoro::waitFor(http.start()) || !QCoro::waitFor(osc.start())) {
        std::printf("control_latency: the servers did not start\n");
        return 0;
    }

    QCoreApplication::processEvents();
    Preferences::open()->setValue(MidiMap::settingsKey, QStringLiteral(R"({"note 36": "%1"})").arg(clipId));
    MidiControl midi;
    board.setMidiControl(&midi);
    MidiControllerDouble pads("Bench Pads");
    QElapsedTimer waiting;
    waiting.start();
    while ((!midi.isAvailable() || !midi.backend() || midi.backend()->linkedSources() < 1)
        && waiting.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool midiLinked = midi.backend() && midi.backend()->linkedSources() >= 1;

    const std::string latency = "256/48000";
    PipeWireEar ear(threshold, latency);
    BenchAudio::waitMs(1000);

    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const QByteArray oscPlay
        = QByteArray::fromStdString(osc::MessageWriter("/play").add(std::int32_t(0)).bytes());
    const sockaddr_in oscTo = loopback(oscPort);
    const QByteArray httpRequest = "POST /play/assets/01%20Onset.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n";
    int tcp = -1;

    std::vector<Way> ways;
    ways.push_back({"key press (Space)", [&board] { board.handleKey(Qt::Key_Space, {}, true, false); }, {}});
    ways.push_back({"HTTP POST /play",
        [&] {
            // Connected beforehand (below), so the figure is the request's, not the handshake's.
            ::send(tcp, httpRequest.constData(), size_t(httpRequest.size()), 0);
        },
        {}});
    ways.push_back({"OSC /play",
        [&] {
            ::sendto(udp, oscPlay.constData(), size_t(oscPlay.size()), 0,
                reinterpret_cast<const sockaddr *>(&oscTo), sizeof oscTo);
        },
        {}});
    if (midiLinked)
        ways.push_back({"MIDI note-on", [&pads] { pads.send(0x90, 36, 100); }, {}});

    const int triggersEach = qEnvironmentVariableIntValue("BLORP_BENCH_TRIGGERS") > 0
        ? qEnvironmentVariableIntValue("BLORP_BENCH_TRIGGERS")
        : defaultTriggers;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(120, 180);
    for (int round = 0; round < triggersEach; ++round) {
        for (Way &way : ways) {
            if (std::string(way.name).starts_with("HTTP")) {
                tcp = ::socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in to = loopback(httpPort);
                ::connect(tcp, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                BenchAudio::waitMs(5);
            }
            ear.arm();
            const auto sent = steady_clock::now();
            way.trigger();
            const auto at = heard(ear, 1000ms);
            if (at)
                way.figures.values.push_back(duration<double, std::milli>(*at - sent).count());
            else
                ++way.figures.missed;
            const auto quantum = ear.takeQuantum();
            if (quantum.first && (!way.figures.quantum.first || quantum.first < way.figures.quantum.first))
                way.figures.quantum.first = quantum.first;
            way.figures.quantum.second = std::max(way.figures.quantum.second, quantum.second);
            if (midiLinked && std::string(way.name).starts_with("MIDI"))
                pads.send(0x80, 36, 0);
            board.stop();
            if (tcp >= 0) {
                ::close(tcp);
                tcp = -1;
            }
            BenchAudio::waitMs(pause(random)); // silence again, at no fixed phase of the graph's cycle
        }
    }

    std::printf("control_latency on %s (%u cores): trigger → first sample at the output, %d each, "
                "taken in turn\n",
        server, std::thread::hardware_concurrency(), triggersEach);
    for (const Way &way : ways)
        printLatency(way.name, way.figures, 20);
    const Figures &key = ways.front().figures;
    for (std::size_t i = 1; i < ways.size(); ++i)
        std::printf("  %-20s p50 %+6.2f ms, p99 %+6.2f ms beside the key press\n", ways[i].name,
            ways[i].figures.percentile(50) - key.percentile(50),
            ways[i].figures.percentile(99) - key.percentile(99));
    if (!midiLinked)
        std::printf("  MIDI: the program's node was not linked to the bench's controller; not measured\n");
    ::close(udp);
    QCoro::waitFor(osc.stop());
    QCoro::waitFor(http.stop());
    return 0;
}
