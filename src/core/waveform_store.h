#pragma once

#include <QString>

#include <optional>

// The waveform cache's access to the preferences store (QSettings, "Blorptastic"). A write is
// seen by later reads at once and made durable on a worker thread, many entries per disk
// write, so no request waits for the disk.
namespace WaveformStore {

std::optional<QString> read(const QString &key);
void write(const QString &key, const QString &value);

// Blocks until every write made so far is on disk (tests, shutdown).
void waitForWrites();

} // namespace WaveformStore
