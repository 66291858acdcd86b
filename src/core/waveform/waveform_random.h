#pragma once

// Small, fully specified hash and pseudo-random generator. Both give the same numbers on every
// compiler and platform (unlike std::hash or the std distributions), so anything seeded from a
// clip's path or name is reproducible bit for bit.

#include <QByteArrayView>

#include <cstdint>

namespace blorp {

namespace WaveformRandom {

// FNV-1a, 64 bit.
constexpr std::uint64_t fnv1a64(QByteArrayView bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// splitmix64.
class SplitMix64
{
public:
    constexpr explicit SplitMix64(std::uint64_t seed)
        : _state(seed)
    { }

    constexpr std::uint64_t next()
    {
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1): the top 53 bits scaled by 2^-53, exact in a double.
    constexpr double uniform() { return double(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t _state;
};

} // namespace WaveformRandom

} // namespace blorp
