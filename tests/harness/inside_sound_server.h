#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Tests that play through a real sound server never use one of the machine's: started outside
// a harness, the test runs itself again inside `harness` (tests/harness/with-pulse or
// with-pipewire), which starts a private server and sets WITH_SOUND_SERVER_CTL. Returns only
// inside the harness.
inline void runInsideSoundServer(const char *harness, int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("WITH_SOUND_SERVER_CTL"))
        return;
    std::vector<char *> again{const_cast<char *>(harness), argv[0]};
    for (int i = 1; i < argc; ++i)
        again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(harness, again.data());
    std::perror(harness);
    std::exit(1);
}
