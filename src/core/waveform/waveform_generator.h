#pragma once

#include "core/waveform/waveform_data.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace blorp {

// Turns a clip into its WaveformData, through a cache in the preferences store.
class WaveformGenerator
{
public:
    static QCoro::Task<WaveformData> generateWaveformFromAsset(QString path);
    static QCoro::Task<WaveformData> generateWaveform(QString relativePath);
    // Begins loading the cache on a worker and reading every entry there, so that the clips'
    // first requests find their waveforms read already, off the UI thread.
    static void preload();

    // Public for tests and benchmarks.
    static WaveformData _parseWavBytes(const QByteArray &bytes);
    static WaveformData _generateDeterministicWaveform(const QString &relativePath);

private:
    static QCoro::Task<WaveformData> _generateWaveformData(QString relativePath);
};

} // namespace blorp
