#pragma once

#include "core/audio/engine/audio_engine.h"
#include "core/thread_inbox.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace blorp {

// Where the sound goes, as the user sees it: the outputs to choose from, the one chosen, the
// one playing, the master volume, "Even loudness", and short notices when an output goes or
// comes back. The choice, the volume and the switch are kept in the preferences and handed to
// the engine at start.
class AudioOutputs : public QObject
{
    Q_OBJECT

public:
    explicit AudioOutputs(AudioEngine &engine, QObject *parent = nullptr);
    ~AudioOutputs() override;

    // Hands the saved choice and volume to the engine; call before it starts.
    void restorePreferences();

    // Asked of the engine afresh: what can be chosen now.
    QStringList available() const;
    // The output asked for; empty for the system default.
    QString chosen() const;
    // The output playing now; empty while silent.
    QString current() const;
    bool isSilent() const;
    // One line on how the sound goes out, asked afresh: "PipeWire · Speakers · 2.1 ms · no
    // dropouts" (the server, the output, the delay it reports, the dropouts since the start),
    // or why nothing is heard.
    QString readout() const;
    double volume() const;
    // "Even loudness" on the speakers (audio/even_loudness); off unless chosen.
    bool evenLoudness() const { return _evenLoudness; }

    // Both are saved for the next start.
    void choose(const QString &name);
    void setVolume(double volume);
    void setEvenLoudness(bool on);

    // The notice for a change the engine reports.
    static QString describe(const AudioEngine::OutputChange &change);

signals:
    void changed();
    void notice(const QString &text);

private slots:
    void _deliverNotices();

private:
    AudioEngine &_engine;
    bool _evenLoudness = false;
    std::shared_ptr<OwnedInbox<QString>> _notices = OwnedInbox<QString>::make(this, "_deliverNotices");
};

} // namespace blorp
