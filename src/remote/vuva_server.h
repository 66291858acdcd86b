#pragma once

#include "core/thread_inbox.h"
#include "remote/event_hub.h"
#include "remote/http_listener.h"
#include "remote/play_body.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace blorp {

class ServiceAdvertiser;

// The remote-control server: a small JSON API over HTTP that lists and plays clips,
// answers cross-origin requests and is advertised by DNS-SD while it runs.
//
// Requests are parsed and routed on the listener's I/O thread; the three callbacks run on
// the thread that owns this object (the UI thread), and their answers travel back to the
// I/O thread without either thread ever waiting for the other.
class VuvaServer : public QObject
{
    Q_OBJECT

public:
    // One clip as the catalogue answer lists it: ordered key/value pairs.
    using SoundEntry = QList<std::pair<QString, QString>>;
    using PlaySoundCallback = std::function<void(const QString &id)>;
    using PlayRandomCallback = std::function<void()>;
    using GetSoundsCallback = std::function<void(QList<SoundEntry> &sounds)>;
    using StopCallback = std::function<void()>;

    // What the board is playing, as GET /events reports it (the server adds the last
    // client's name).
    using PlaybackState = blorp::PlaybackState;

    static constexpr int maxEventStreams = EventHub::maxStreams;
    static constexpr std::chrono::seconds eventKeepAlive = EventHub::keepAlive;
    // Client names longer than this are cut (in characters).
    static constexpr qsizetype maxClientNameLength = PlayBody::maxClientNameLength;
    // Bodies up to this size are read on the I/O thread; larger ones on a worker, so that
    // one heavy request never delays another client's answer. The server never waits for a
    // worker: a body still being read when it goes is abandoned.
    static constexpr std::size_t inlineBodyLimit = 4096;

    static constexpr const char *serviceType = "_quonk._tcp";
    static constexpr const char *version = "1.0";

    VuvaServer(quint16 port, QString name, PlaySoundCallback onPlaySound = {},
        PlayRandomCallback onPlayRandom = {}, GetSoundsCallback onGetSounds = {}, QObject *parent = nullptr);
    // Drops every connection and withdraws the advertisement in the background.
    ~VuvaServer() override;

    // True once the server listens on 0.0.0.0:port (advertised or not); false when it was
    // already running, a start or stop is still under way, or binding failed.
    QCoro::Task<bool> start();
    // Withdraws the advertisement and drops every connection. Never fails.
    QCoro::Task<void> stop();

    bool isRunning() const { return _isRunning; }
    // A start or stop is still waiting; a further start or stop now would be refused.
    bool isBusy() const { return _busy; }
    bool isAdvertised() const { return _broadcast != nullptr; }
    // Why the last start() yielded false: "port 8420 is in use", or the system's words.
    QString startError() const { return _startError; }
    std::optional<QString> lastTriggeredBy() const;

    // POST /stop calls this on the owner's thread (absent: the request gets 500).
    void setOnStop(StopCallback stop) { _onStop = std::move(stop); }
    // POST /replay (the phone page's Replay) calls this the same way.
    void setOnReplay(StopCallback replay) { _onReplay = std::move(replay); }
    // Tells event-stream clients what plays now; call on every change of the board (from
    // the owner's thread). An event goes out when anything but the position changed, or
    // when the position went back (the clip started again).
    void publishState(const PlaybackState &state);
    // Open GET /events streams; callable from any thread.
    int eventStreamCount() const { return _events.streamCount(); }
    // The catalogue changed: the next GET /sounds asks the sounds callback again. Until then
    // the answer built last is served as it is, on the I/O thread. Callable from any thread.
    void soundsChanged();

    const quint16 port;
    const QString name;

private:
    using Response = HttpListener::Response;
    using Request = HttpListener::Request;
    // What a pipeline stage hands outwards: an answer, or a failure that escaped it.
    using Outcome = std::variant<Response, std::exception_ptr>;
    using Next = std::function<void(Outcome)>;

    void _serve(const Request &request, HttpListener::Reply reply);
    static Next _logRequests(const Request &request, Next next);
    static void _corsHeaders(Response &response);
    void _handleRequest(const Request &request, const Next &next);
    void _handlePlaySound(const QString &id, const Request &request, const Next &next);
    void _handlePlayRandom(const Request &request, const Next &next);
    void _handlePlay(std::optional<QString> id, const Request &request, const Next &next);
    void _handleGetSounds(const Next &next);
    void _handleStop(const Request &request, const Next &next);
    void _handleReplay(const Request &request, const Next &next);
    void _broadcastState();
    // Reads the client name from a body (off the I/O thread when it is big), records it and
    // runs `then` on the owner's thread; a bad body answers 500 instead.
    void _withClientName(const Request &request, const Next &next, std::function<Outcome()> then);
    Response _handleGetInfo() const;
    // Owner's thread: builds the GET /info body again when the name it reports changed.
    void _updateInfo();
    // Hands a callback's outcome back to the I/O thread for the outer stages.
    void _finishOnIoThread(const Next &next, Outcome outcome);
    struct Gate;
    // From any thread: `call` runs on the owner's thread, unless the server has gone first.
    static void _runOnOwnerThread(const std::shared_ptr<Gate> &gate, std::function<void(VuvaServer *)> call);

private slots:
    void _runCalls();

private:
    // Before the listener: its streams call into it until they are gone.
    EventHub _events;
    std::unique_ptr<HttpListener> _server;
    std::unique_ptr<ServiceAdvertiser> _broadcast;
    bool _isRunning = false;
    bool _busy = false; // a start or stop is waiting
    PlaySoundCallback _onPlaySound;
    PlayRandomCallback _onPlayRandom;
    GetSoundsCallback _onGetSounds;
    StopCallback _onStop;
    StopCallback _onReplay;
    QString _startError;
    // Lets a body read that ends after this server is gone find that out.
    struct Gate
    {
        std::mutex mutex;
        VuvaServer *server = nullptr;
    };
    std::shared_ptr<Gate> _gate = std::make_shared<Gate>();
    ThreadInbox<std::function<void()>> _calls;
    // The answers that change only with the state, built once per change and read by the I/O
    // thread: the GET /info body, and the GET /sounds body (none: ask the callback).
    mutable std::mutex _answersMutex;
    std::shared_ptr<const std::string> _infoBody;
    std::optional<QString> _infoName; // owner's thread: the name _infoBody reports
    std::shared_ptr<const std::string> _soundsBody;
    quint64 _soundsGeneration = 0; // counts soundsChanged(), so a late build is not kept
};

} // namespace blorp
