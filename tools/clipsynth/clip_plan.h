#pragma once

#include "recipes.h"
#include "wav/wav_file.h"

#include <QByteArray>
#include <QString>

// Everything about one built-in clip, decided from its file name and its place in the list.
struct ClipPlan
{
    Family family = Family::Melody;
    blorp::WavFile::Format spec; // its channels are set from `channels` when written
    int channels = 1;
    double seconds = 1;
};

// The file bytes of the clip `fileName`, the `index`-th name of the built-in list.
QByteArray synthesizeClip(const QString &fileName, int index);

// The plan alone: what synthesizeClip renders.
ClipPlan planClip(const QString &fileName, int index);
