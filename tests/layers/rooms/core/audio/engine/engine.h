#pragma once

#include "core/audio/mix/ring.h"
