#include "core/audio/engine/audio_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace blorp {

namespace {

// libsndfile reads the file straight from the caller's buffer.
struct MemoryFile
{
    const char *data;
    sf_count_t size;
    sf_count_t offset = 0;
};

sf_count_t memoryLength(void *user)
{
    return static_cast<MemoryFile *>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void *user)
{
    auto *file = static_cast<MemoryFile *>(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target = file->offset + offset;
    else if (whence == SEEK_END)
        target = file->size + offset;
    if (target < 0 || target > file->size)
        return -1;
    file->offset = target;
    return target;
}

sf_count_t memoryRead(void *destination, sf_count_t count, void *user)
{
    auto *file = static_cast<MemoryFile *>(user);
    const sf_count_t n = std::clamp<sf_count_t>(file->size - file->offset, 0, count);
    std::copy_n(file->data + file->offset, n, static_cast<char *>(destination));
    file->offset += n;
    return n;
}

sf_count_t memoryWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t memoryTell(void *user)
{
    return static_cast<MemoryFile *>(user)->offset;
}

struct SndfileCloser
{
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// A sound opened for reading straight from its bytes, which must outlive it.
class OpenSound
{
public:
    explicit OpenSound(const QByteArray &bytes)
        : _memory{bytes.constData(), bytes.size()}
    {
        _file.reset(sf_open_virtual(&_io, SFM_READ, &info, &_memory));
        if (!_file)
            throw std::runtime_error(std::string("not a readable sound: ") + sf_strerror(nullptr));
        if (info.channels <= 0 || info.samplerate <= 0)
            throw std::runtime_error("not a readable sound: no channels or no sample rate");
    }
    OpenSound(const OpenSound &) = delete;
    OpenSound &operator=(const OpenSound &) = delete;

    SNDFILE *get() const { return _file.get(); }

    SF_INFO info{};

private:
    MemoryFile _memory;
    SF_VIRTUAL_IO _io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    std::unique_ptr<SNDFILE, SndfileCloser> _file;
};

} // namespace

std::chrono::microseconds DecodedAudio::duration() const
{
    if (sampleRate <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(frames() * 1'000'000 / sampleRate);
}

void checkAudio(const QByteArray &bytes)
{
    const OpenSound sound(bytes);
    if (sound.info.frames == 0)
        throw std::runtime_error("the sound holds no audio");
}

DecodedAudio decodeAudio(const QByteArray &bytes)
{
    const OpenSound file(bytes);
    const SF_INFO &info = file.info;

    DecodedAudio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = std::min(info.channels, 2);
    if (info.frames > 0)
        audio.samples.reserve(std::size_t(std::min<sf_count_t>(info.frames, 1 << 22) * audio.channels));

    // Channels beyond the first two go to both sides at half weight; the whole mix is scaled so
    // that it cannot clip.
    const int in = info.channels;
    const float extraScale = 1.0f / (1.0f + 0.5f * float(std::max(in - 2, 0)));

    // Read in blocks until the decoder runs dry: some formats only estimate their frame count.
    constexpr sf_count_t blockFrames = 4096;
    std::vector<float> block(std::size_t(blockFrames * in));
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), blockFrames);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f) {
            const float *frame = block.data() + f * in;
            if (in <= 2) {
                for (int c = 0; c < in; ++c)
                    audio.samples.push_back(frame[c]);
                continue;
            }
            float extra = 0.0f;
            for (int c = 2; c < in; ++c)
                extra += 0.5f * frame[c];
            audio.samples.push_back((frame[0] + extra) * extraScale);
            audio.samples.push_back((frame[1] + extra) * extraScale);
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw std::runtime_error(std::string("sound data is damaged: ") + sf_strerror(file.get()));
    if (audio.samples.empty())
        throw std::runtime_error("the sound holds no audio");
    return audio;
}

} // namespace blorp
