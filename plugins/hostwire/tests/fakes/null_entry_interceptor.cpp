// A library whose entry point answers no plugin object.
extern "C" __attribute__((visibility("default"))) void* scPluginEntryPoint() { return nullptr; }
