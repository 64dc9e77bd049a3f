// The nesting level that diagnostic printouts of nested calls indent their lines by: one level per
// process, shared through the interface registry, and a level of this module's own until then.
#pragma once

#include "mfw/port_set.h"

#include <string>

namespace functiontrace {

// Attaches to the level registered as "FunctionTrace::CAGlobalIndentationData", registering a new
// one when there is none; does nothing when already attached. When `global` offers no interface
// registry the module keeps its own level and may attach later.
void attach_global_indentation(vrtapi::CAInterface* global);
bool indentation_attached();
// delta > 0 (entering): answers the level, then adds delta. delta <= 0: the level drops by -delta,
// never below 0, and the new level is answered.
int adjust_indentation(int delta);
// As adjust_indentation, then 2 * (answered level + extra) spaces.
std::string indentation_string(int delta, int extra);

} // namespace functiontrace
