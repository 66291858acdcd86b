#include "ui/app/soundboard_page_state.h"

#include "core/audio/audio_service.h"
#include "core/catalogue/asset_reader.h"
#include "core/catalogue/builtin_clips.h"
#include "core/catalogue/catalogue.h"
#include "core/waveform/waveform_generator.h"
#include "core/waveform/waveform_store.h"

#include <QPointer>

#include <optional>
#include <stdexcept>
#include <vector>

namespace blorp {

SoundboardPageState::SoundboardPageState(QObject *parent)
    : SoundboardPageState(builtinClipNames(), parent)
{ }

SoundboardPageState::SoundboardPageState(QStringList clipNames, QObject *parent)
    : QObject(parent)
    , _clipNames(std::move(clipNames))
{ }

QCoro::Task<void> SoundboardPageState::_loadSounds()
{
    QPointer<SoundboardPageState> self(this);
    try {
        const SoundList sounds = Catalogue::buildSounds(_clipNames);
        _sounds = sounds;
        emit changed();

        // Tasks are kept in named variables: GCC 12 destroys temporaries inside a co_await
        // expression twice.
        AudioService &audio = AudioService::instance();
        // The waveform cache is read from disk while the audio engine starts.
        WaveformStore::preload();
        QCoro::Task<void> starting = audio.init();
        co_await starting;

        // Every clip's waveform is begun at once: those not cached (a first run) are made on
        // the workers side by side, while the clips load here one after the other.
        std::vector<QCoro::Task<WaveformData>> waveforms;
        waveforms.reserve(std::size_t(sounds.size()));
        for (const SoundButton &sound : sounds)
            waveforms.push_back(WaveformGenerator::generateWaveformFromAsset(sound.path));
        for (qsizetype i = 0; i < sounds.size(); ++i) {
            const SoundButton &sound = sounds[i];
            // One clip's failure only affects that clip.
            bool loaded = false;
            if (self)
                try {
                    const std::optional<QByteArray> bytes = AssetReader::read(sound.path);
                    if (!bytes)
                        throw std::runtime_error("asset not found: " + sound.path.toStdString());
                    QCoro::Task<void> loading = audio.loadFromBytes(sound.path, *bytes);
                    co_await loading;
                    loaded = true;
                } catch (...) { }
            // Each begun waveform is waited for, even once this state is gone: none is left
            // running with nobody to take its result.
            std::optional<WaveformData> waveform;
            try {
                waveform = co_await waveforms[std::size_t(i)];
            } catch (...) { }
            if (!self)
                continue;
            if (loaded && waveform)
                _waveforms.emplace(sound.path, *std::move(waveform));
            emit changed();
        }
        if (!self)
            co_return;
    } catch (...) {
        // The engine did not start: loading ends, and the board shows the catalogue silently.
    }
    if (self) {
        _isLoading = false;
        emit changed();
    }
}

void SoundboardPageState::enterDevMode()
{
    if (_devMode)
        return;
    _devMode = true;
    emit changed();
}

void SoundboardPageState::leaveDevMode()
{
    _devMode = false;
    emit changed();
    _loadSounds();
}

} // namespace blorp
