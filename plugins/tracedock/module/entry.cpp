// The plugin's only export.
#include "tracedock/tracedock_plugin.h"

extern "C" __attribute__((visibility("default"))) vrtapi::CAInterface* GetCAInterface() {
    return tracedock::factory();
}
