#include "remote/service_advertiser.h"

#include "remote/once_result.h"

#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace blorp {

struct ServiceAdvertiser::Impl
{
    std::string type;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;

    mutable std::mutex nameMutex;
    std::string name;

    std::shared_ptr<OnceResult<bool>> started = std::make_shared<OnceResult<bool>>(false);
    std::shared_ptr<OnceResult<void>> stopped = std::make_shared<OnceResult<void>>();

    // Set up by the start thread; afterwards touched only by the poll thread's callbacks,
    // and by the clean-up once the poll thread has been stopped.
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    std::atomic_bool wasUp = false;

    std::mutex stateMutex;
    bool startCalled = false;
    bool setUp = false; // the start thread is done with its part
    bool cancelled = false; // stop() was asked for
    bool cleaned = false;

    std::string currentName() const
    {
        std::lock_guard lock(nameMutex);
        return name;
    }

    void rename()
    {
        std::lock_guard lock(nameMutex);
        char *alternative = avahi_alternative_service_name(name.c_str());
        if (alternative) {
            name = alternative;
            avahi_free(alternative);
        }
    }

    void fail() { started->set(false); }

    void registerService(AvahiClient *c)
    {
        if (!group)
            group = avahi_entry_group_new(c, &Impl::onGroupState, this);
        if (!group)
            return fail();
        if (!avahi_entry_group_is_empty(group))
            return;
        AvahiStringList *records = nullptr;
        for (const auto &[key, value] : txt)
            records = avahi_string_list_add_pair(records, key.c_str(), value.c_str());
        int result = AVAHI_ERR_COLLISION;
        // A name taken by another service of this same daemon is refused at once.
        for (int attempt = 0; attempt < 50 && result == AVAHI_ERR_COLLISION; ++attempt) {
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                AvahiPublishFlags(0), currentName().c_str(), type.c_str(), nullptr, nullptr, port, records);
            if (result == AVAHI_ERR_COLLISION) {
                rename();
                avahi_entry_group_reset(group);
            }
        }
        avahi_string_list_free(records);
        if (result < 0 || avahi_entry_group_commit(group) < 0)
            return fail();
        wasUp = true;
        started->set(true);
    }

    static void onGroupState(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        self->group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone on the network has the name: take the next one, as DNS-SD services do.
            self->rename();
            avahi_entry_group_reset(g);
            self->registerService(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail();
            break;
        default:
            break;
        }
    }

    static void onClientState(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->registerService(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)established: the records go up again once it is.
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            if (self->wasUp && avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: wait for it to come back and register again.
                avahi_client_free(c);
                self->client = nullptr;
                self->group = nullptr;
                int error = 0;
                self->client = avahi_client_new(avahi_threaded_poll_get(self->poll), AVAHI_CLIENT_NO_FAIL,
                    &Impl::onClientState, self, &error);
            } else {
                self->fail();
            }
            break;
        default:
            break;
        }
    }

    // Runs on a thread of its own: avahi_client_new may block.
    static void setUpOn(const std::shared_ptr<Impl> &self)
    {
        self->poll = avahi_threaded_poll_new();
        if (self->poll) {
            int error = 0;
            self->client = avahi_client_new(avahi_threaded_poll_get(self->poll), AvahiClientFlags(0),
                &Impl::onClientState, self.get(), &error);
            if (!self->client || avahi_threaded_poll_start(self->poll) < 0)
                self->fail();
        } else {
            self->fail();
        }
        bool cleanUpNow = false;
        {
            std::lock_guard lock(self->stateMutex);
            self->setUp = true;
            cleanUpNow = self->cancelled;
        }
        if (cleanUpNow)
            cleanUp(self);
    }

    static void cleanUp(const std::shared_ptr<Impl> &self)
    {
        {
            std::lock_guard lock(self->stateMutex);
            if (self->cleaned)
                return;
            self->cleaned = true;
        }
        self->fail();
        if (self->poll)
            avahi_threaded_poll_stop(self->poll);
        // Freeing the client withdraws its entry groups.
        if (self->client)
            avahi_client_free(self->client);
        self->client = nullptr;
        self->group = nullptr;
        if (self->poll)
            avahi_threaded_poll_free(self->poll);
        self->poll = nullptr;
        self->stopped->set();
    }
};

ServiceAdvertiser::ServiceAdvertiser(
    const QString &name, const QString &type, std::uint16_t port, const QList<QPair<QString, QString>> &txt)
    : d(std::make_shared<Impl>())
{
    d->name = name.toStdString();
    d->type = type.toStdString();
    d->port = port;
    for (const auto &[key, value] : txt)
        d->txt.emplace_back(key.toStdString(), value.toStdString());
}

ServiceAdvertiser::~ServiceAdvertiser()
{
    stop();
}

QFuture<bool> ServiceAdvertiser::start()
{
    {
        std::lock_guard lock(d->stateMutex);
        if (d->startCalled || d->cancelled)
            return d->started->future();
        d->startCalled = true;
    }
    std::thread([self = d] { Impl::setUpOn(self); }).detach();
    QTimer::singleShot(startTimeout, [started = d->started] { started->set(false); });
    return d->started->future();
}

QFuture<void> ServiceAdvertiser::stop()
{
    bool cleanUpNow = false;
    bool nothingToDo = false;
    {
        std::lock_guard lock(d->stateMutex);
        const bool first = !d->cancelled;
        d->cancelled = true;
        cleanUpNow = first && d->setUp;
        nothingToDo = first && !d->startCalled;
    }
    if (nothingToDo) {
        d->started->set(false);
        d->stopped->set();
    }
    // Telling the daemon goes over D-Bus and may block: never on the caller's thread.
    // When the start thread is still busy, it cleans up itself once it is done.
    if (cleanUpNow)
        std::thread([self = d] { Impl::cleanUp(self); }).detach();
    return d->stopped->future();
}

QString ServiceAdvertiser::publishedName() const
{
    return QString::fromStdString(d->currentName());
}

} // namespace blorp
