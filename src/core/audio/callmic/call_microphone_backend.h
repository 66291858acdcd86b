#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace blorp {

// Set, with the maker's process id as its value, on every device the call microphone makes on a
// server (its mix, its microphone): no copy of ours offers such a device as an output or an input,
// whatever it is named (another copy's, or ours under a name a user's device also has).
inline constexpr const char *ownDeviceProperty = "blorptastic.call-microphone";

// One sound server's way of making the "Blorptastic Microphone": a virtual input that other
// programs record from, carrying the real microphone and the board's call feed. Calls come from
// the UI thread; the listener is called on the backend's own thread.
class CallMicrophoneBackend
{
public:
    enum class Event {
        Created, // the virtual microphone is there (again, after the server came back)
        MicrophoneLost, // the real microphone went away; the call goes on with the clips alone
        MicrophoneBack, // the real microphone is in the call again
        InputsChanged, // the list of real inputs changed
    };
    using Listener = std::function<void(Event)>;

    virtual ~CallMicrophoneBackend() = default;

    // Makes the virtual microphone, and makes it again whenever the server comes back, until
    // disable(). Returns at once.
    virtual void enable() = 0;
    // Removes everything it made from the server before it returns (as far as a server that
    // answers allows).
    virtual void disable() = 0;
    // Whether the real microphone is mixed in.
    virtual void setIncludeMicrophone(bool include) = 0;
    // The real microphone by the name inputs() lists; empty for the desktop's default input.
    virtual void setInput(const QString &name) = 0;
    // The real inputs there are now (never the virtual microphone itself).
    virtual QStringList inputs() = 0;
    // True while the virtual microphone exists on the server.
    virtual bool isCreated() = 0;
    virtual void setListener(Listener listener) = 0;
    // Waits until everything asked so far has been done, at most `patience`; false when it has
    // not (a backend that runs its calls elsewhere; the others are done when they return).
    virtual bool settle(std::chrono::milliseconds patience)
    {
        (void)patience;
        return true;
    }
};

} // namespace blorp
