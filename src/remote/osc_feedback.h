#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blorp {

// What OSC subscribers are told about the board.
struct OscBoardState
{
    bool playing = false;
    std::string id;
    std::string label;
    float durationSeconds = 0;
    float positionSeconds = 0;
    int page = 1; // the page shown, counted from 1 as /page takes it

    bool operator==(const OscBoardState &) const = default;
};

// An IPv4 address and UDP port, in host order.
struct OscPeer
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const OscPeer &) const = default;
};

struct OscDatagram
{
    OscPeer peer;
    std::string bytes;
};

// The subscribers and what they are sent. UDP source addresses can be forged, so one
// /subscribe must not let anyone aim a stream at a third machine: a subscription lasts
// `subscriptionLife` unless renewed, there are at most `maxSubscribers` (a new one pushes out
// the one renewed longest ago), and each is sent at most `messagesPerSecond` messages in any
// one-second window, each message under `maxMessageBytes`. A change that finds the budget
// spent is sent as the current state once the next window opens, so nothing is left wrong.
// Not thread-safe: the server calls it from its I/O thread only; time is passed in.
class OscFeedback
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int maxSubscribers = 16;
    static constexpr std::chrono::seconds subscriptionLife{60};
    static constexpr int messagesPerSecond = 20;
    static constexpr std::chrono::milliseconds positionPeriod{100};
    // Ids and labels are cut to this many bytes (at a character boundary).
    static constexpr std::size_t maxTextBytes = 256;
    static constexpr std::size_t maxMessageBytes = 2 * maxTextBytes + 32;

    // Subscribes or renews `peer` and sends it the current state (/playing or /stopped, then
    // /page). `withPosition`: also /position while a clip plays.
    void subscribe(OscPeer peer, bool withPosition, Clock::time_point now, std::vector<OscDatagram> &out);
    void unsubscribe(OscPeer peer);
    // The board changed: /playing when a clip starts (or starts again, or its length became
    // known), /stopped when playback ends, /page when another page is shown, /position at
    // most every positionPeriod.
    void update(const OscBoardState &state, Clock::time_point now, std::vector<OscDatagram> &out);
    // Drops expired subscriptions and sends what waited for the budget. Call about every
    // positionPeriod while there are subscribers.
    void tick(Clock::time_point now, std::vector<OscDatagram> &out);

    std::size_t subscriberCount() const { return _subscribers.size(); }

    static std::string playingMessage(const OscBoardState &state);
    static std::string stoppedMessage();
    static std::string pageMessage(int page);
    static std::string positionMessage(float seconds);

private:
    struct Subscriber
    {
        OscPeer peer;
        bool withPosition = false;
        Clock::time_point renewedAt;
        Clock::time_point windowStart;
        int sentInWindow = 0;
        Clock::time_point positionAt;
        bool statePending = false; // /playing or /stopped waits for the budget
        bool pagePending = false;
    };

    // Sends when the subscriber's budget allows; false when it is spent.
    bool _send(
        Subscriber &subscriber, std::string bytes, Clock::time_point now, std::vector<OscDatagram> &out);
    void _sendState(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out);
    void _sendPage(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out);
    void _sendPosition(Subscriber &subscriber, Clock::time_point now, std::vector<OscDatagram> &out);
    void _expire(Clock::time_point now);

    std::vector<Subscriber> _subscribers; // oldest renewal first
    OscBoardState _state;
};

} // namespace blorp
