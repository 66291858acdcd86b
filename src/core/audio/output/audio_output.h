#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <utility>

namespace blorp {

class Mixer;

// Which sound server an output plays through. Capture is the tests' output that writes the mix
// to a file (see CaptureOutput).
enum class SoundServer { None, PulseAudio, PipeWire, Capture };

// Where the mix goes: one connection to a sound server (or none) and one playback stream on it,
// whose real-time callback drives Mixer::render. An output is made connected (see
// makeServerOutput) and then started once; to play elsewhere the engine makes a new one.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    virtual SoundServer server() const = 0;
    // The outputs the server offers now, by their descriptions ("Speakers"); asked afresh.
    virtual QStringList devices() = 0;
    // Starts driving `mixer` on the output described `target`, or on the system default when
    // `target` is empty. Returns once the stream plays (or could); throws std::runtime_error
    // when it cannot.
    virtual void start(Mixer &mixer, const QString &target) = 0;
    // Stops for good; once it returns the mixer is no longer called.
    virtual void close() = 0;
    // The description of the output the stream plays on now; empty while not known.
    virtual QString current() = 0;
    // False once the server, the stream or the output it played on went away.
    virtual bool connected() = 0;
    // An inactive stream stops asking for the mix, so an idle program costs nothing.
    virtual void setActive(bool active) = 0;

    // `lost` runs, on the server's thread, each time connected() turns false, so that whoever
    // watches the output need not ask it over and over. It must not wait on the server.
    void setOnLost(std::function<void()> lost)
    {
        std::lock_guard lock(_onLostMutex);
        _onLost = std::move(lost);
    }

protected:
    void reportLost()
    {
        std::lock_guard lock(_onLostMutex);
        if (_onLost)
            _onLost();
    }

private:
    std::mutex _onLostMutex;
    std::function<void()> _onLost;
};

} // namespace blorp
