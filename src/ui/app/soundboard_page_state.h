#pragma once

#include "core/catalogue/sound_button.h"
#include "core/waveform/waveform_data.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace blorp {

// State of the root page: the catalogue, the waveforms made while loading it, and which of
// the three screens (loading, board, developer mode) is shown.
class SoundboardPageState : public QObject
{
    Q_OBJECT

public:
    // `clipNames` is the list the catalogue is built from: the built-in clips unless a test
    // gives another.
    explicit SoundboardPageState(QObject *parent = nullptr);
    SoundboardPageState(QStringList clipNames, QObject *parent = nullptr);

    // Builds the catalogue from the built-in list and loads every clip, one after another,
    // into the audio service and the waveform map. Callers do not wait for it.
    QCoro::Task<void> _loadSounds();

    // Enters developer mode (the board goes away) / leaves it (a fresh board, catalogue reloaded).
    void enterDevMode();
    void leaveDevMode();

    SoundList _sounds;
    WaveformMap _waveforms; // one map for the life of the page; the board reads it in place
    bool _isLoading = true;
    bool _devMode = false;

private:
    QStringList _clipNames;

signals:
    void changed();
};

} // namespace blorp
