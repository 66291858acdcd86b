#include "remote/event_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

namespace blorp {

using json = nlohmann::ordered_json;

namespace {
struct StreamSlot;
} // namespace

// The stream slots: how many are taken, and which client address holds which, oldest first.
struct EventStreamSlots
{
    std::mutex mutex;
    int taken = 0;
    std::map<std::string, std::list<StreamSlot *>> byAddress;
};

namespace {

// Holds one of the stream slots until the stream has ended (or never opened).
struct StreamSlot
{
    StreamSlot(std::shared_ptr<EventStreamSlots> slotTable, std::string clientAddress)
        : table(std::move(slotTable))
        , address(std::move(clientAddress))
    {
        std::lock_guard lock(table->mutex);
        ++table->taken;
        table->byAddress[address].push_back(this);
    }
    ~StreamSlot()
    {
        std::lock_guard lock(table->mutex);
        --table->taken;
        if (const auto held = table->byAddress.find(address); held != table->byAddress.end()) {
            held->second.remove(this);
            if (held->second.empty())
                table->byAddress.erase(held);
        }
    }
    StreamSlot(const StreamSlot &) = delete;
    StreamSlot &operator=(const StreamSlot &) = delete;

    std::shared_ptr<EventStreamSlots> table;
    const std::string address;
    // I/O thread only.
    std::weak_ptr<HttpStream> stream;
    bool evicted = false; // closed to make room for a newer stream from its address
};

json optionalText(const std::optional<QString> &text)
{
    return text ? json(text->toStdString()) : json(nullptr);
}

} // namespace

EventHub::EventHub()
    : _slots(std::make_shared<EventStreamSlots>())
{ }

bool EventHub::publish(const PlaybackState &state)
{
    bool significant = !_published;
    if (_published) {
        // Everything but the position counts, and the position going back (a restart).
        const PlaybackState &before = *_published;
        significant = state.playing != before.playing || state.id != before.id || state.label != before.label
            || state.page != before.page || state.durationMs != before.durationMs
            || state.positionMs < before.positionMs;
    }
    _published = state;
    std::lock_guard lock(_mutex);
    _state = state;
    _stateAt = std::chrono::steady_clock::now();
    if (significant) {
        ++_generation;
        _eventName = _lastTriggeredBy;
    }
    return significant;
}

void EventHub::recordClient(const QString &client)
{
    std::lock_guard lock(_mutex);
    _lastTriggeredBy = client;
}

std::optional<QString> EventHub::lastTriggeredBy() const
{
    std::lock_guard lock(_mutex);
    return _lastTriggeredBy;
}

HttpListener::Response EventHub::open(const std::string &clientAddress)
{
    HttpListener::Response response;
    std::shared_ptr<HttpStream> evicted;
    {
        std::lock_guard lock(_slots->mutex);
        const auto held = _slots->byAddress.find(clientAddress);
        const std::size_t heldHere = held == _slots->byAddress.end() ? 0 : held->second.size();
        // A client that comes back (a phone that lost its link) takes over its own oldest
        // stream rather than waiting for it to time out.
        if (heldHere >= std::size_t(maxStreamsPerAddress) || (heldHere > 0 && _slots->taken >= maxStreams)) {
            StreamSlot *oldest = held->second.front();
            held->second.pop_front();
            oldest->evicted = true;
            evicted = oldest->stream.lock();
        } else if (_slots->taken >= maxStreams) {
            response.status = 503;
            response.body
                = json{{"error",
                           "Too many event streams: at most " + std::to_string(maxStreams) + " at once"}}
                      .dump();
            response.setHeader("Content-Type", "application/json");
            return response;
        }
    }
    if (evicted)
        evicted->close();
    auto slot = std::make_shared<StreamSlot>(_slots, clientAddress);
    response.setHeader("Content-Type", "text/event-stream");
    response.setHeader("Cache-Control", "no-cache");
    response.onStream = [this, slot](const std::shared_ptr<HttpStream> &stream) {
        HttpStream *raw = stream.get();
        stream->setOnClosed([this, slot, raw] {
            // A non-owning key: the set compares pointers.
            _streams.erase(std::shared_ptr<HttpStream>(std::shared_ptr<HttpStream>(), raw));
            _streamCount = int(_streams.size());
        });
        if (slot->evicted)
            stream->close();
        if (!stream->isOpen())
            return;
        slot->stream = stream;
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
        lastName = _eventName;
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
    // Several posts may carry the same news: send it once.
    quint64 news = 0;
    {
        std::lock_guard lock(_mutex);
        news = _generation;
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
