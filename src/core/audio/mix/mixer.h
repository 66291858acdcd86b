#pragma once

#include "core/audio/mix/mix_sound.h"
#include "core/audio/mix/spsc_queue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace blorp {

class MixTap;

// Sums the playing voices into one mix and hands it to every output, each with its own gain:
// the main output through render(), which its real-time callback calls, and any number of taps.
//
// The real-time side (render) never locks, allocates, frees, logs or waits: it learns what to
// do from a lock-free command queue and reports what happened through a lock-free event queue.
// Sounds are owned by the caller and must outlive every voice that plays them.
class Mixer
{
public:
    static constexpr int rate = 48000;
    static constexpr int channels = 2;
    // Voices sounding at once, fading ones included; a play beyond that takes the oldest slot.
    static constexpr int maxVoices = 64;
    // A voice cut short is turned down over this many frames (5 ms), so the cut does not click.
    static constexpr int fadeFrames = 240;
    static constexpr int maxTaps = 4;

    using VoiceId = std::uint64_t;

    // What happened on the mixing thread, for the control side to pick up. `at` is the mix's
    // clock, in frames mixed since the mixer was made.
    struct Event
    {
        enum Kind : std::uint8_t { Started, Ended } kind = Started;
        VoiceId voice = 0;
        std::int64_t at = 0;
    };

    Mixer();
    ~Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    // Control side: any thread but the mixing one. False when the command queue is full (the
    // mix is not being rendered and a great many commands are waiting).
    // A voice `speakersOnly` is heard on the main output alone, never in the taps (a clip the
    // user checks while the call microphone carries the mix).
    bool play(VoiceId voice, const MixSound *sound, bool speakersOnly = false);
    bool stop(VoiceId voice);
    // Linear gain of the main output, 0 to 1, ramped over one block.
    void setOutputGain(float gain);
    float outputGain() const;

    // Taps: another output of the same mix (see MixTap). removeTap returns once the mixing
    // thread can no longer touch the tap.
    bool addTap(std::shared_ptr<MixTap> tap);
    void removeTap(const MixTap *tap);

    // The next event, or none; one consumer at a time.
    std::optional<Event> nextEvent();

    // The mix's clock: frames rendered so far.
    std::int64_t framesMixed() const { return _framesMixed.load(std::memory_order_acquire); }
    // The main output's delay from mixing to hearing, in frames; its callback reports it.
    void setOutputDelay(std::int64_t frames) noexcept
    {
        _outputDelay.store(frames, std::memory_order_release);
    }
    std::int64_t outputDelay() const { return _outputDelay.load(std::memory_order_acquire); }
    // The frame of the mix being heard now.
    std::int64_t framesHeard() const { return framesMixed() - outputDelay(); }
    // The main output's dropouts, as its sound server reports them (an underrun, a gap in the
    // graph's clock): counted from the output's own thread, read from any.
    void noteDropout() noexcept { _dropouts.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t dropouts() const { return _dropouts.load(std::memory_order_relaxed); }
    // Voices with a slot on the mixing thread (fading ones included), as of the last block.
    int voicesSounding() const { return _sounding.load(std::memory_order_acquire); }
    // Commands not yet taken by the mixing thread.
    bool commandsPending() const { return !_commands.empty(); }

    // Real-time side: fills `frames` interleaved stereo frames. Only one thread renders at a
    // time; a second one arriving meanwhile (an output being replaced) gets silence.
    void render(float *out, int frames) noexcept;

private:
    struct Command
    {
        enum Kind : std::uint8_t { Play, Stop } kind = Play;
        VoiceId voice = 0;
        const MixSound *sound = nullptr;
        bool speakersOnly = false;
    };
    struct Voice
    {
        VoiceId id = 0;
        const MixSound *sound = nullptr;
        std::int64_t position = 0;
        float gain = 1.0f; // where a fade starts from
        int fadeLeft = 0; // frames of the fade still to play
        bool fading = false;
        bool speakersOnly = false;
    };

    void _take(const Command &command) noexcept;
    void _mixBlock(float *out, int frames) noexcept;
    // Frees the voice's slot; it stopped sounding `offset` frames into the current block.
    void _end(Voice &voice, int offset) noexcept;

    std::mutex _producer; // the control side takes turns on the command queue
    SpscQueue<Command, 4096> _commands;
    SpscQueue<Event, 8192> _events;
    std::mutex _consumer;

    std::array<Voice, maxVoices> _voices{};
    std::vector<float> _scratch; // one block of the mix before gain; allocated once
    std::vector<float> _speakersScratch; // the speakers-only voices of that block
    float _appliedGain = 1.0f;
    std::atomic<float> _outputGain{1.0f};

    std::array<std::atomic<MixTap *>, maxTaps> _taps{};
    std::mutex _tapsMutex;
    std::vector<std::shared_ptr<MixTap>> _tapOwners; // keeps attached taps alive
    std::atomic<std::uint64_t> _renderEpoch{0}; // odd while rendering

    std::atomic<bool> _rendering{false};
    std::atomic<std::int64_t> _framesMixed{0};
    std::atomic<std::int64_t> _outputDelay{0};
    std::atomic<int> _sounding{0};
    std::atomic<std::uint64_t> _dropouts{0};
};

} // namespace blorp
