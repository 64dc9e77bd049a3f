// The module's entry points: both answer the one factory object.
#include "hostwire.h"

#define HOSTWIRE_EXPORT extern "C" __attribute__((visibility("default")))

HOSTWIRE_EXPORT vrtapi::CAInterface* Hostwire_GetCAInterface() { return &hostwire::pluginFactory(); }
HOSTWIRE_EXPORT vrtapi::CAInterface* GetCAInterface() { return Hostwire_GetCAInterface(); }
