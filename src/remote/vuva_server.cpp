#include "remote/vuva_server.h"

#include "remote/percent_encoding.h"
#include "remote/remote_page_html.h"
#include "remote/request_log.h"
#include "remote/service_advertiser.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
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

HttpListener::Response jsonResponse(const json &body)
{
    HttpListener::Response response;
    response.body = body.dump();
    response.setHeader("Content-Type", "application/json");
    return response;
}

// The error object carries no Content-Type of its own: the layer gives it its default.
HttpListener::Response errorResponse(const std::string &message)
{
    return plainResponse(500, json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// The "charset" parameter of a Content-Type, or nothing.
std::optional<std::string> charsetOf(const std::string &contentType)
{
    std::string lower;
    for (char c : contentType)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("charset=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string value = contentType.substr(at + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// The client name a play request carries. Throws when the body is not what it must be.
QString clientNameOf(const HttpListener::Request &request)
{
    const std::string charset = charsetOf(request.contentType).value_or("utf-8");
    const auto encoding = QStringConverter::encodingForName(charset.c_str());
    if (!encoding)
        throw std::runtime_error("Unsupported charset \"" + charset + "\" in the request body");
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(QByteArrayView(request.body.data(), qsizetype(request.body.size())));
    if (decoder.hasError())
        throw std::runtime_error("The request body is not valid " + charset + " text");
    if (text.isEmpty())
        return QStringLiteral("Unknown Remote");

    json body;
    try {
        body = json::parse(text.toStdString());
    } catch (const json::exception &error) {
        throw std::runtime_error(std::string("The request body is not JSON: ") + error.what());
    }
    if (!body.is_object())
        throw std::runtime_error("The request body must be a JSON object");
    const auto name = body.find("clientName");
    if (name == body.end() || name->is_null())
        return QStringLiteral("Unknown Remote");
    if (!name->is_string())
        throw std::runtime_error("\"clientName\" must be a string or null");
    QString client = QString::fromStdString(name->get<std::string>());
    if (client.size() > VuvaServer::maxClientNameLength) {
        // Cut whole characters only: never half of a surrogate pair.
        qsizetype keep = VuvaServer::maxClientNameLength;
        if (client.at(keep - 1).isHighSurrogate())
            --keep;
        client.truncate(keep);
    }
    return client;
}

std::string isoTime(std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto micros
        = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() % 1000000;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        static_cast<long long>(micros));
    return text;
}

std::string elapsedText(std::chrono::steady_clock::duration elapsed)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%06lld",
        static_cast<long long>(micros / 3600000000LL), static_cast<long long>(micros / 60000000LL % 60),
        static_cast<long long>(micros / 1000000 % 60), static_cast<long long>(micros % 1000000));
    return text;
}

} // namespace

VuvaServer::VuvaServer(qint64 port, QString name, PlaySoundCallback onPlaySound,
    PlayRandomCallback onPlayRandom, GetSoundsCallback onGetSounds, QObject *parent)
    : QObject(parent)
    , port(port)
    , name(std::move(name))
    , onPlaySound(std::move(onPlaySound))
    , onPlayRandom(std::move(onPlayRandom))
    , onGetSounds(std::move(onGetSounds))
    , _bodyReaders(std::make_unique<QThreadPool>())
{
    _bodyReaders->setMaxThreadCount(1);
}

VuvaServer::~VuvaServer()
{
    // First the body reader and the I/O thread, which call into this object; the
    // advertisement goes away in the background.
    _bodyReaders->clear();
    _bodyReaders->waitForDone();
    _server.reset();
    _broadcast.reset();
}

std::optional<QString> VuvaServer::lastTriggeredBy() const
{
    std::lock_guard lock(_lastTriggeredByMutex);
    return _lastTriggeredBy;
}

