#pragma once

#include "core/waveform/waveform_data.h"

#include <QByteArrayView>

#include <stdexcept>

namespace blorp {

// Reads a WAV file's length and 400 normalised peaks of its first channel, looking at a bounded
// number of frames however long the clip is.
namespace WavParser {

constexpr int peakCount = 400;

// Why a WAV could not be read; what() says what was wrong with the bytes.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws WavParser::Error on malformed input, e.g. "File too small to be a valid WAV".
WaveformData parse(QByteArrayView bytes);

} // namespace WavParser

} // namespace blorp
