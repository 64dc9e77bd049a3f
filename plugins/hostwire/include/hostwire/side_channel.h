// What crosses between the hostwire plugin and the interceptor library it loads: the library's
// entry point, its plugin and channel objects, and the plugin's access to the calling core's
// memory. Both sides build against this one header; neither frees the other's objects.
#pragma once

#include <cstdint>

// The calling core's memory and registers, lent for the length of one channel call.
class scModelInterface {
public:
    virtual ~scModelInterface() = default;
    // 0 when every byte was read, -1 when any transfer failed (unread bytes hold 0xBB).
    virtual int readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) = 0;
    // The number of bytes written.
    virtual int writeVAddr(uint64_t address, const uint8_t* buffer, uint32_t length) = 0;
    // The register's id, 0xFFFFFFFF when the core has none of that name.
    virtual uint32_t findRegister(const char* name) = 0;
    virtual uint64_t readRegister(uint32_t id) = 0;
};

// One side channel of one target process. The plugin calls it on the simulation thread only.
class scChannelInterface {
public:
    virtual ~scChannelInterface() = default;
    // Bytes moved into target memory (blocks until answers are ready), -1 on failure.
    virtual int read(uint64_t address, uint32_t length, scModelInterface* model) = 0;
    // Bytes taken from target memory.
    virtual int write(uint64_t address, uint32_t length, scModelInterface* model) = 0;
    // The target closed the channel; no further call follows.
    virtual void close() = 0;
    // Appends to the outbound bytes; for the library's own threads.
    virtual int writeHostwire(uint64_t source, uint32_t length, scModelInterface* model) = 0;
};

class scPluginInterface {
public:
    virtual ~scPluginInterface() = default;
    // A new channel; null when the library cannot make one.
    virtual scChannelInterface* open() = 0;
};

// Exported by the library under this plain name; the same object on every call.
extern "C" {
typedef scPluginInterface* (*scPluginEntryPointFn)();
}
