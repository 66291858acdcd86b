#pragma once

#include "core/audio/mix/ring.h"
#include "core/audio/output/audio_output.h"
#include "core/preferences.h"
