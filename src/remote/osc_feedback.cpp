#include "remote/osc_feedback.h"

#include "remote/osc_packet.h"

#include <algorithm>
#include <utility>

namespace blorp {

namespace {

// At most maxTextBytes, never ending inside a UTF-8 sequence.
std::string_view cut(std::string_view text)
{
    if (text.size() <= OscFeedback::maxTextBytes)
        return text;
    std::size_t size = OscFeedback::maxTextBytes;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

} // namespace

std::string OscFeedback::playingMessage(const OscBoardState &state)
{
    return osc::MessageWriter("/playing")
        .add(cut(state.id))
        .add(cut(state.label))
        .add(state.durationSeconds)
        .bytes();
}

std::string OscFeedback::stoppedMessage()
{
    return osc::MessageWriter("/stopped").bytes();
}

std::string OscFeedback::pageMessage(int page)
{
    return osc::MessageWriter("/page").add(std::int32_t(page)).bytes();
}

std::string OscFeedback::positionMessage(float seconds)
{
    return osc::MessageWriter("/position").add(seconds).bytes();
}

void OscFeedback::subscribe(
    OscPeer peer, bool withPosition, Clock::time_point now, std::vector<OscDatagram> &out)
{
    _expire(now);
    const auto found = std::find_if(
        _subscribers.begin(), _subscribers.end(), [&](const Subscriber &s) { return s.peer == peer; });
    Subscriber subscriber;
    if (found != _subscribers.end()) {
        subscriber = *found;
        _subscribers.erase(found);
    } else {
        if (int(_subscribers.size()) >= maxSubscribers)
            _subscribers.erase(_subscribers.begin());
        subscriber.peer = peer;
        subscriber.windowStart = now;
        subscriber.positionAt = now - positionPeriod;
    }
    subscriber.withPosition = withPosition;
    subscriber.renewedAt = now;
    _subscribers.push_back(subscriber);
    Subscriber &added = _subscribers.back();
    _sendState(added, now, out);
    _sendPage(added, now, out);
}

void OscFeedback::unsubscribe(OscPeer peer)
{
    std::erase_if(_subscribers, [&](const Subscriber &s) { return s.peer == peer; });
}

void OscFeedback::update(const OscBoardState &state, Clock::time_point now, std::vector<OscDatagram> &out)
{
    _expire(now);
    const OscBoardState old = std::exchange(_state, state);
    // The position going back is the same clip started again.
    const bool started = state.playing
        && (!old.playing || state.id != old.id || state.label != old.label
            || state.durationSeconds != old.durationSeconds || state.positionSeconds < old.positionSeconds);
    const bool stopped = old.playing && !state.playing;
    const bool moved = state.playing && state.positionSeconds != old.positionSeconds;
    for (Subscriber &subscriber : _subscribers) {
        if (started || stopped)
            _sendState(subscriber, now, out);
        if (state.page != old.page)
            _sendPage(subscriber, now, out);
        if (moved && subscriber.withPosition && now - subscriber.positionAt >= positionPeriod)
            _sendPosition(subscriber, now, out);
    }
}

void OscFeedback::tick(Clock::time_point now, std::vector<OscDatagram> &out)
{
    _expire(now);
    for (Subscriber &subscriber : _subscribers) {
        if (subscriber.statePending)
            _sendState(subscriber, now, out);
        if (subscriber.pagePending)
            _sendPage(subscriber, now, out);
    }
}

bool OscFeedback::_send(
    Subscriber &subscriber, std::string bytes, Clock::time_point now, std::vector<OscDatagram> &out)
{
    if (now - subscriber.windowStart >= std::chrono::seconds(1)) {
        subscriber.windowStart = now;
        subscriber.sentInWindow = 0;
    }
    if (subscriber.sentInWindow >= messagesPerSecond)
        return false;
    ++subscriber.sentInWindow;
    out.push_back({subscriber.peer, std::move(bytes)});
    return true;
}

void OscFeedback::_sendState(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out)
{
    subscriber.statePending
        = !_send(subscriber, _state.playing ? playingMessage(_state) : stoppedMessage(), now, out);
}

void OscFeedback::_sendPage(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out)
{
    subscriber.pagePending = !_send(subscriber, pageMessage(_state.page), now, out);
}

void OscFeedback::_sendPosition(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out)
{
    // A position over the budget is dropped: the next one is on its way.
    if (_send(subscriber, positionMessage(_state.positionSeconds), now, out))
        subscriber.positionAt = now;
}

void OscFeedback::_expire(Clock::time_point now)
{
    std::erase_if(_subscribers, [&](const Subscriber &s) { return now - s.renewedAt >= subscriptionLife; });
}

} // namespace blorp
