// Work a component needs done while the simulation is stopped (a window that must keep being
// served). The simulation controller's idle reaches the top component only, and compositions
// do not pass it down; instead each such component enters itself here, and the controller runs
// every entry once per idle call.
#pragma once

#include <functional>

namespace mfw {

// Returns the entry's handle; the owner removes it before it goes away.
int addIdleHandler(std::function<void()> handler);
void removeIdleHandler(int handle);
// Runs each entry once, on the calling (simulation) thread; an entry may remove itself or others.
void runIdleHandlers();

} // namespace mfw
