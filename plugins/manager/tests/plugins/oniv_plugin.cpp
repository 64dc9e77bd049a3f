// Test plugin loaded by the debug server: exports only "onivInitPlugin".
extern "C" __attribute__((visibility("default"))) int onivInitPlugin() { return 0; }