QCoro::Task<bool> VuvaServer::start()
{
    if (_isRunning || _busy)
        co_return false;
    if (port < 0 || port > 65535) {
        _startError = QStringLiteral("%1 is not a port number").arg(port);
        co_return false;
    }
    _busy = true;
    QPointer<VuvaServer> self(this);

    _server = std::make_unique<HttpListener>(
        [this](Request request, HttpListener::Reply reply) { _serve(std::move(request), std::move(reply)); });
    const bool listening = co_await _server->listen(static_cast<std::uint16_t>(port));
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

    _broadcast = std::make_unique<ServiceAdvertiser>(name, QString::fromLatin1(serviceType),
        static_cast<std::uint16_t>(port),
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
void VuvaServer::_serve(Request request, HttpListener::Reply reply)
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
        const std::string head = isoTime(startedAt) + "\t"
            + elapsedText(std::chrono::steady_clock::now() - startedClock) + "\t" + method + "\t";
        if (auto *response = std::get_if<Response>(&outcome))
            RequestLog::write(head + "[" + std::to_string(response->status) + "] " + where + "\n");
        else
            RequestLog::write(
                "ERROR - " + head + where + "\n" + describe(std::get<std::exception_ptr>(outcome)) + "\n");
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
        return _handleEvents(next);
    if (method == "POST" && key == "stop")
        return _handleStop(request, next);
    if (method == "POST" && key == "play/random")
        return _handlePlayRandom(request, next);
    if (method == "POST" && key.starts_with("play/"))
        return _handlePlaySound(
            QString::fromStdString(percentDecode(key.substr(5)).value_or(std::string())), request, next);
    if (method == "GET" && key.empty()) {
        Response page = plainResponse(200, remotePageHtml);
        page.setHeader("Content-Type", "text/html; charset=utf-8");
        return next(std::move(page));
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
            if (!onPlaySound)
                throw std::runtime_error("No play handler is set");
            onPlaySound(*id);
            return jsonResponse(json{{"success", true}, {"message", "Vuva played!"}});
        }
        if (!onPlayRandom)
            throw std::runtime_error("No random-play handler is set");
        onPlayRandom();
        return jsonResponse(json{{"success", true}, {"message", "Random fart played!"}});
    });
}

void VuvaServer::_handleStop(const Request &request, const Next &next)
{
    _withClientName(request, next, [this]() -> Outcome {
        if (!onStop)
            throw std::runtime_error("No stop handler is set");
        onStop();
        return jsonResponse(json{{"success", true}, {"message", "Stopped"}});
    });
}

void VuvaServer::_withClientName(const Request &request, const Next &next, std::function<Outcome()> then)
{
    auto readBody = [this, contentType = request.contentType, body = request.body, next,
                        then = std::move(then)]() mutable {
        QString client;
        try {
            HttpListener::Request bodyOnly;
            bodyOnly.contentType = std::move(contentType);
            bodyOnly.body = std::move(body);
            client = clientNameOf(bodyOnly);
        } catch (const std::exception &error) {
            return next(errorResponse(error.what())); // the reply is safe from any thread
        }
        // Recorded before the callback runs, so that it stays even when the callback fails.
        const bool renamed = _recordClient(client);
        // The callback runs on the owner's thread; the answer goes back without waiting here.
        QMetaObject::invokeMethod(
            this,
            [this, next, renamed, then = std::move(then)] {
                Outcome outcome;
                try {
                    outcome = then();
                } catch (...) {
                    outcome = errorResponse(describe(std::current_exception()));
                }
                if (renamed && _server)
                    _server->post([this] { _broadcastState(); }); // the client's name is part of it
                _finishOnIoThread(next, std::move(outcome));
            },
            Qt::QueuedConnection);
    };
    if (request.body.size() <= inlineBodyLimit)
        readBody();
    else
        _bodyReaders->start(std::move(readBody));
}

bool VuvaServer::_recordClient(const QString &client)
{
    std::lock_guard lock(_lastTriggeredByMutex);
    const bool renamed = _lastTriggeredBy != client;
    _lastTriggeredBy = client;
    return renamed;
}

namespace {

// Holds one of the event-stream slots until the stream has ended (or never opened).
struct StreamSlot
{
    explicit StreamSlot(std::shared_ptr<std::atomic<int>> taken)
        : taken(std::move(taken))
    {
        ++*this->taken;
    }
    ~StreamSlot() { --*taken; }
    StreamSlot(const StreamSlot &) = delete;
    StreamSlot &operator=(const StreamSlot &) = delete;

    std::shared_ptr<std::atomic<int>> taken;
};

json optionalText(const std::optional<QString> &text)
{
    return text ? json(text->toStdString()) : json(nullptr);
}

} // namespace

