#pragma once

#include "core/audio/engine/engine.h"
#include "core/audio/output/audio_output.h"
