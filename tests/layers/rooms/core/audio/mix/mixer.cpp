#include "core/audio/mix/ring.h"
#include "core/audio/pipewire/pipewire_output.h"
#include "core/preferences.h"
