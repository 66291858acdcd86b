#pragma once

#include "core/audio/callmic/call_microphone_backend.h"

#include <memory>
#include <optional>

namespace blorp {

// Makes the real backend only when something needs it (the microphone turned on, its inputs
// listed), so that choosing and probing a sound server stays off the program's start while the
// microphone is off. Until then it is simply not there: nothing created, nothing to disable.
// Settings given meanwhile are handed on when it is made.
class LazyCallMicrophoneBackend final : public CallMicrophoneBackend
{
public:
    using Factory = std::function<std::unique_ptr<CallMicrophoneBackend>()>;

    explicit LazyCallMicrophoneBackend(Factory make);

    void enable() override;
    void disable() override;
    void setIncludeMicrophone(bool include) override;
    void setInput(const QString &name) override;
    QStringList inputs() override;
    bool isCreated() override;
    void setListener(Listener listener) override;

private:
    CallMicrophoneBackend &real();

    Factory _make;
    std::unique_ptr<CallMicrophoneBackend> _real;
    Listener _listener;
    std::optional<bool> _include;
    std::optional<QString> _input;
};

} // namespace blorp
