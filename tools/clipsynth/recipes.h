#pragma once

#include "dsp.h"

#include <QString>

// The families of sounds a clip is made from; each is a small parametric recipe.
enum class Family {
    Boing,
    Sweep,
    Wobble,
    Noise,
    Melody,
    Laser,
    Percussion,
    Bubbles,
    Drone,
    Horn,
    Crowd,
};

// Renders `seconds` of mono sound at `rate` in roughly -1..1. `title` is the clip's lower-case
// title; recipes read words in it to pick a flavour ("down", "pew pew pew", "gong").
Dsp::Buffer renderFamily(Family family, Dsp::Random &rng, const QString &title, double rate, double seconds);
