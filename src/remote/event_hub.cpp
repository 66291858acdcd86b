#include "remote/event_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace blorp {

using json = nlohmann::ordered_json;

namespace {

// Holds one of the stream slots until the stream has ended (or never opened).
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

bool EventHub::publish(const PlaybackState &state)
{
    bool significant = !_published;
    if (_published) {
        PlaybackState withoutPosition = state;
        withoutPosition.positionMs = _published->positionMs;
        significant = withoutPosition != *_published || state.positionMs < _published->positionMs;
    }
    _published = state;
    std::lock_guard lock(_mutex);
    _state = state;
    _stateAt = std::chrono::steady_clock::now();
    if (significant)
        ++_generation;
    return significant;
}

bool EventHub::recordClient(const QString &client)
{
    std::lock_guard lock(_mutex);
    const bool renamed = _lastTriggeredBy != client;
    _lastTriggeredBy = client;
    return renamed;
}

std::optional<QString> EventHub::lastTriggeredBy() const
{
    std::lock_guard lock(_mutex);
    return _lastTriggeredBy;
}

HttpListener::Response EventHub::open()
{
    HttpListener::Response response;
    if (*_slots >= maxStreams) {
        response.status = 503;
        response.body
            = json{{"error", "Too many event streams: at most " + std::to_string(maxStreams) + " at once"}}
                  .dump();
        response.setHeader("Content-Type", "application/json");
        return response;
    }
    auto slot = std::make_shared<StreamSlot>(_slots);
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-cache");
    response.onStream = [this, slot](std::shared_ptr<HttpStream> stream) {
        HttpStream *raw = stream.get();
        stream->setOnClosed([this, slot, raw] {
            // A non-owning key: the set compares pointers.
            _streams.erase(std::shared_ptr<HttpStream>(std::shared_ptr<HttpStream>(), raw));
            _streamCount = int(_streams.size());
        });
        if (!stream->isOpen())
            return;
        _streams.insert(stream);
        _streamCount = int(_streams.size());
        stream->setHeartbeat(": keep-alive\n\n", keepAlive);
        // Browsers reconnect after a second instead of their default three.
        stream->send("retry: 1000\n" + stateEvent());
    };
    return response;
}

std::string EventHub::stateEvent() const
{
    PlaybackState state;
    std::chrono::steady_clock::time_point at;
    std::optional<QString> lastName;
    {
        std::lock_guard lock(_mutex);
        state = _state;
        at = _stateAt;
        lastName = _lastTriggeredBy;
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
        {"lastTriggeredBy", optionalText(lastName)}};
    return "event: state\ndata: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

void EventHub::broadcast()
{
    // Several posts may carry the same news (a play changes the state and the client's
    // name): send it once.
    std::pair<quint64, std::optional<QString>> news;
    {
        std::lock_guard lock(_mutex);
        news = {_generation, _lastTriggeredBy};
    }
    if (news == _lastNews)
        return;
    _lastNews = news;
    if (_streams.empty())
        return;
    const std::string event = stateEvent();
    // A copy: a stream that is dropped while sending leaves the set.
    const auto streams = _streams;
    for (const auto &stream : streams)
        stream->send(event);
}

} // namespace blorp
