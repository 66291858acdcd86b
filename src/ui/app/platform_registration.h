#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace blorp {

// The platform components the program relies on, set up once at start-up before the
// application object exists: each is tried by itself, and a failure is reported on the
// console without stopping start-up.
namespace PlatformRegistration {

struct Component
{
    QString name;
    std::function<void()> setUp; // throws on failure
};

// In order: file-open dialog, application folders, preferences store, web-address opener.
std::vector<Component> defaultComponents();

// Sets up every component; returns how many failed.
int registerAll(const std::vector<Component> &components);

} // namespace PlatformRegistration

} // namespace blorp
