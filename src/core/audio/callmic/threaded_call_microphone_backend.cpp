#include "core/audio/callmic/threaded_call_microphone_backend.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace blorp {

struct ThreadedCallMicrophoneBackend::Shared
{
    using Command = std::function<void(CallMicrophoneBackend &)>;

    std::unique_ptr<CallMicrophoneBackend> inner;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Command> commands;
    bool busy = false;
    bool stopping = false;
    bool finished = false;
    // What the thread last found, and who hears the reports.
    QStringList inputs;
    bool created = false;
    bool inputsWanted = false;
    Listener listener;

    void post(Command command)
    {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(command));
        wake.notify_one();
    }

    // On the thread: looks again at what the answers depend on.
    void refresh(bool withInputs)
    {
        const bool nowCreated = inner->isCreated();
        QStringList nowInputs;
        if (withInputs)
            nowInputs = inner->inputs();
        std::lock_guard lock(mutex);
        created = nowCreated;
        if (withInputs)
            inputs = nowInputs;
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !commands.empty(); });
            if (commands.empty() && stopping)
                break;
            Command command = std::move(commands.front());
            commands.pop_front();
            busy = true;
            const bool withInputs = inputsWanted;
            lock.unlock();
            command(*inner);
            refresh(withInputs);
            lock.lock();
            busy = false;
            if (commands.empty())
                idle.notify_all();
        }
        finished = true;
        idle.notify_all();
    }
};

ThreadedCallMicrophoneBackend::ThreadedCallMicrophoneBackend(std::unique_ptr<CallMicrophoneBackend> inner)
    : _shared(std::make_shared<Shared>())
{
    _shared->inner = std::move(inner);
    // The thread holds the shared part, so that one left behind still has what it uses.
    std::thread([shared = _shared] { shared->run(); }).detach();
}

ThreadedCallMicrophoneBackend::~ThreadedCallMicrophoneBackend()
{
    std::unique_lock lock(_shared->mutex);
    _shared->stopping = true;
    _shared->wake.notify_one();
    _shared->idle.wait_for(lock, closePatience, [this] { return _shared->finished; });
}

void ThreadedCallMicrophoneBackend::enable()
{
    _shared->post([](CallMicrophoneBackend &backend) { backend.enable(); });
}

void ThreadedCallMicrophoneBackend::disable()
{
    _shared->post([](CallMicrophoneBackend &backend) { backend.disable(); });
}

void ThreadedCallMicrophoneBackend::setIncludeMicrophone(bool include)
{
    _shared->post([include](CallMicrophoneBackend &backend) { backend.setIncludeMicrophone(include); });
}

void ThreadedCallMicrophoneBackend::setInput(const QString &name)
{
    _shared->post([name](CallMicrophoneBackend &backend) { backend.setInput(name); });
}

QStringList ThreadedCallMicrophoneBackend::inputs()
{
    std::lock_guard lock(_shared->mutex);
    if (!_shared->inputsWanted) {
        // From now on the list is kept up to date; the first answer follows as a report.
        _shared->inputsWanted = true;
        _shared->commands.push_back([shared = std::weak_ptr<Shared>(_shared)](CallMicrophoneBackend &) {
            if (auto alive = shared.lock()) {
                alive->refresh(true);
                Listener call;
                {
                    std::lock_guard inner(alive->mutex);
                    call = alive->listener;
                }
                if (call)
                    call(Event::InputsChanged);
            }
        });
        _shared->wake.notify_one();
    }
    return _shared->inputs;
}

bool ThreadedCallMicrophoneBackend::isCreated()
{
    std::lock_guard lock(_shared->mutex);
    return _shared->created;
}

void ThreadedCallMicrophoneBackend::setListener(Listener listener)
{
    {
        std::lock_guard lock(_shared->mutex);
        _shared->listener = listener;
    }
    // Reports come on the backend's own thread: this thread looks again first, then passes it on.
    std::weak_ptr<Shared> weak = _shared;
    _shared->post([weak, hasListener = bool(listener)](CallMicrophoneBackend &backend) {
        if (!hasListener) {
            backend.setListener({});
            return;
        }
        backend.setListener([weak](Event event) {
            if (auto shared = weak.lock())
                shared->post([weak, event](CallMicrophoneBackend &) {
                    auto alive = weak.lock();
                    if (!alive)
                        return;
                    bool withInputs = false;
                    {
                        std::lock_guard lock(alive->mutex);
                        withInputs = alive->inputsWanted;
                    }
                    alive->refresh(withInputs); // what the listener will read
                    Listener call;
                    {
                        std::lock_guard lock(alive->mutex);
                        call = alive->listener;
                    }
                    if (call)
                        call(event);
                });
        });
    });
}

bool ThreadedCallMicrophoneBackend::settle(std::chrono::milliseconds wait)
{
    std::unique_lock lock(_shared->mutex);
    return _shared->idle.wait_for(
        lock, wait, [this] { return _shared->finished || (_shared->commands.empty() && !_shared->busy); });
}

} // namespace blorp
