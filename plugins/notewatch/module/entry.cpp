// The module's entry points: both answer the one factory object.
#include "notewatch.h"

#define NOTEWATCH_EXPORT extern "C" __attribute__((visibility("default")))

NOTEWATCH_EXPORT vrtapi::CAInterface* Notewatch_GetCAInterface() { return &notewatch::pluginFactory(); }
NOTEWATCH_EXPORT vrtapi::CAInterface* GetCAInterface() { return Notewatch_GetCAInterface(); }
