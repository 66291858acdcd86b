#include "core/audio/engine/engine.h"
#include "core/audio/output/audio_output.h"
#include "core/audio/pulse/pulse_output.h"
