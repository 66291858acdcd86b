#include "remote/vuva_server.h"

#include "remote/percent_encoding.h"
#include "remote/request_log.h"
#include "remote/service_advertiser.h"
#include "remote/web_app_files.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace blorp {

using json = nlohmann::ordered_json;

namespace {

HttpListener::Response plainResponse(int status, std::string body)
{
    HttpListener::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpListener::Response jsonResponse(std::string body)
{
    HttpListener::Response response;
    response.body = std::move(body);
    response.setHeader("Content-Type", "application/json");
    return response;
}

HttpListener::Response jsonResponse(const json &body)
{
    return jsonResponse(body.dump());
}

// The error object carries no Content-Type of its own: the layer gives it its default.
HttpListener::Response errorResponse(const std::string &message)
{
    return plainResponse(500, json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Bodies over the inline limit are read here. Shared by every server and never destroyed,
// so that a server going away has nothing to wait for.
QThreadPool &bodyReaders()
{
    static auto *pool = [] {
        auto *readers = new QThreadPool;
        readers->setMaxThreadCount(2);
        return readers;
    }();
    return *pool;
}

std::string describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

VuvaServer::VuvaServer(quint16 listenPort, QString serviceName, PlaySoundCallback playSound,
    PlayRandomCallback playRandom, GetSoundsCallback getSounds, QObject *parent)
    : QObject(parent)
    , port(listenPort)
    , name(std::move(serviceName))
    , _onPlaySound(std::move(playSound))
    , _onPlayRandom(std::move(playRandom))
    , _onGetSounds(std::move(getSounds))
{
    _gate->server = this;
    _updateInfo();
}

VuvaServer::~VuvaServer()
{
    // Bodies still being read are abandoned, not waited for; the I/O thread never blocks,
    // so joining it is quick. The advertisement goes away in the background.
    {
        std::lock_guard lock(_gate->mutex);
        _gate->server = nullptr;
    }
    _server.reset();
    _broadcast.reset();
}

std::optional<QString> VuvaServer::lastTriggeredBy() const
{
    return _events.lastTriggeredBy();
}

QCoro::Task<bool> VuvaServer::start()
{
    if (_isRunning || _busy)
        co_return false;
    _busy = true;
    QPointer<VuvaServer> self(this);

    _server = std::make_unique<HttpListener>(
        [this](const Request &request, HttpListener::Reply reply) { _serve(request, std::move(reply)); });
    Response cors;
    _corsHeaders(cors);
    _server->setRefusalHeaders(std::move(cors.headers));
    const bool listening = co_await _server->listen(port);
    if (!self)
        co_return false;
    if (!listening) {
        _startError = _server->addressInUse() ? QStringLiteral("port %1 is in use").arg(port)
                                              : QString::fromStdString(_server->errorString());
        // Destroying the listener drops whatever it had and waits for its thread.
        _server.reset();
        _busy = false;
        co_return false;
    }

    _broadcast = std::make_unique<ServiceAdvertiser>(name, QString::fromLatin1(serviceType), port,
        QList<QPair<QString, QString>>{
            {QStringLiteral("version"), QString::fromLatin1(version)}, {QStringLiteral("name"), name}});
    const bool advertised = co_await _broadcast->start();
    if (!self)
        co_return false;
    if (!advertised)
        _broadcast.reset(); // serve without it

    _isRunning = true;
    _busy = false;
    _startError.clear();
    co_return true;
}

QCoro::Task<void> VuvaServer::stop()
{
    if (!_isRunning || _busy)
        co_return;
    _busy = true;
    QPointer<VuvaServer> self(this);
    try {
        if (_broadcast) {
            co_await _broadcast->stop();
            if (!self)
                co_return;
        }
        if (_server) {
            co_await _server->close();
            if (!self)
                co_return;
        }
        _broadcast.reset();
        _server.reset();
        _isRunning = false;
    } catch (...) {
        // Stopping never fails for the caller; the fields stay as they were.
    }
    _busy = false;
}

// Runs on the I/O thread: the pipeline, outermost first.
void VuvaServer::_serve(const Request &request, HttpListener::Reply reply)
{
    // The server layer: a failure that escaped the pipeline becomes a bare 500.
    Next layer = [reply = std::move(reply)](Outcome outcome) {
        if (auto *response = std::get_if<Response>(&outcome))
            reply(std::move(*response));
        else
            reply(plainResponse(500, "Internal Server Error"));
    };
    Next logger = _logRequests(request, std::move(layer));
    Next cors = [logger = std::move(logger)](Outcome outcome) {
        if (auto *response = std::get_if<Response>(&outcome))
            _corsHeaders(*response);
        logger(std::move(outcome));
    };
    try {
        _handleRequest(request, cors);
    } catch (...) {
        cors(std::current_exception());
    }
}

VuvaServer::Next VuvaServer::_logRequests(const Request &request, Next next)
{
    const auto startedAt = std::chrono::system_clock::now();
    const auto startedClock = std::chrono::steady_clock::now();
    const std::string where = request.path + (request.query.empty() ? "" : "?" + request.query);
    const std::string method = request.method;
    return [=, next = std::move(next)](Outcome outcome) {
        const auto elapsed = std::chrono::steady_clock::now() - startedClock;
        if (auto *response = std::get_if<Response>(&outcome))
            RequestLog::write(RequestLog::answeredLine(startedAt, elapsed, method, response->status, where));
        else
            RequestLog::write(RequestLog::failedLine(
                startedAt, elapsed, method, where, describe(std::get<std::exception_ptr>(outcome))));
        next(std::move(outcome));
    };
}

void VuvaServer::_corsHeaders(Response &response)
{
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Content-Type");
}

void VuvaServer::_handleRequest(const Request &request, const Next &next)
{
    // The routing key is the raw path without its leading "/"; the query plays no part.
    const std::string_view key = std::string_view(request.path).substr(request.path.starts_with('/') ? 1 : 0);
    const std::string &method = request.method;

    if (method == "OPTIONS")
        return next(plainResponse(200, {}));
    if (method == "GET" && key == "info")
        return next(_handleGetInfo());
    if (method == "GET" && key == "sounds")
        return _handleGetSounds(next);
    if (method == "GET" && key == "events")
        return next(_events.open(request.remoteAddress));
    if (method == "POST" && key == "stop")
        return _handleStop(request, next);
    if (method == "POST" && key == "replay")
        return _handleReplay(request, next);
    if (method == "POST" && key == "play/random")
        return _handlePlayRandom(request, next);
    if (method == "POST" && key.starts_with("play/"))
        return _handlePlaySound(
            QString::fromStdString(percentDecode(key.substr(5)).value_or(std::string())), request, next);
    if (method == "GET" && key.empty()) {
        Response page = plainResponse(200, WebAppFiles::remotePage());
        page.setHeader("Content-Type", "text/html; charset=utf-8");
        return next(std::move(page));
    }
    if (method == "GET" && (key == "icon.png" || key == "favicon.ico") && WebAppFiles::iconPng()) {
        Response icon = plainResponse(200, *WebAppFiles::iconPng());
        icon.setHeader("Content-Type", "image/png");
        return next(std::move(icon));
    }
    if (method == "GET" && key == "manifest.webmanifest") {
        Response manifest = plainResponse(200, WebAppFiles::manifest(name.toStdString()));
        manifest.setHeader("Content-Type", "application/manifest+json");
        return next(std::move(manifest));
    }
    next(plainResponse(404, "Not found"));
}

void VuvaServer::_handlePlaySound(const QString &id, const Request &request, const Next &next)
{
    _handlePlay(id, request, next);
}

void VuvaServer::_handlePlayRandom(const Request &request, const Next &next)
{
    _handlePlay(std::nullopt, request, next);
}

void VuvaServer::_handlePlay(std::optional<QString> id, const Request &request, const Next &next)
{
    _withClientName(request, next, [this, id = std::move(id)]() -> Outcome {
        if (id) {
            if (!_onPlaySound)
                throw std::runtime_error("No play handler is set");
            _onPlaySound(*id);
            return jsonResponse(json{{"success", true}, {"message", "Vuva played!"}});
        }
        if (!_onPlayRandom)
            throw std::runtime_error("No random-play handler is set");
        _onPlayRandom();
        return jsonResponse(json{{"success", true}, {"message", "Random fart played!"}});
    });
}

void VuvaServer::_handleStop(const Request &request, const Next &next)
{
    _withClientName(request, next, [this]() -> Outcome {
        if (!_onStop)
            throw std::runtime_error("No stop handler is set");
        _onStop();
        return jsonResponse(json{{"success", true}, {"message", "Stopped"}});
    });
}

void VuvaServer::_handleReplay(const Request &request, const Next &next)
{
    _withClientName(request, next, [this]() -> Outcome {
        if (!_onReplay)
            throw std::runtime_error("No replay handler is set");
        _onReplay();
        return jsonResponse(json{{"success", true}, {"message", "Replayed"}});
    });
}

void VuvaServer::_withClientName(const Request &request, const Next &next, std::function<Outcome()> then)
{
    auto readBody = [gate = _gate, contentType = request.contentType, body = request.body, next,
                        then = std::move(then)]() mutable {
        QString client;
        try {
            client = PlayBody::clientName(contentType, body);
        } catch (const std::exception &error) {
            return next(errorResponse(error.what())); // the reply is safe from any thread
        }
        // The callback runs on the owner's thread; the answer goes back without waiting here.
        _runOnOwnerThread(gate, [client, next, then = std::move(then)](VuvaServer *server) {
            // Recorded just before the callback, so that it stays even when the callback
            // fails, and event streams get it with the change the callback makes.
            server->_events.recordClient(client);
            server->_updateInfo();
            Outcome outcome;
            try {
                outcome = then();
            } catch (...) {
                outcome = errorResponse(describe(std::current_exception()));
            }
            server->_finishOnIoThread(next, std::move(outcome));
        });
    };
    if (request.body.size() <= inlineBodyLimit)
        readBody();
    else
        bodyReaders().start(std::move(readBody));
}

void VuvaServer::publishState(const PlaybackState &state)
{
    if (_events.publish(state) && _server)
        _server->post([this] { _broadcastState(); });
}

void VuvaServer::_broadcastState()
{
    _events.broadcast();
}

void VuvaServer::_runOnOwnerThread(const std::shared_ptr<Gate> &gate, std::function<void(VuvaServer *)> call)
{
    std::lock_guard lock(gate->mutex);
    VuvaServer *server = gate->server;
    if (!server)
        return; // the server is gone: the request goes with it
    // Through an inbox and a queued call that carries nothing: a queued lambda's captures would
    // be ordered only by Qt's event-queue lock, which ThreadSanitizer does not see.
    if (server->_calls.put([server, call = std::move(call)] { call(server); }))
        QMetaObject::invokeMethod(server, "_runCalls", Qt::QueuedConnection);
}

void VuvaServer::_runCalls()
{
    for (const std::function<void()> &call : _calls.takeAll())
        call();
}

void VuvaServer::soundsChanged()
{
    std::lock_guard lock(_answersMutex);
    _soundsBody.reset();
    ++_soundsGeneration;
}

void VuvaServer::_handleGetSounds(const Next &next)
{
    std::shared_ptr<const std::string> built;
    {
        std::lock_guard lock(_answersMutex);
        built = _soundsBody;
    }
    if (built)
        return next(jsonResponse(std::string(*built)));
    // Through the gate as a play is: the server may be going while this is on its way.
    _runOnOwnerThread(_gate, [next](VuvaServer *server) {
        Outcome outcome;
        try {
            if (!server->_onGetSounds)
                throw std::runtime_error("No sounds handler is set");
            quint64 generation = 0;
            {
                std::lock_guard lock(server->_answersMutex);
                generation = server->_soundsGeneration;
            }
            QList<SoundEntry> sounds;
            server->_onGetSounds(sounds);
            json list = json::array();
            for (const SoundEntry &entry : sounds) {
                json item = json::object();
                for (const auto &[key, value] : entry)
                    item[key.toStdString()] = value.toStdString();
                list.push_back(std::move(item));
            }
            auto body = std::make_shared<const std::string>(json{{"sounds", std::move(list)}}.dump());
            {
                // Kept unless the catalogue changed while it was being built.
                std::lock_guard lock(server->_answersMutex);
                if (generation == server->_soundsGeneration)
                    server->_soundsBody = body;
            }
            outcome = jsonResponse(std::string(*body));
        } catch (...) {
            // Not caught by the route table: the layer answers a bare 500.
            outcome = std::current_exception();
        }
        server->_finishOnIoThread(next, std::move(outcome));
    });
}

void VuvaServer::_finishOnIoThread(const Next &next, Outcome outcome)
{
    // Without a listener the connection is gone anyway.
    if (_server)
        _server->post([next, outcome = std::move(outcome)]() mutable { next(std::move(outcome)); });
}

VuvaServer::Response VuvaServer::_handleGetInfo() const
{
    std::shared_ptr<const std::string> body;
    {
        std::lock_guard lock(_answersMutex);
        body = _infoBody;
    }
    return jsonResponse(std::string(*body));
}

void VuvaServer::_updateInfo()
{
    const auto lastName = lastTriggeredBy();
    if (_infoBody && lastName == _infoName)
        return;
    auto body = std::make_shared<const std::string>(json{{"name", name.toStdString()}, {"version", version},
        {"port", port}, {"lastTriggeredBy", lastName ? json(lastName->toStdString()) : json(nullptr)}}
                                                        .dump());
    _infoName = lastName;
    std::lock_guard lock(_answersMutex);
    _infoBody = std::move(body);
}

} // namespace blorp
