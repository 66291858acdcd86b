/*
 * Sends a Family value to the matching recipe in Recipes and passes it the same generator, title,
 * rate and length. Each enumerator has its own case and returns that recipe's buffer directly.
 */
#include "recipes.h"

#include "recipe_parts.h"

using namespace Dsp;
using namespace Recipes;

Buffer renderFamily(Family family, Random &rng, const QString &title, double rate, double seconds)
{
    switch (family) {
    case Family::Boing:
        return boing(rng, title, rate, seconds);
    case Family::Sweep:
        return sweep(rng, title, rate, seconds);
    case Family::Wobble:
        return wobble(rng, title, rate, seconds);
    case Family::Noise:
        return noise(rng, title, rate, seconds);
    case Family::Melody:
        return melody(rng, title, rate, seconds);
    case Family::Laser:
        return laser(rng, title, rate, seconds);
    case Family::Percussion:
        return percussion(rng, title, rate, seconds);
    case Family::Bubbles:
        return bubbles(rng, title, rate, seconds);
    case Family::Drone:
        return drone(rng, title, rate, seconds);
    case Family::Horn:
        return horn(rng, title, rate, seconds);
    case Family::Crowd:
        return crowd(rng, title, rate, seconds);
    }
    // Reached only for a value outside the enumerators: no recipe runs, and the buffer has the
    // same frame count any recipe would return.
    return Buffer(frameCount(rate, seconds));
}
