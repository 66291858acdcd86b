#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Tests that need an X server never use the machine's: started outside the harness, the test
// runs itself again inside `harness` (tests/harness/with-xvfb, with `option` such as "--dbus"
// or nullptr), which starts a private Xvfb and sets WITH_XVFB. Returns only inside the harness.
inline void runInsideXvfbHarness(const char *harness, const char *option, int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("WITH_XVFB"))
        return;
    std::vector<char *> again{const_cast<char *>(harness)};
    if (option)
        again.push_back(const_cast<char *>(option));
    again.push_back(argv[0]);
    for (int i = 1; i < argc; ++i)
        again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(harness, again.data());
    std::perror(harness);
    std::exit(1);
}
