#include "core/audio/mix/mixer.h"

#include "core/audio/mix/mix_tap.h"

#include <algorithm>
#include <thread>

namespace blorp {

namespace {
// The most frames mixed in one go; longer requests are mixed in several.
constexpr int blockFrames = 4096;
} // namespace

std::chrono::microseconds MixSound::duration() const
{
    return std::chrono::microseconds(frames() * 1'000'000 / Mixer::rate);
}

Mixer::Mixer()
    : _scratch(std::size_t(blockFrames) * channels)
    , _callScratch(std::size_t(blockFrames) * channels)
{ }

Mixer::~Mixer() = default;

bool Mixer::play(VoiceId voice, const MixSound *sound, bool speakersOnly)
{
    return play(voice, sound, VoiceGains{}, speakersOnly);
}

bool Mixer::play(VoiceId voice, const MixSound *sound, VoiceGains gains, bool speakersOnly)
{
    std::lock_guard lock(_producer);
    return _commands.push({Command::Play, voice, sound, speakersOnly, gains});
}

bool Mixer::stop(VoiceId voice)
{
    std::lock_guard lock(_producer);
    return _commands.push({Command::Stop, voice, nullptr, false, {}});
}

bool Mixer::setGains(VoiceId voice, VoiceGains gains)
{
    std::lock_guard lock(_producer);
    return _commands.push({Command::Gains, voice, nullptr, false, gains});
}

void Mixer::setCallGain(float gain)
{
    _callGain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Mixer::setPeakGuard(bool on)
{
    _peakGuardOn.store(on, std::memory_order_relaxed);
}

void Mixer::setOutputGain(float gain)
{
    _outputGain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

float Mixer::outputGain() const
{
    return _outputGain.load(std::memory_order_relaxed);
}

bool Mixer::addTap(std::shared_ptr<MixTap> tap)
{
    std::lock_guard lock(_tapsMutex);
    for (auto &slot : _taps) {
        if (slot.load() == nullptr) {
            MixTap *raw = tap.get();
            _tapOwners.push_back(std::move(tap));
            slot.store(raw);
            return true;
        }
    }
    return false;
}

void Mixer::removeTap(const MixTap *tap)
{
    std::shared_ptr<MixTap> owner;
    {
        std::lock_guard lock(_tapsMutex);
        for (auto &slot : _taps)
            if (slot.load() == tap)
                slot.store(nullptr);
        const auto it = std::find_if(
            _tapOwners.begin(), _tapOwners.end(), [tap](const auto &held) { return held.get() == tap; });
        if (it == _tapOwners.end())
            return;
        owner = std::move(*it);
        _tapOwners.erase(it);
    }
    // A block that began before the slot was cleared may still write to the tap: wait for it
    // to end (a fraction of a millisecond). Blocks that begin later no longer see it.
    const std::uint64_t epoch = _renderEpoch.load();
    if (epoch % 2 == 1)
        while (_renderEpoch.load() == epoch)
            std::this_thread::yield();
}

std::optional<Mixer::Event> Mixer::nextEvent()
{
    std::lock_guard lock(_consumer);
    return _events.pop();
}

void Mixer::render(float *out, int frames) noexcept
{
    if (_rendering.exchange(true, std::memory_order_acquire)) {
        std::fill_n(out, std::size_t(frames) * channels, 0.0f);
        return;
    }
    _renderEpoch.fetch_add(1);
    while (auto command = _commands.pop())
        _take(*command);
    for (int done = 0; done < frames;) {
        const int n = std::min(blockFrames, frames - done);
        _mixBlock(out + std::size_t(done) * channels, n);
        done += n;
    }
    int sounding = 0;
    for (const Voice &voice : _voices)
        sounding += voice.sound != nullptr;
    _sounding.store(sounding, std::memory_order_release);
    _renderEpoch.fetch_add(1);
    _rendering.store(false, std::memory_order_release);
}

void Mixer::_take(const Command &command) noexcept
{
    if (command.kind == Command::Gains) {
        for (Voice &voice : _voices) {
            if (voice.sound && voice.id == command.voice) {
                voice.speaker.set(command.gains.speaker);
                voice.call.set(command.gains.call);
                voice.speakerFloor = command.gains.speakerFloor;
            }
        }
        return;
    }
    if (command.kind == Command::Stop) {
        for (Voice &voice : _voices) {
            if (voice.sound && voice.id == command.voice && !voice.fading) {
                voice.fading = true;
                voice.fadeLeft = fadeFrames;
            }
        }
        return;
    }
    // A free slot, else the one that has faded furthest, else the oldest voice.
    Voice *slot = nullptr;
    for (Voice &voice : _voices) {
        if (!voice.sound) {
            slot = &voice;
            break;
        }
        if (!slot || (voice.fading && (!slot->fading || voice.fadeLeft < slot->fadeLeft))
            || (!voice.fading && !slot->fading && voice.id < slot->id))
            slot = &voice;
    }
    if (slot->sound)
        _end(*slot, 0);
    const VoiceGains &gains = command.gains;
    *slot = Voice{command.voice, command.sound, 0, 1.0f, 0, false, command.speakersOnly,
        {gains.speaker, gains.speaker, 0}, {gains.call, gains.call, 0}, gains.speakerFloor};
    _events.push({Event::Started, command.voice, _framesMixed.load(std::memory_order_relaxed)});
}

void Mixer::_end(Voice &voice, int offset) noexcept
{
    _events.push({Event::Ended, voice.id, _framesMixed.load(std::memory_order_relaxed) + offset});
    voice = Voice{};
}

void Mixer::_mixBlock(float *out, int frames) noexcept
{
    float *mix = _scratch.data();
    float *call = _callScratch.data();
    std::fill_n(mix, std::size_t(frames) * channels, 0.0f);
    bool tapped = false;
    for (auto &slot : _taps)
        tapped = tapped || slot.load() != nullptr;
    if (tapped)
        std::fill_n(call, std::size_t(frames) * channels, 0.0f);
    // The call volume counts before the gain limits, so a louder call holds more of the peaks.
    const float callTarget = _callGain.load(std::memory_order_relaxed);
    const float callStep = (callTarget - _appliedCallGain) / float(frames);
    for (Voice &voice : _voices) {
        if (!voice.sound)
            continue;
        // The speakers' own voices are left out of the call.
        const bool inCall = tapped && !voice.speakersOnly;
        const MixSound &sound = *voice.sound;
        const std::int64_t left = sound.frames() - voice.position;
        const int n = int(std::min<std::int64_t>(frames, left));
        const std::int16_t *in = sound.samples.data() + voice.position * sound.channels;
        const int played = voice.fading ? std::min(n, voice.fadeLeft) : n;
        for (int f = 0; f < played; ++f) {
            // Down to silence in a straight line over the fade.
            const float fade
                = voice.fading ? voice.gain * float(voice.fadeLeft - f - 1) / float(fadeFrames) : voice.gain;
            const std::int64_t at = voice.position + f;
            const float gain = fade * sound.speakerGain(at, voice.speaker.next(), voice.speakerFloor);
            const float callGain = voice.call.next() * (_appliedCallGain + callStep * float(f + 1));
            const float l = MixSound::toFloat(in[f * sound.channels]);
            const float r = sound.channels > 1 ? MixSound::toFloat(in[f * sound.channels + 1]) : l;
            mix[f * channels] += l * gain;
            mix[f * channels + 1] += r * gain;
            if (inCall) {
                const float heard = fade * sound.callGain(at, callGain);
                call[f * channels] += l * heard;
                call[f * channels + 1] += r * heard;
            }
        }
        voice.position += played;
        if (voice.fading)
            voice.fadeLeft -= played;
        if (voice.position >= sound.frames() || (voice.fading && voice.fadeLeft <= 0))
            _end(voice, played);
    }
    _appliedCallGain = callTarget;
    if (tapped)
        for (auto &slot : _taps)
            if (MixTap *tap = slot.load())
                tap->write(call, std::size_t(frames));

    const float target = _outputGain.load(std::memory_order_relaxed);
    const float step = (target - _appliedGain) / float(frames);
    float gain = _appliedGain;
    for (int f = 0; f < frames; ++f) {
        gain += step;
        out[f * channels] = std::clamp(mix[f * channels] * gain, -1.0f, 1.0f);
        out[f * channels + 1] = std::clamp(mix[f * channels + 1] * gain, -1.0f, 1.0f);
    }
    _appliedGain = target;
    if (_peakGuardOn.load(std::memory_order_relaxed))
        _peakGuard.process(out, std::size_t(frames), channels);
    _framesMixed.fetch_add(frames, std::memory_order_release);
}

} // namespace blorp
