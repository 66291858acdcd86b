#pragma once

// Dropouts and clicks in a recording of a 1 kHz sine, for the latency benchmarks.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// A dropout is 2 ms or more of near silence between the first and the last loud sample; a click
// is a jump in the second difference far beyond what a 1 kHz sine at this level can make (about
// 0.017 of its amplitude), counted once per 5 ms. A dropout's own edges jump too: a jump within
// 5 ms of a dropout belongs to it and is not counted again as a click, so that clicks count what
// the program's cuts and fades do, not the machine's stalls. Both are -1 when there is no sine at
// all.
struct Glitches
{
    int dropouts = 0;
    int clicks = 0;
};

inline Glitches findGlitches(const std::vector<std::int16_t> &x, int rate = 48000)
{
    Glitches found;
    int peak = 0;
    for (std::int16_t v : x)
        peak = std::max(peak, std::abs(int(v)));
    if (peak < 1000)
        return {-1, -1};
    std::size_t first = 0, last = x.size();
    while (first < x.size() && std::abs(int(x[first])) < peak / 2)
        ++first;
    while (last > first && std::abs(int(x[last - 1])) < peak / 2)
        --last;
    // Each dropout as the span of its quiet samples.
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;
    int quiet = 0;
    for (std::size_t i = first; i < last; ++i) {
        quiet = std::abs(int(x[i])) < peak / 20 ? quiet + 1 : 0;
        if (quiet == rate / 500) {
            ++found.dropouts;
            dropouts.emplace_back(i + 1 - std::size_t(quiet), i);
        } else if (quiet > rate / 500) {
            dropouts.back().second = i;
        }
    }
    const std::size_t margin = std::size_t(rate / 200);
    const auto nearDropout = [&](std::size_t i) {
        return std::any_of(dropouts.begin(), dropouts.end(),
            [&](const auto &span) { return i + margin >= span.first && i <= span.second + margin; });
    };
    std::size_t lastClick = 0;
    for (std::size_t i = 1; i + 1 < x.size(); ++i) {
        const int d2 = std::abs(int(x[i + 1]) - 2 * int(x[i]) + int(x[i - 1]));
        if (d2 > peak * 3 / 10 && (lastClick == 0 || i - lastClick > margin) && !nearDropout(i)) {
            ++found.clicks;
            lastClick = i;
        }
    }
    return found;
}
