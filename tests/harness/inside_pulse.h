#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Tests that play through a real sound server never use one of the machine's: started outside
// the harness, the test runs itself again inside `harness` (tests/harness/with-pulse), which
// starts a private PulseAudio and sets WITH_PULSE_CTL. Returns only inside the harness.
inline void runInsidePulseHarness(const char *harness, int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("WITH_PULSE_CTL"))
        return;
    std::vector<char *> again{const_cast<char *>(harness), argv[0]};
    for (int i = 1; i < argc; ++i)
        again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(harness, again.data());
    std::perror(harness);
    std::exit(1);
}
