#pragma once

#include "remote/http_listener.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

    static constexpr const char *serviceType = "_quonk._tcp";
    static constexpr const char *version = "1.0";

    VuvaServer(qint64 port, QString name, PlaySoundCallback onPlaySound = {},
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
    std::optional<QString> lastTriggeredBy() const;

    const qint64 port;
    const QString name;

private:
    using Response = HttpListener::Response;
    using Request = HttpListener::Request;
    // What a pipeline stage hands outwards: an answer, or a failure that escaped it.
    using Outcome = std::variant<Response, std::exception_ptr>;
    using Next = std::function<void(Outcome)>;

    void _serve(Request request, HttpListener::Reply reply);
    static Next _logRequests(const Request &request, Next next);
    static void _corsHeaders(Response &response);
    void _handleRequest(const Request &request, const Next &next);
    void _handlePlaySound(const QString &id, const Request &request, const Next &next);
    void _handlePlayRandom(const Request &request, const Next &next);
    void _handlePlay(std::optional<QString> id, const Request &request, const Next &next);
    void _handleGetSounds(const Next &next);
    Response _handleGetInfo() const;
    // Hands a callback's outcome back to the I/O thread for the outer stages.
    void _finishOnIoThread(const Next &next, Outcome outcome);

    std::unique_ptr<HttpListener> _server;
    std::unique_ptr<ServiceAdvertiser> _broadcast;
    bool _isRunning = false;
    bool _busy = false; // a start or stop is waiting
    PlaySoundCallback onPlaySound;
    PlayRandomCallback onPlayRandom;
    GetSoundsCallback onGetSounds;
    mutable std::mutex _lastTriggeredByMutex;
    std::optional<QString> _lastTriggeredBy;
};

} // namespace blorp
