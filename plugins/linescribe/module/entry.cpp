// The module's only export: the one factory object.
#include "linescribe.h"

extern "C" __attribute__((visibility("default"))) vrtapi::CAInterface* GetCAInterface() {
    return &linescribe::pluginFactory();
}
