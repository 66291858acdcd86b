#include "core/audio/callmic/lazy_call_microphone_backend.h"

namespace blorp {

LazyCallMicrophoneBackend::LazyCallMicrophoneBackend(Factory make)
    : _make(std::move(make))
{ }

CallMicrophoneBackend &LazyCallMicrophoneBackend::real()
{
    if (!_real) {
        _real = _make();
        if (_listener)
            _real->setListener(_listener);
        if (_include)
            _real->setIncludeMicrophone(*_include);
        if (_input)
            _real->setInput(*_input);
    }
    return *_real;
}

void LazyCallMicrophoneBackend::enable()
{
    real().enable();
}

void LazyCallMicrophoneBackend::disable()
{
    if (_real)
        _real->disable();
}

void LazyCallMicrophoneBackend::setIncludeMicrophone(bool include)
{
    if (_real)
        _real->setIncludeMicrophone(include);
    else
        _include = include;
}

void LazyCallMicrophoneBackend::setInput(const QString &name)
{
    if (_real)
        _real->setInput(name);
    else
        _input = name;
}

QStringList LazyCallMicrophoneBackend::inputs()
{
    return real().inputs();
}

bool LazyCallMicrophoneBackend::isCreated()
{
    return _real && _real->isCreated();
}

void LazyCallMicrophoneBackend::setListener(Listener listener)
{
    _listener = listener;
    if (_real)
        _real->setListener(std::move(listener));
}

} // namespace blorp
