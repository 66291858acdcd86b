#include "core/audio/pipewire/pipewire_output.h"
#include "core/audio/pulse/pulse_output.h"
