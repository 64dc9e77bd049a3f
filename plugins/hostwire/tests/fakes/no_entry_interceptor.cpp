// A library that loads but offers no entry point.
extern "C" __attribute__((visibility("default"))) int hostRenderer_getAPIVersion() { return 1; }
