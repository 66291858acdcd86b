#pragma once

// A sound server in the test's own memory, for the engine's logic without a real one: outputs
// that can be unplugged and plugged, a server that can stop and start, and an ear on every
// output. Nothing plays by itself: the test renders the mix through whichever output the engine
// started, as many frames as it likes, so what each output heard is exact and repeatable.

#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mixer.h"
#include "core/audio/output/audio_output.h"

#include <QMap>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

class FakeSoundServer
{
public:
    // The mix as each output heard it, left channel.
    std::vector<float> heard(const QString &device)
    {
        std::lock_guard lock(_mutex);
        return _heard.value(device);
    }

    // Both channels interleaved, heard since the last call.
    std::vector<float> takeHeardStereo(const QString &device)
    {
        std::lock_guard lock(_mutex);
        return std::exchange(_heardStereo[device], {});
    }

    // Renders `frames` of the mix through the output the engine plays on, as its callback would;
    // false when no started output is there to ask (none, inactive, or its device gone).
    bool render(int frames)
    {
        std::lock_guard lock(_mutex);
        if (!_playing || !_playing->active || !_up || !_devices.contains(_playing->device))
            return false;
        std::vector<float> block(std::size_t(frames) * blorp::Mixer::channels);
        _playing->mixer->setOutputDelay(delay);
        _playing->mixer->render(block.data(), frames);
        std::vector<float> &ear = _heard[_playing->device];
        for (int f = 0; f < frames; ++f)
            ear.push_back(block[std::size_t(f) * blorp::Mixer::channels]);
        std::vector<float> &ears = _heardStereo[_playing->device];
        ears.insert(ears.end(), block.begin(), block.end());
        return true;
    }

    void unplug(const QString &device)
    {
        {
            std::lock_guard lock(_mutex);
            _devices.removeAll(device);
        }
        reportLoss();
    }
    void plug(const QString &device)
    {
        std::lock_guard lock(_mutex);
        if (!_devices.contains(device))
            _devices << device;
    }
    void setUp(bool up)
    {
        {
            std::lock_guard lock(_mutex);
            _up = up;
        }
        reportLoss();
    }
    // True while a started output of the engine's is inactive.
    bool idle()
    {
        std::lock_guard lock(_mutex);
        return _playing && !_playing->active;
    }
    QString playingOn()
    {
        std::lock_guard lock(_mutex);
        return _playing ? _playing->device : QString();
    }

    blorp::MixerEngine::OutputFactory factory()
    {
        return [this]() -> std::unique_ptr<blorp::AudioOutput> {
            std::lock_guard lock(_mutex);
            if (!_up)
                return nullptr;
            return std::make_unique<Output>(*this);
        };
    }

    std::int64_t delay = 0; // what outputs report as their delay, in frames

private:
    // As a server's own thread does when the output played on went: tells the engine. Under the
    // lock, so the output is not closed meanwhile (the engine's wake-up waits on nothing here).
    void reportLoss()
    {
        std::lock_guard lock(_mutex);
        if (_playing && (!_up || !_devices.contains(_playing->device)))
            _playing->lose();
    }

    struct Output final : blorp::AudioOutput
    {
        void lose() { reportLost(); }
        explicit Output(FakeSoundServer &server)
            : host(server)
        { }
        ~Output() override { close(); }

        blorp::SoundServer server() const override { return blorp::SoundServer::PulseAudio; }
        QStringList devices() override
        {
            std::lock_guard lock(host._mutex);
            return host._up ? host._devices : QStringList();
        }
        void start(blorp::Mixer &to, const QString &target) override
        {
            std::lock_guard lock(host._mutex);
            const QString on = target.isEmpty() ? host._devices.value(0) : target;
            if (!host._up || on.isEmpty() || !host._devices.contains(on))
                throw std::runtime_error("no such output");
            mixer = &to;
            device = on;
            host._playing = this;
        }
        void close() override
        {
            std::lock_guard lock(host._mutex);
            if (host._playing == this)
                host._playing = nullptr;
        }
        QString current() override { return device; }
        bool connected() override
        {
            std::lock_guard lock(host._mutex);
            return host._up && host._devices.contains(device);
        }
        void setActive(bool on) override
        {
            std::lock_guard lock(host._mutex);
            active = on;
        }

        FakeSoundServer &host;
        blorp::Mixer *mixer = nullptr;
        QString device;
        bool active = true;
    };

    std::mutex _mutex;
    bool _up = true;
    QStringList _devices{QStringLiteral("Speakers"), QStringLiteral("Headset")}; // the first is the default
    Output *_playing = nullptr;
    QMap<QString, std::vector<float>> _heard;
    QMap<QString, std::vector<float>> _heardStereo;
};
