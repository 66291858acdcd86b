#include "shortcuts/x11_shortcut_backend.h"

#include "shortcuts/shortcut_table.h"
#include "shortcuts/x11_keysym.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

namespace blorp {

namespace {

constexpr uint8_t badAccess = 10;
constexpr uint32_t numLockSym = 0xff7f;
constexpr uint32_t altSyms[] = {0xffe9, 0xffea}; // Alt_L, Alt_R
constexpr uint32_t superSyms[] = {0xffeb, 0xffec}; // Super_L, Super_R

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

std::unique_ptr<X11ShortcutBackend> X11ShortcutBackend::connect(QObject *parent)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11ShortcutBackend>(new X11ShortcutBackend(connection, parent));
}

X11ShortcutBackend::X11ShortcutBackend(xcb_connection_t *connection, QObject *parent)
    : ShortcutBackend(parent)
    , _connection(connection)
    , _symbols(xcb_key_symbols_alloc(connection))
{
    _root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    _readModifierMap();
    _notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    QObject::connect(_notifier, &QSocketNotifier::activated, this, &X11ShortcutBackend::_readEvents);
}

X11ShortcutBackend::~X11ShortcutBackend()
{
    // Closing the connection would release the grabs too; ungrabbing first says it plainly.
    for (const Binding &binding : std::as_const(_bindings)) {
        if (binding.status.state == ShortcutStatus::State::Active)
            _ungrabAll(binding.grabs);
    }
    xcb_flush(_connection);
    delete _notifier;
    xcb_key_symbols_free(_symbols);
    xcb_disconnect(_connection);
}

void X11ShortcutBackend::_readModifierMap()
{
    _numLockMask = 0;
    _altMask = 0;
    _superMask = 0;
    const Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(_connection, xcb_get_modifier_mapping(_connection), nullptr));
    if (map) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (keycode == 0)
                    continue;
                for (int column = 0; column < 4; ++column) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(_symbols, keycode, column);
                    const uint16_t mask = uint16_t(1u << modifier);
                    if (sym == numLockSym)
                        _numLockMask |= mask;
                    for (const uint32_t alt : altSyms)
                        _altMask |= sym == alt ? mask : 0;
                    for (const uint32_t super : superSyms)
                        _superMask |= sym == super ? mask : 0;
                }
            }
        }
    }
    // The usual layout, where the map does not say.
    if (!_altMask)
        _altMask = XCB_MOD_MASK_1;
    if (!_superMask)
        _superMask = XCB_MOD_MASK_4;
}

