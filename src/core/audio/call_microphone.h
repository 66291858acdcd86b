#pragma once

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/thread_inbox.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace blorp {

class CallFeed;

// The "Blorptastic Microphone" as the user sees it: on or off, whether the real microphone is in
// it and which one, and the clips' volume in the call. The choices are kept in the preferences;
// a notice says when the real microphone goes or comes back.
class CallMicrophone : public QObject
{
    Q_OBJECT

public:
    // `feed` (may be null) carries the clips; it must outlive this.
    CallMicrophone(std::unique_ptr<CallMicrophoneBackend> backend, CallFeed *feed, QObject *parent = nullptr);
    // Removes the virtual microphone.
    ~CallMicrophone() override;

    // Applies the saved choices, turning the microphone on if it was on.
    void restorePreferences();

    bool isOn() const { return _on; }
    // Saved for the next start unless `remember` is false (a one-run option).
    void setOn(bool on, bool remember = true);
    bool includesMicrophone() const { return _include; }
    void setIncludeMicrophone(bool include);
    // Empty for the desktop's default input.
    QString input() const { return _input; }
    void setInput(const QString &name);
    // The real inputs to choose from, listed live while the microphone is on.
    QStringList inputs() const;
    // The clips' volume in the call, 0 to 1.
    double callVolume() const { return _volume; }
    void setCallVolume(double volume);
    // True while other programs can record from it.
    bool isCreated() const;
    // Removes the virtual microphone as the program ends, keeping the choice for the next start;
    // waits at most shutDownPatience for the server.
    void shutDown();
    static constexpr std::chrono::milliseconds shutDownPatience{500};

    static constexpr double defaultCallVolume = 0.5;
    static QString describe(CallMicrophoneBackend::Event event);

signals:
    void changed();
    void notice(const QString &text);

private slots:
    void _deliverReports();

private:
    void _save(const QString &key, const QVariant &value);

    std::unique_ptr<CallMicrophoneBackend> _backend;
    CallFeed *_feed;
    bool _on = false;
    bool _include = true;
    QString _input;
    double _volume = defaultCallVolume;
    ThreadInbox<CallMicrophoneBackend::Event> _reports;
};

} // namespace blorp
