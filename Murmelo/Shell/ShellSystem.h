#pragma once
// The program's own services for the delegate: the live session over the sound server, the shared
// model, the hosted backend and the library; the bundle's page and Info.json; the user defaults.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

// Main thread, inside the application's start.
AppServices systemServices();

} // namespace murmelo::shell
