#pragma once

// A MIDI controller on the private PipeWire, as a program of its own would be: a node with a
// MIDI output ("pads", what it plays) and a MIDI input ("lights", what it is sent), on a
// connection of its own. What it is sent is kept for the test to read.

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class MidiControllerDouble
{
public:
    explicit MidiControllerDouble(const char *name)
    {
        pw_init(nullptr, nullptr);
        _loop = pw_thread_loop_new("test controller", nullptr);
        _context = pw_context_new(pw_thread_loop_get_loop(_loop), nullptr, 0);
        pw_thread_loop_start(_loop);
        pw_thread_loop_lock(_loop);
        _core = pw_context_connect(_context, nullptr, 0);
        static const pw_filter_events events = [] {
            pw_filter_events table{};
            table.version = PW_VERSION_FILTER_EVENTS;
            table.process = &MidiControllerDouble::onProcess;
            return table;
        }();
        if (_core) {
            _filter = pw_filter_new(_core, name,
                pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Duplex",
                    PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, name, PW_KEY_OBJECT_LINGER, "false",
                    nullptr));
            pw_filter_add_listener(_filter, &_hook, &events, this);
            _out = pw_filter_add_port(_filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS,
                sizeof(int),
                pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "pads", nullptr),
                nullptr, 0);
            _in = pw_filter_add_port(_filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS,
                sizeof(int),
                pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "lights", nullptr),
                nullptr, 0);
            // Processed in the data thread, cycle by cycle, as a real device is.
            pw_filter_connect(_filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
        }
        pw_thread_loop_unlock(_loop);
    }

    ~MidiControllerDouble()
    {
        pw_thread_loop_lock(_loop);
        if (_filter) {
            spa_hook_remove(&_hook);
            pw_filter_destroy(_filter);
        }
        if (_core)
            pw_core_disconnect(_core);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_context_destroy(_context);
        pw_thread_loop_destroy(_loop);
    }

    bool connected() const { return _filter != nullptr; }

    // Played at the node's next cycle.
    void send(std::uint8_t status, std::uint8_t number, std::uint8_t value)
    {
        std::lock_guard lock(_mutex);
        _toSend.push_back({status, number, value});
    }

    // Everything it was sent so far, one message of three bytes each.
    QList<QByteArray> received()
    {
        std::lock_guard lock(_mutex);
        return _received;
    }

private:
    static void onProcess(void *data, spa_io_position *)
    {
        auto *self = static_cast<MidiControllerDouble *>(data);
        std::lock_guard lock(self->_mutex);
        if (pw_buffer *buffer = pw_filter_dequeue_buffer(self->_in)) {
            spa_data *d = &buffer->buffer->datas[0];
            auto *pod = d->data && d->chunk ? static_cast<spa_pod *>(
                            spa_pod_from_data(d->data, d->maxsize, d->chunk->offset, d->chunk->size))
                                            : nullptr;
            if (pod && spa_pod_is_sequence(pod)) {
                spa_pod_control *control = nullptr;
                SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence *>(pod), control)
                {
                    if (control->type == SPA_CONTROL_Midi)
                        self->_received.append(
                            QByteArray(static_cast<const char *>(SPA_POD_BODY(&control->value)),
                                int(SPA_POD_BODY_SIZE(&control->value))));
                }
            }
            pw_filter_queue_buffer(self->_in, buffer);
        }
        if (pw_buffer *buffer = pw_filter_dequeue_buffer(self->_out)) {
            spa_data *d = &buffer->buffer->datas[0];
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, d->data, d->maxsize);
            spa_pod_frame frame{};
            spa_pod_builder_push_sequence(&builder, &frame, 0);
            for (const auto &message : self->_toSend) {
                spa_pod_builder_control(&builder, 0, SPA_CONTROL_Midi);
                spa_pod_builder_bytes(&builder, message.data(), 3);
            }
            self->_toSend.clear();
            spa_pod_builder_pop(&builder, &frame);
            d->chunk->offset = 0;
            d->chunk->size = builder.state.offset;
            d->chunk->stride = 1;
            d->chunk->flags = 0;
            pw_filter_queue_buffer(self->_out, buffer);
        }
    }

    pw_thread_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_filter *_filter = nullptr;
    void *_out = nullptr;
    void *_in = nullptr;
    spa_hook _hook{};
    std::mutex _mutex;
    std::vector<std::array<std::uint8_t, 3>> _toSend;
    QList<QByteArray> _received;
};
