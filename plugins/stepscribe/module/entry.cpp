// The module's entry points: the one factory object, built when the module is loaded.
#include "stepscribe.h"

#define STEPSCRIBE_EXPORT extern "C" __attribute__((visibility("default")))

STEPSCRIBE_EXPORT vrtapi::CAInterface* GetCAInterface() { return &stepscribe::pluginFactory(); }
STEPSCRIBE_EXPORT vrtapi::CAInterface* Stepscribe_GetCAInterface() { return &stepscribe::pluginFactory(); }
