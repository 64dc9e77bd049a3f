// A shared object without the plug-in entry point.
extern "C" __attribute__((visibility("default"))) int plainLibraryValue() { return 7; }
