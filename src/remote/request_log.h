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
class RequestLog
{
public:
    static constexpr std::size_t maxQueuedBytes = 256 * 1024;

    // Never blocks on the output. Thread-safe.
    static void write(std::string line);
    // Waits until every queued line has been written (for tests); false on time-out.
    static bool flush(std::chrono::milliseconds timeout);
    // Lines dropped since the program started.
    static std::uint64_t droppedLines();

    // The line for an answered request: local start time, time taken, method, status and
    // where ("2026-12-15T21:04:05.123456<TAB>0:00:00.000321<TAB>GET<TAB>[200] /info?a=b").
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
