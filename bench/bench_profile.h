#pragma once

// A throw-away profile for a benchmark process: its own HOME and preferences (the user's
// waveform cache and media stay untouched), Qt's offscreen platform and the silent audio
// output unless the caller chose others. Create it before the QApplication.

#include <QDir>
#include <QTemporaryDir>

class BenchProfile
{
public:
    BenchProfile()
        : _home(QDir::tempPath() + QStringLiteral("/blorpbench-XXXXXX"))
    {
        qputenv("HOME", _home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", _home.path().toUtf8() + "/.config");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("BLORP_AUDIO_OUTPUT"))
            qputenv("BLORP_AUDIO_OUTPUT", "silent");
    }

private:
    QTemporaryDir _home;
};
