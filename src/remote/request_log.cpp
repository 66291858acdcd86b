#include "remote/request_log.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace blorp {

using namespace std::chrono_literals;

namespace {

class LogWriter
{
public:
    LogWriter()
    {
        // A closed output must not kill the program: writes fail with EPIPE instead.
        std::signal(SIGPIPE, SIG_IGN);
        std::thread([this] { run(); }).detach();
    }

    void push(std::string line)
    {
        bool wake = false;
        {
            std::lock_guard lock(_mutex);
            if (!takeToken(Clock::now())) {
                // The first one unlogged: a sleeping writer must wake in time for its count.
                if (_unlogged == 1 && std::exchange(_asleep, false))
                    _wake.notify_one();
                return;
            }
            if (_queuedBytes + line.size() > RequestLog::maxQueuedBytes) {
                ++_dropped;
                ++_droppedTotal;
                return;
            }
            _queuedBytes += line.size();
            _lines.push_back(std::move(line));
            wake = std::exchange(_asleep, false);
        }
        // Only a writer that has gone to sleep is woken: while lines keep coming it looks for
        // them by itself, so a busy server does not pay for a wake-up per request.
        if (wake)
            _wake.notify_one();
    }

    bool flush(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(_mutex);
        return _idle.wait_for(lock, timeout, [this] { return isIdle(); });
    }

    std::uint64_t droppedTotal()
    {
        std::lock_guard lock(_mutex);
        return _droppedTotal;
    }

    std::uint64_t unloggedTotal()
    {
        std::lock_guard lock(_mutex);
        return _unloggedTotal;
    }

    void setRate(double linesPerSecond)
    {
        std::lock_guard lock(_mutex);
        _rate = linesPerSecond;
        _tokens = linesPerSecond;
    }

private:
    using Clock = std::chrono::steady_clock;

    // With _mutex held. A bucket of tokens, refilled at the rate and holding a second's worth:
    // a burst of the rate is logged whole, a flood only counted.
    bool takeToken(Clock::time_point now)
    {
        if (_rate <= 0)
            return true;
        const std::chrono::duration<double> since = now - _refilled;
        _refilled = now;
        _tokens = std::min(_rate, _tokens + since.count() * _rate);
        if (_tokens >= 1) {
            _tokens -= 1;
            return true;
        }
        if (_unlogged++ == 0)
            _unloggedSince = now;
        ++_unloggedTotal;
        return false;
    }

    bool countDue() const { return _unlogged > 0 && Clock::now() >= _unloggedSince + 1s; }
    bool isIdle() const { return _lines.empty() && !_writing && _dropped == 0 && _unlogged == 0; }

    void run()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            const auto pending = [this] { return !_lines.empty() || _dropped > 0 || countDue(); };
            // Lines that come within a moment of the last write wait for that moment and go out
            // together; after a quiet moment the writer sleeps until a line wakes it (or the
            // count of unlogged requests is due), so an idle server never wakes it at all.
            if (!_wake.wait_for(lock, batchWindow, pending)) {
                _asleep = true;
                if (_unlogged > 0)
                    _wake.wait_until(lock, _unloggedSince + 1s, pending);
                else
                    _wake.wait(lock, [&] { return pending() || _unlogged > 0; });
                if (!pending())
                    continue;
            }
            // Every line waiting goes out in one write: under load that is one system call for
            // many requests instead of one each.
            std::string text;
            text.reserve(_queuedBytes);
            for (const std::string &line : _lines)
                text += line;
            _lines.clear();
            _queuedBytes = 0;
            if (_dropped > 0) {
                text += "[request log] " + std::to_string(_dropped)
                    + " lines dropped: the output fell behind\n";
                _dropped = 0;
            }
            if (countDue()) {
                text += "[request log] " + std::to_string(_unlogged)
                    + " requests not logged in the last second" + " (more than "
                    + std::to_string(static_cast<long long>(_rate)) + " a second)\n";
                _unlogged = 0;
            }
            _writing = true;
            lock.unlock();
            writeAll(text);
            lock.lock();
            _writing = false;
            if (isIdle())
                _idle.notify_all();
        }
    }

    static void writeAll(const std::string &text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // closed or broken output: the line is lost, the program goes on
            done += std::size_t(n);
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::string> _lines;
    std::size_t _queuedBytes = 0;
    std::uint64_t _dropped = 0; // since the last note about it
    std::uint64_t _droppedTotal = 0;
    bool _writing = false;
    bool _asleep = false; // waiting without a time-out: a push must wake it
    static constexpr std::chrono::milliseconds batchWindow{10};
    double _rate = RequestLog::defaultLinesPerSecond;
    double _tokens = RequestLog::defaultLinesPerSecond;
    Clock::time_point _refilled = Clock::now();
    std::uint64_t _unlogged = 0; // since the last line about it
    Clock::time_point _unloggedSince;
    std::uint64_t _unloggedTotal = 0;
};

std::string isoTime(std::chrono::system_clock::time_point at)
{
    // The local date and time to the second, made once a second per thread.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cached;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    if (seconds != cachedSecond) {
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.", local.tm_year + 1900,
            local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cached = text;
        cachedSecond = seconds;
    }
    // to_time_t truncates towards zero; the microseconds are those past that second.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
        at - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    char digits[24];
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(micros));
    return cached + digits;
}

std::string elapsedText(std::chrono::steady_clock::duration elapsed)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%06lld",
        static_cast<long long>(micros / 3600000000LL), static_cast<long long>(micros / 60000000LL % 60),
        static_cast<long long>(micros / 1000000 % 60), static_cast<long long>(micros % 1000000));
    return text;
}

std::string lineHead(std::chrono::system_clock::time_point startedAt,
    std::chrono::steady_clock::duration elapsed, std::string_view method)
{
    return isoTime(startedAt) + "\t" + elapsedText(elapsed) + "\t"
        + RequestLog::printable(method, RequestLog::maxMethodBytes) + "\t";
}

// Never destroyed: the writer thread may still be blocked in a write at exit.
LogWriter &writer()
{
    static auto *instance = new LogWriter;
    return *instance;
}

} // namespace

void RequestLog::write(std::string line)
{
    writer().push(std::move(line));
}

bool RequestLog::flush(std::chrono::milliseconds timeout)
{
    return writer().flush(timeout);
}

std::uint64_t RequestLog::droppedLines()
{
    return writer().droppedTotal();
}

std::uint64_t RequestLog::unloggedRequests()
{
    return writer().unloggedTotal();
}

void RequestLog::setLinesPerSecond(double linesPerSecond)
{
    writer().setRate(linesPerSecond);
}

std::string RequestLog::printable(std::string_view text, std::size_t limit)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::min(text.size(), limit) + 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte >= 0x20 && byte < 0x7F && byte != '\\';
        if (out.size() + (plain ? 1 : 4) > limit)
            return out + "\u2026"; // the escapes are never cut in two
        if (plain) {
            out += char(byte);
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string RequestLog::answeredLine(std::chrono::system_clock::time_point startedAt,
    std::chrono::steady_clock::duration elapsed, std::string_view method, int status, std::string_view where)
{
    return lineHead(startedAt, elapsed, method) + "[" + std::to_string(status) + "] "
        + printable(where, maxTargetBytes) + "\n";
}

std::string RequestLog::failedLine(std::chrono::system_clock::time_point startedAt,
    std::chrono::steady_clock::duration elapsed, std::string_view method, std::string_view where,
    std::string_view failure)
{
    return "ERROR - " + lineHead(startedAt, elapsed, method) + printable(where, maxTargetBytes) + "\n"
        + std::string(failure) + "\n";
}

} // namespace blorp
