#include "remote/vuva_server.h"

#include "remote/remote_page_html.h"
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

std::string percentDecode(std::string_view text)
{
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The listener has already refused malformed escapes.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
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
    return QString::fromStdString(name->get<std::string>());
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

void writeLogLine(const std::string &line)
{
    // One write per line, so that lines from two threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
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
{ }

VuvaServer::~VuvaServer()
{
    // First the I/O thread, which calls into this object; the advertisement goes away in
    // the background.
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
    if (port < 0 || port > 65535)
        co_return false;
    _busy = true;
    QPointer<VuvaServer> self(this);

    _server = std::make_unique<HttpListener>(
        [this](Request request, HttpListener::Reply reply) { _serve(std::move(request), std::move(reply)); });
    const bool listening = co_await _server->listen(static_cast<std::uint16_t>(port));
    if (!self)
        co_return false;
    if (!listening) {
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
            writeLogLine(head + "[" + std::to_string(response->status) + "] " + where + "\n");
        else
            writeLogLine(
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
    if (method == "POST" && key == "play/random")
        return _handlePlayRandom(request, next);
    if (method == "POST" && key.starts_with("play/"))
        return _handlePlaySound(QString::fromStdString(percentDecode(key.substr(5))), request, next);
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
    QString client;
    try {
        client = clientNameOf(request);
    } catch (const std::exception &error) {
        return next(errorResponse(error.what()));
    }
    {
        // Recorded before the callback runs, so that it stays even when the callback fails.
        std::lock_guard lock(_lastTriggeredByMutex);
        _lastTriggeredBy = client;
    }
    // The callback runs on the UI thread; the answer is handed back without waiting here.
    QMetaObject::invokeMethod(
        this,
        [this, id = std::move(id), next] {
            Outcome outcome;
            try {
                if (id) {
                    if (!onPlaySound)
                        throw std::runtime_error("No play handler is set");
                    onPlaySound(*id);
                    outcome = jsonResponse(json{{"success", true}, {"message", "Vuva played!"}});
                } else {
                    if (!onPlayRandom)
                        throw std::runtime_error("No random-play handler is set");
                    onPlayRandom();
                    outcome = jsonResponse(json{{"success", true}, {"message", "Random fart played!"}});
                }
            } catch (...) {
                outcome = errorResponse(describe(std::current_exception()));
            }
            _finishOnIoThread(next, std::move(outcome));
        },
        Qt::QueuedConnection);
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
