#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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
};

} // namespace blorp
