#pragma once

#include "core/audio/mix/mix_rate.h"
#include "core/audio/mix/mix_sound.h"
#include "core/audio/mix/peak_guard.h"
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

// Sums the playing voices into two mixes, each voice with a gain of its own on each: the
// speakers' mix goes to the main output through render(), which its real-time callback calls;
// the call's mix (without the speakers-only voices) goes to every tap. A voice's gains are held
// under its sound's gain limits (MixSound::speakerGain, callGain), so no gain pushes a clip's
// peaks to the ceiling.
//
// The real-time side (render) never locks, allocates, frees, logs or waits: it learns what to
// do from a lock-free command queue and reports what happened through a lock-free event queue.
// Sounds are owned by the caller and must outlive every voice that plays them.
class Mixer
{
public:
    static constexpr int rate = mixRate;
    static constexpr int channels = 2;
    // Voices sounding at once, fading ones included; a play beyond that takes the oldest slot.
    static constexpr int maxVoices = 64;
    // A voice cut short is turned down over this many frames (5 ms), so the cut does not click.
    static constexpr int fadeFrames = 240;
    static constexpr int maxTaps = 4;

    using VoiceId = std::uint64_t;

    // A voice's linear gains on the speakers and in the call. On the speakers a floor of 1
    // holds only what a gain above 1 adds to the clip's peaks, so a clip at 1 plays as it is; 0
    // holds all of them. The call holds all of them.
    struct VoiceGains
    {
        float speaker = 1.0f;
        float call = 1.0f;
        float speakerFloor = 1.0f;
    };
    // A change of a playing voice's gains is ramped over this many frames (10 ms): no click.
    static constexpr int gainRampFrames = 480;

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
    bool play(VoiceId voice, const MixSound *sound, VoiceGains gains, bool speakersOnly);
    bool stop(VoiceId voice);
    bool setGains(VoiceId voice, VoiceGains gains);
    // Linear gain of every voice in the call (the call volume), 0 to 1, ramped over one block;
    // it counts before the voices' gain limits.
    void setCallGain(float gain);
    // While on, the main output's peaks are held under the ceiling where voices overlap.
    void setPeakGuard(bool on);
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
        enum Kind : std::uint8_t { Play, Stop, Gains } kind = Play;
        VoiceId voice = 0;
        const MixSound *sound = nullptr;
        bool speakersOnly = false;
        VoiceGains gains;
    };
    // One of a voice's gains, moving in a straight line to where it was set.
    struct Ramp
    {
        float from = 1.0f;
        float to = 1.0f;
        int left = 0;
        void set(float target) noexcept
        {
            from = at();
            to = target;
            left = gainRampFrames;
        }
        float at() const noexcept { return to + (from - to) * float(left) / float(gainRampFrames); }
        float next() noexcept
        {
            if (left > 0)
                --left;
            return at();
        }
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
        Ramp speaker;
        Ramp call;
        float speakerFloor = 1.0f;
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
    std::vector<float> _scratch; // one block of the speakers' mix before gain; allocated once
    std::vector<float> _callScratch; // one block of the call's mix (speakers-only voices left out)
    float _appliedGain = 1.0f;
    std::atomic<float> _outputGain{1.0f};
    float _appliedCallGain = 1.0f;
    std::atomic<float> _callGain{1.0f};
    std::atomic<bool> _peakGuardOn{false};
    PeakGuard _peakGuard;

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
