// A Vulkan loader with no entry points at all, found before the host's own through the library
// path: the reconciler then meets a host without Vulkan, as its tests need to.
