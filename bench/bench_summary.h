#pragma once

// A row of the summary table that `make bench` ends with (bench/summary.py reads the rows and
// says for each whether its goal is met). Without BLORP_BENCH_SUMMARY, nothing is written.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace BenchSummary {

// `reference` NAN: none; `goal` as bench/summary.py reads it ("<= 2x", "<= 5", "<= ref", "-").
inline void add(const std::string &figure, double value, const char *unit, double reference,
    const std::string &referenceName, const char *goal)
{
    const char *path = std::getenv("BLORP_BENCH_SUMMARY");
    if (!path || !*path)
        return;
    FILE *out = std::fopen(path, "a");
    if (!out)
        return;
    const auto number = [](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", x);
        return std::isfinite(x) ? std::string(text) : std::string("-");
    };
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), number(value).c_str(), unit,
        number(reference).c_str(), referenceName.c_str(), goal);
    std::fclose(out);
}

} // namespace BenchSummary