QList<X11ShortcutBackend::Grab> X11ShortcutBackend::_grabsFor(const QKeySequence &keys) const
{
    QList<Grab> grabs;
    if (keys.count() != 1)
        return grabs;
    const QKeyCombination combination = keys[0];
    const std::optional<uint32_t> keysym = X11Keysym::fromQt(combination);
    if (!keysym)
        return grabs;
    const Qt::KeyboardModifiers qtModifiers = combination.keyboardModifiers();
    uint16_t modifiers = 0;
    if (qtModifiers & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (qtModifiers & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (qtModifiers & Qt::AltModifier)
        modifiers |= _altMask;
    if (qtModifiers & Qt::MetaModifier)
        modifiers |= _superMask;

    const Reply<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(_symbols, *keysym));
    for (const xcb_keycode_t *code = keycodes.get(); code && *code != XCB_NO_SYMBOL; ++code)
        grabs.append({*code, modifiers});
    return grabs;
}

QList<uint16_t> X11ShortcutBackend::_lockVariants() const
{
    QList<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (_numLockMask)
        variants << _numLockMask << uint16_t(_numLockMask | XCB_MOD_MASK_LOCK);
    return variants;
}

ShortcutStatus X11ShortcutBackend::_grabAll(const QList<Grab> &grabs, const QKeySequence &keys)
{
    const QString text = ShortcutTable::displayText(keys);
    if (grabs.isEmpty())
        return {
            ShortcutStatus::State::Failed, {}, QStringLiteral("This keyboard has no key for %1").arg(text)};

    std::vector<xcb_void_cookie_t> cookies;
    for (const Grab &grab : grabs) {
        for (const uint16_t variant : _lockVariants())
            cookies.push_back(xcb_grab_key_checked(_connection, 1, _root, uint16_t(grab.modifiers | variant),
                grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    uint8_t refusal = 0;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (const Reply<xcb_generic_error_t> error(xcb_request_check(_connection, cookie)); error && !refusal)
            refusal = error->error_code;
    }
    if (xcb_connection_has_error(_connection))
        return {ShortcutStatus::State::Failed, {}, QStringLiteral("The connection to the X server was lost")};
    if (!refusal)
        return {ShortcutStatus::State::Active, text, {}};

    // Half a shortcut would fire only with some lock keys on: give back what was granted.
    _ungrabAll(grabs);
    xcb_flush(_connection);
    if (refusal == badAccess)
        return {ShortcutStatus::State::Taken, {}, QStringLiteral("%1 is used by another program").arg(text)};
    return {ShortcutStatus::State::Failed, {},
        QStringLiteral("The X server refused %1 (error %2)").arg(text).arg(refusal)};
}

void X11ShortcutBackend::_ungrabAll(const QList<Grab> &grabs)
{
    for (const Grab &grab : grabs) {
        for (const uint16_t variant : _lockVariants())
            xcb_ungrab_key(_connection, grab.keycode, _root, uint16_t(grab.modifiers | variant));
    }
}

void X11ShortcutBackend::setBindings(const QMap<QString, ShortcutRequest> &bindings)
{
    QStringList changed;
    // Released first, so that a combination moving from one action to another is free.
    for (auto it = _bindings.begin(); it != _bindings.end();) {
        const auto wanted = bindings.constFind(it.key());
        if (wanted != bindings.constEnd() && wanted->keys == it->keys) {
            ++it;
            continue;
        }
        if (it->status.state == ShortcutStatus::State::Active)
            _ungrabAll(it->grabs);
        changed << it.key();
        it = _bindings.erase(it);
    }
    for (auto it = bindings.constBegin(); it != bindings.constEnd(); ++it) {
        if (_bindings.contains(it.key()))
            continue;
        Binding binding;
        binding.keys = it->keys;
        binding.grabs = _grabsFor(it->keys);
        binding.status = _grabAll(binding.grabs, it->keys);
        if (_paused && binding.status.state == ShortcutStatus::State::Active)
            _ungrabAll(binding.grabs);
        _bindings.insert(it.key(), binding);
        if (!changed.contains(it.key()))
            changed << it.key();
    }
    xcb_flush(_connection);
    for (const QString &action : std::as_const(changed))
        emit statusChanged(action);
    // Replies may have queued events that the socket no longer signals.
    QMetaObject::invokeMethod(this, &X11ShortcutBackend::_readEvents, Qt::QueuedConnection);
}

void X11ShortcutBackend::setPaused(bool paused)
{
    if (paused == _paused)
        return;
    _paused = paused;
    for (auto it = _bindings.begin(); it != _bindings.end(); ++it) {
        if (it->status.state != ShortcutStatus::State::Active)
            continue;
        if (paused)
            _ungrabAll(it->grabs);
        else
            it->status = _grabAll(it->grabs, it->keys); // another program may have taken it meanwhile
    }
    xcb_flush(_connection);
    if (!paused) {
        for (const QString &action : _bindings.keys())
            emit statusChanged(action);
    }
}

ShortcutStatus X11ShortcutBackend::status(const QString &action) const
{
    return _bindings.value(action).status;
}

void X11ShortcutBackend::_readEvents()
{
    std::vector<Reply<xcb_generic_event_t>> events;
    while (xcb_generic_event_t *event = xcb_poll_for_event(_connection))
        events.emplace_back(event);
    if (xcb_connection_has_error(_connection)) {
        _notifier->setEnabled(false);
        return;
    }

    const uint16_t relevant
        = uint16_t(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | _altMask | _superMask) & ~_numLockMask;
    for (size_t i = 0; i < events.size(); ++i) {
        const uint8_t type = events[i]->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            _remap(reinterpret_cast<xcb_mapping_notify_event_t *>(events[i].get()));
            continue;
        }
        if (type == XCB_KEY_RELEASE && i + 1 < events.size()
            && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
            // A held key repeats as a release and a press at the same moment: not a new press.
            const auto *release = reinterpret_cast<xcb_key_release_event_t *>(events[i].get());
            const auto *press = reinterpret_cast<xcb_key_press_event_t *>(events[i + 1].get());
            if (release->detail == press->detail && release->time == press->time) {
                ++i;
                continue;
            }
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto *press = reinterpret_cast<xcb_key_press_event_t *>(events[i].get());
        const uint16_t modifiers = press->state & relevant;
        for (auto it = _bindings.constBegin(); it != _bindings.constEnd(); ++it) {
            if (it->status.state != ShortcutStatus::State::Active)
                continue;
            for (const Grab &grab : it->grabs) {
                if (grab.keycode == press->detail && grab.modifiers == modifiers) {
                    emit activated(it.key());
                    break;
                }
            }
        }
    }
}

void X11ShortcutBackend::_remap(xcb_mapping_notify_event_t *event)
{
    if (event->request == XCB_MAPPING_POINTER)
        return;
    xcb_refresh_keyboard_mapping(_symbols, event);
    // The keys moved: grab the same combinations where they are now.
    QMap<QString, ShortcutRequest> requests;
    for (auto it = _bindings.constBegin(); it != _bindings.constEnd(); ++it)
        requests.insert(it.key(), {it->keys, {}});
    for (const Binding &binding : std::as_const(_bindings)) {
        if (binding.status.state == ShortcutStatus::State::Active)
            _ungrabAll(binding.grabs);
    }
    _bindings.clear();
    _readModifierMap();
    setBindings(requests);
}

} // namespace blorp
