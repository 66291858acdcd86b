#pragma once

#include "core/audio/callmic/call_microphone_backend.h"

#include <memory>

namespace blorp {

// Runs every call to a backend on a thread of its own, in order, since any of them may wait on
// the sound server (turning the microphone off waits for its modules to go): the UI thread only
// hands them over. inputs() and isCreated() answer what that thread last found, and it looks
// again after each call and each report, before the listener hears the report. Destroyed, it
// waits at most `closePatience` for the thread; one stuck in a server's call is left behind.
class ThreadedCallMicrophoneBackend final : public CallMicrophoneBackend
{
public:
    static constexpr std::chrono::milliseconds closePatience{600};

    explicit ThreadedCallMicrophoneBackend(std::unique_ptr<CallMicrophoneBackend> inner);
    ~ThreadedCallMicrophoneBackend() override;
    ThreadedCallMicrophoneBackend(const ThreadedCallMicrophoneBackend &) = delete;
    ThreadedCallMicrophoneBackend &operator=(const ThreadedCallMicrophoneBackend &) = delete;

    void enable() override;
    void disable() override;
    void setIncludeMicrophone(bool include) override;
    void setInput(const QString &name) override;
    QStringList inputs() override;
    bool isCreated() override;
    void setListener(Listener listener) override;
    bool settle(std::chrono::milliseconds patience) override;

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

} // namespace blorp
