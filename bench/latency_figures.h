#pragma once

// What the latency benchmarks share: an ear on an input or output (when the first loud sample
// arrived, and a recording), the PipeWire one, and the figures they print.

#include "pipewire_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LatencyFigures {

inline std::vector<std::int16_t> toInt16(const std::vector<float> &samples)
{
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (float x : samples)
        out.push_back(std::int16_t(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
    return out;
}

// What reached one input or output: when the first loud sample arrived after arm(), and the
// recording between startCapture() and stopCapture().
class Ear
{
public:
    virtual ~Ear() = default;
    virtual void arm() = 0;
    // The time of the first loud sample since arm(), waiting up to `timeout`.
    virtual std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds timeout) = 0;
    virtual void startCapture() = 0;
    virtual std::vector<std::int16_t> stopCapture() = 0;
    // The graph's quantum (smallest, largest) since the last call, where the ear can read it.
    virtual std::pair<std::uint32_t, std::uint32_t> takeQuantum() { return {0, 0}; }
};

// A native PipeWire capture of `target` (its monitor when `monitor`; the default output when
// none) at `latency`, the node.latency of what it measures; loud is above `threshold` of full
// scale.
class PipeWireEar final : public Ear
{
public:
    PipeWireEar(
        float threshold, const std::string &latency, const char *target = nullptr, bool monitor = true)
        : _threshold(threshold)
        , _recorder(latency, target, monitor)
    { }
    std::pair<std::uint32_t, std::uint32_t> takeQuantum() override { return _recorder.takeQuantum(); }
    void arm() override { _recorder.arm(_threshold); }
    std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds timeout) override
    {
        return _recorder.wait(timeout);
    }
    void startCapture() override { _recorder.startCapture(); }
    std::vector<std::int16_t> stopCapture() override { return toInt16(_recorder.stopCapture()); }

private:
    float _threshold;
    PipeWireProbe::Recorder _recorder;
};

struct Figures
{
    std::vector<double> values; // ms, or % for the CPU windows
    int missed = 0;
    // The graph's quantum while they were measured (smallest, largest; 0 where not read).
    std::pair<std::uint32_t, std::uint32_t> quantum{0, 0};

    double percentile(double p) const
    {
        if (values.empty())
            return NAN;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::size_t(std::ceil(p / 100.0 * double(sorted.size()))) - 1;
        return sorted[std::min(index, sorted.size() - 1)];
    }
};

// One line: what, p50, p99, how many and how many were missed; `width` aligns the figures.
inline void printLatency(const char *what, const Figures &figures, int width)
{
    std::printf("  %-*s p50 %6.1f ms   p99 %6.1f ms   n %zu, missed %d", width, what, figures.percentile(50),
        figures.percentile(99), figures.values.size(), figures.missed);
    const auto [low, high] = figures.quantum;
    if (low == high && low)
        std::printf(", quantum %u", low);
    else if (low)
        std::printf(", quantum %u–%u", low, high);
    std::printf("\n");
}

} // namespace LatencyFigures
