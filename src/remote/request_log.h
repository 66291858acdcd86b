#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace blorp {

// The console request log. Callers only queue a line; one writer thread of its own writes
// the lines to standard output, so a slow, full or closed output (a paused terminal,
// `| head`) never blocks or kills a caller. Lines that arrive while maxQueuedBytes are
// waiting are dropped and counted, and a line saying how many follows once there is room.
//
// A client on the network decides what a line says and how many there are, so neither is
// left to it: the target is cut at maxTargetBytes and every byte outside printable ASCII is
// escaped, and past linesPerSecond (with a burst of as many) the requests are only counted,
// with one line each second saying how many went unlogged.
class RequestLog
{
public:
    static constexpr std::size_t maxQueuedBytes = 256 * 1024;
    static constexpr std::size_t maxTargetBytes = 200;
    static constexpr std::size_t maxMethodBytes = 32;
    static constexpr double defaultLinesPerSecond = 50;

    // Never blocks on the output. Thread-safe.
    static void write(std::string line);
    // Waits until every queued line has been written (for tests); false on time-out.
    static bool flush(std::chrono::milliseconds timeout);
    // Lines dropped since the program started because the output fell behind.
    static std::uint64_t droppedLines();
    // Requests left unlogged since the program started because they came too fast.
    static std::uint64_t unloggedRequests();
    // The rate past which requests are only counted; 0 logs every one (tests of the output
    // itself). Thread-safe.
    static void setLinesPerSecond(double linesPerSecond);

    // Outside input as a line may carry it: bytes outside printable ASCII (and the backslash)
    // written as \xHH, cut at `limit` bytes with "…" when there was more.
    static std::string printable(std::string_view text, std::size_t limit);

    // The line for an answered request: local start time, time taken, method, status and
    // where ("2026-12-15T21:04:05.123456<TAB>0:00:00.000321<TAB>GET<TAB>[200] /info?a=b"),
    // method and target made printable.
    static std::string answeredLine(std::chrono::system_clock::time_point startedAt,
        std::chrono::steady_clock::duration elapsed, std::string_view method, int status,
        std::string_view where);
    // The entry for a request whose handling failed: "ERROR - " and the same fields, then the
    // failure on a line of its own.
    static std::string failedLine(std::chrono::system_clock::time_point startedAt,
        std::chrono::steady_clock::duration elapsed, std::string_view method, std::string_view where,
        std::string_view failure);
};

} // namespace blorp
