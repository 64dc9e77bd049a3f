// The plugin's only export.
#include "stublink/stublink_plugin.h"

extern "C" __attribute__((visibility("default"))) vrtapi::CAInterface* GetCAInterface() {
    return stublink::factory();
}
