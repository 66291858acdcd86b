#include "core/audio/engine/engine.h"
#include "core/audio/pipewire/pipewire_output.h"