void VuvaServer::_handleEvents(const Next &next)
{
    if (*_streamSlots >= maxEventStreams) {
        Response busy = jsonResponse(json{
            {"error", "Too many event streams: at most " + std::to_string(maxEventStreams) + " at once"}});
        busy.status = 503;
        return next(std::move(busy));
    }
    auto slot = std::make_shared<StreamSlot>(_streamSlots);
    Response head;
    head.setHeader("Content-Type", "text/event-stream");
    head.setHeader("Cache-Control", "no-cache");
    head.onStream = [this, slot](std::shared_ptr<HttpStream> stream) {
        HttpStream *raw = stream.get();
        stream->setOnClosed([this, slot, raw] {
            // A non-owning key: the set compares pointers.
            _streams.erase(std::shared_ptr<HttpStream>(std::shared_ptr<HttpStream>(), raw));
            _eventStreamCount = int(_streams.size());
        });
        if (!stream->isOpen())
            return;
        _streams.insert(stream);
        _eventStreamCount = int(_streams.size());
        stream->setHeartbeat(": keep-alive\n\n", eventKeepAlive);
        // Browsers reconnect after a second instead of their default three.
        stream->send("retry: 1000\n" + _stateEvent());
    };
    next(std::move(head));
}

void VuvaServer::publishState(const PlaybackState &state)
{
    bool significant = !_published;
    if (_published) {
        PlaybackState withoutPosition = state;
        withoutPosition.positionMs = _published->positionMs;
        significant = withoutPosition != *_published || state.positionMs < _published->positionMs;
    }
    _published = state;
    {
        std::lock_guard lock(_stateMutex);
        _state = state;
        _stateAt = std::chrono::steady_clock::now();
        if (significant)
            ++_stateGeneration;
    }
    if (significant && _server)
        _server->post([this] { _broadcastState(); });
}

std::string VuvaServer::_stateEvent() const
{
    PlaybackState state;
    std::chrono::steady_clock::time_point at;
    {
        std::lock_guard lock(_stateMutex);
        state = _state;
        at = _stateAt;
    }
    if (state.playing) {
        // The board reports the position every 50 ms; between reports it moves on with the clock.
        const auto since
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
        state.positionMs
            = std::min(state.positionMs + since.count(), std::max(state.durationMs, state.positionMs));
    }
    const json event{{"playing", state.playing}, {"id", optionalText(state.id)},
        {"label", optionalText(state.label)}, {"page", state.page ? json(*state.page) : json(nullptr)},
        {"durationMs", state.durationMs}, {"positionMs", state.positionMs},
        {"lastTriggeredBy", optionalText(lastTriggeredBy())}};
    return "event: state\ndata: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

void VuvaServer::_broadcastState()
{
    // Several posts may carry the same news (a play changes the state and the client's
    // name): send it once.
    std::pair<quint64, std::optional<QString>> news;
    {
        std::lock_guard lock(_stateMutex);
        news.first = _stateGeneration;
    }
    news.second = lastTriggeredBy();
    if (news == _lastNews)
        return;
    _lastNews = news;
    if (_streams.empty())
        return;
    const std::string event = _stateEvent();
    // A copy: a stream that is dropped while sending leaves the set.
    const auto streams = _streams;
    for (const auto &stream : streams)
        stream->send(event);
}

void VuvaServer::_handleGetSounds(const Next &next)
{
    QMetaObject::invokeMethod(
        this,
        [this, next] {
            Outcome outcome;
            try {
                if (!onGetSounds)
                    throw std::runtime_error("No sounds handler is set");
                QList<SoundEntry> sounds;
                onGetSounds(sounds);
                json list = json::array();
                for (const SoundEntry &entry : sounds) {
                    json item = json::object();
                    for (const auto &[key, value] : entry)
                        item[key.toStdString()] = value.toStdString();
                    list.push_back(std::move(item));
                }
                outcome = jsonResponse(json{{"sounds", std::move(list)}});
            } catch (...) {
                // Not caught by the route table: the layer answers a bare 500.
                outcome = std::current_exception();
            }
            _finishOnIoThread(next, std::move(outcome));
        },
        Qt::QueuedConnection);
}

void VuvaServer::_finishOnIoThread(const Next &next, Outcome outcome)
{
    // Without a listener the connection is gone anyway.
    if (_server)
        _server->post([next, outcome = std::move(outcome)]() mutable { next(std::move(outcome)); });
}

VuvaServer::Response VuvaServer::_handleGetInfo() const
{
    const auto lastName = lastTriggeredBy();
    return jsonResponse(json{{"name", name.toStdString()}, {"version", version}, {"port", port},
        {"lastTriggeredBy", lastName ? json(lastName->toStdString()) : json(nullptr)}});
}

} // namespace blorp
